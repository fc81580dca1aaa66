#include "service/TarefasCaptura.h"

#include "service/ContextoTarefa.h"
#include "service/SrvImapServer.h"
#include "service/SrvProcessaZip.h"
#include "service/SrvPublicar.h"
#include "service/TarefaDistribuicao.h"

#include <memory>

namespace lumbra {

namespace {

// The republishing slot's sign of life, sent whatever the republishing then finds.
void InformaRecaptura(const ContextoTarefa& c) {
    c.InformaLogDtc("R", "Sistema de recaptura em atividade", "Nenhum arquivo a ser reenviado no momento");
}

}  // namespace

std::vector<TarefaCaptura> TarefasPadrao() {
    using F = FrequenciaTarefa;
    // The mailboxes' access tokens live as long as the service, so one serves many cycles; so does
    // a refresh token that the store did not take, which the stop tries to store once more.
    const auto tokens = std::make_shared<TokensAcesso>();
    auto imap = [tokens](const ContextoTarefa& c) { ProcessaImapServer(c, *tokens); };
    auto guardaTokens = [tokens](const ContextoTarefa& c) { GuardaTokensPendentes(c, *tokens); };
    // Mail, the tax authority's documents and archives first: what they save into a company's folder
    // is published in the same cycle.
    return {
        {"ProcessaImapServer", "Erro ao processar ImapServer: ", F::TodoCiclo, imap, guardaTokens},
        {"ProcessaDistribuicaoDFe", "Erro ao processar DistribuicaoDFe: ", F::TodoCiclo,
         [](const ContextoTarefa& c) { ProcessaDistribuicaoDFe(c); }, {}},
        {"ProcessaZip", "Erro ao processar ProcessaZip: ", F::TodoCiclo, [](const ContextoTarefa& c) { ProcessaZip(c); }, {}},
        {"ProcessaPublicar", "Erro ao processar ProcessaPublicar: ", F::TodoCiclo, ProcessaPublicar, {}},
        {"InformaRecaptura", "Erro ao processar RevisaPublicacao: ", F::ACada60Ciclos, InformaRecaptura, {}},
        {"RevisaPublicacao", "Erro ao processar RevisaPublicacao: ", F::ACada60Ciclos, RevisaPublicacao, {}},
    };
}

}  // namespace lumbra
