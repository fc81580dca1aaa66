#include "service/TarefasCaptura.h"

#include "service/SrvPublicar.h"

namespace lumbra {

TLMSvc::Tarefas TarefasPadrao() {
    TLMSvc::Tarefas tarefas;
    tarefas.publicar = ProcessaPublicar;
    tarefas.revisaPublicacao = RevisaPublicacao;
    return tarefas;
}

}  // namespace lumbra
