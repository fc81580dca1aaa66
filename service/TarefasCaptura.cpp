#include "service/TarefasCaptura.h"

#include "service/ContextoTarefa.h"
#include "service/SrvImapServer.h"
#include "service/SrvProcessaZip.h"
#include "service/SrvPublicar.h"

namespace lumbra {

namespace {

// The republishing slot's sign of life, sent whatever the republishing then finds.
void InformaRecaptura(const ContextoTarefa& c) {
    c.InformaLogDtc("R", "Sistema de recaptura em atividade", "Nenhum arquivo a ser reenviado no momento");
}

}  // namespace

std::vector<TarefaCaptura> TarefasPadrao() {
    using F = FrequenciaTarefa;
    // Mail and archives first: what they save into a company's folder is published in the same cycle.
    return {
        {"ProcessaImapServer", "Erro ao processar ImapServer: ", F::TodoCiclo, ProcessaImapServer},
        {"ProcessaZip", "Erro ao processar ProcessaZip: ", F::TodoCiclo, [](const ContextoTarefa& c) { ProcessaZip(c); }},
        {"ProcessaPublicar", "Erro ao processar ProcessaPublicar: ", F::TodoCiclo, ProcessaPublicar},
        {"InformaRecaptura", "Erro ao processar RevisaPublicacao: ", F::ACada60Ciclos, InformaRecaptura},
        {"RevisaPublicacao", "Erro ao processar RevisaPublicacao: ", F::ACada60Ciclos, RevisaPublicacao},
    };
}

}  // namespace lumbra
