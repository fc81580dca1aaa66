#include "common/CommandLine.h"

#include "common/Rotinas.h"

namespace lumbra {

OpcoesServico LeOpcoes(const std::vector<std::string>& args) {
    OpcoesServico opcoes;
    for (const std::string& arg : args) {
        if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) continue;
        const std::string name = MaiusculasAscii(arg.substr(1));
        if (name == "INSTALL") opcoes.instalar = true;
        else if (name == "UNINSTALL") opcoes.desinstalar = true;
        else if (name == "SILENT") opcoes.silencioso = true;
        else if (name == "VERIFICAR") opcoes.verificar = true;
        else if (name == "HELP" || name == "-HELP" || name == "?") opcoes.ajuda = true;
    }
    return opcoes;
}

}  // namespace lumbra
