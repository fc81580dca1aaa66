#include "service/TarefasCaptura.h"

namespace lumbra {

TLMSvc::Tarefas TarefasPadrao() {
    // The IMAP, ZIP, publishing and republishing tasks join here as they are built.
    return {};
}

}  // namespace lumbra
