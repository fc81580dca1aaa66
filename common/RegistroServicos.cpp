#include "common/RegistroServicos.h"

namespace lumbra {

RegistroServico RegistroServicoCaptura(const std::filesystem::path& programa) {
    RegistroServico r;
    r.nome = kNomeServicoCaptura;
    r.exibicao = kExibicaoServicoCaptura;
    r.programa = programa;
    r.avisaPronto = true;
    r.interativo = true;
    // A stop waits for a running cycle to end; an upload of a large file can take minutes.
    r.esperaParada = std::chrono::minutes(15);
    r.pausaReinicio = std::chrono::seconds(30);
    r.tabelaMensagens = true;
    return r;
}

RegistroServico RegistroAtualizador(const std::filesystem::path& programa) {
    RegistroServico r;
    r.nome = kNomeAtualizador;
    r.exibicao = std::string(kExibicaoServicoCaptura) + " - atualizador";
    r.programa = programa;
    // It keeps the capture service's program current.
    r.depoisDe = {kNomeServicoCaptura};
    // A stop request waits for a running cycle, which may itself wait for the service to stop.
    r.esperaParada = std::chrono::minutes(20);
    r.pausaReinicio = std::chrono::seconds(60);
    return r;
}

}  // namespace lumbra
