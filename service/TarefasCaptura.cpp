#include "service/TarefasCaptura.h"

#include "service/SrvImapServer.h"
#include "service/SrvProcessaZip.h"
#include "service/SrvPublicar.h"

namespace lumbra {

TLMSvc::Tarefas TarefasPadrao() {
    TLMSvc::Tarefas tarefas;
    tarefas.imapServer = ProcessaImapServer;
    tarefas.zip = [](TLMSvc& svc) { ProcessaZip(svc); };
    tarefas.publicar = ProcessaPublicar;
    tarefas.revisaPublicacao = RevisaPublicacao;
    return tarefas;
}

}  // namespace lumbra
