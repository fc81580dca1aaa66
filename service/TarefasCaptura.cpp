#include "service/TarefasCaptura.h"

#include "service/SrvImapServer.h"
#include "service/SrvProcessaZip.h"
#include "service/SrvPublicar.h"

#include <memory>

namespace lumbra {

TLMSvc::Tarefas TarefasPadrao() {
    TLMSvc::Tarefas tarefas;
    // The mailboxes' access tokens live as long as the service, so one serves many cycles.
    tarefas.imapServer = [tokens = std::make_shared<TokensAcesso>()](TLMSvc& svc) { ProcessaImapServer(svc, *tokens); };
    tarefas.zip = [](TLMSvc& svc) { ProcessaZip(svc); };
    tarefas.publicar = ProcessaPublicar;
    tarefas.revisaPublicacao = RevisaPublicacao;
    return tarefas;
}

}  // namespace lumbra
