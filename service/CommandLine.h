#pragma once
// The capture service's switches: INSTALL, UNINSTALL and SILENT, written behind "/" or "-" and
// compared without case. Anything else is ignored.

#include <string>
#include <vector>

namespace lumbra {

struct OpcoesServico {
    bool instalar = false;
    bool desinstalar = false;
    bool silencioso = false;
};

OpcoesServico LeOpcoes(const std::vector<std::string>& args);

}  // namespace lumbra
