#include "setup/IdentificacaoComputador.h"

namespace lumbra::setup {

std::string IdInstalacaoPadrao(const IdentificacaoComputador& info) {
    return info.dominio + "_" + info.computador + "_" + info.usuario;
}

}  // namespace lumbra::setup
