#pragma once
// Who and where the wizard runs: the domain of the signed-in user's account (for a local account,
// the computer's name), the computer's name and the user's login name.

#include <string>

namespace lumbra::setup {

struct IdentificacaoComputador {
    std::string dominio;
    std::string computador;
    std::string usuario;
};

// This computer and user. A part the system cannot tell is empty. Never throws.
IdentificacaoComputador IdentificaComputador();

// The default installation identifier: domain, computer and user joined by "_".
std::string IdInstalacaoPadrao(const IdentificacaoComputador& info);

}  // namespace lumbra::setup
