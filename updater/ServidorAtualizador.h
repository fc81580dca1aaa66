#pragma once
// What the updater asks of the firm's server about the published versions, in its own words;
// every statement for them lives here. The sign-in check and the event row are the common units'
// (AcessoUsuario, EventoMonitor), shared with the service and the wizard.

#include "common/Database.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace lumbra {

struct VersaoPublicada {
    std::string assinatura;
    std::uint64_t tamanho = 0;  // 0 when the version carries no program
};

class ServidorAtualizador {
public:
    explicit ServidorAtualizador(Connection& conexao);
    // The greatest version text published; empty when there is none.
    std::string VersaoRecente();
    // The row of `versao`; none when it is not (any more) published.
    std::optional<VersaoPublicada> Versao(const std::string& versao);
    // Writes part `parte` (from 1) of the version's program to `saida`; false past the last part.
    bool ParteDaVersao(const std::string& versao, unsigned parte, std::ostream& saida);

private:
    Query q_;
};

}  // namespace lumbra
