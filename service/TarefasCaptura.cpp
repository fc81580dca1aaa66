#include "service/TarefasCaptura.h"

#include "service/SrvImapServer.h"
#include "service/SrvProcessaZip.h"
#include "service/SrvPublicar.h"

namespace lumbra {

TLMSvc::Tarefas TarefasPadrao() {
    TLMSvc::Tarefas tarefas;
    tarefas.imapServer = ProcessaImapServer;
    tarefas.zip = ProcessaZip;
    tarefas.publicar = ProcessaPublicar;
    tarefas.revisaPublicacao = RevisaPublicacao;
    return tarefas;
}

}  // namespace lumbra
