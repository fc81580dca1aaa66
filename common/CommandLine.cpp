#include "common/CommandLine.h"

#include "common/Rotinas.h"

namespace lumbra {

OpcoesServico LeOpcoes(const std::vector<std::string>& args) {
    OpcoesServico opcoes;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) continue;
        const std::string name = MaiusculasAscii(arg.substr(1));
        if (name == "AUTORIZAR-EMAIL") {
            opcoes.autorizarEmail = true;
            auto palavra = [&] {
                const bool ha = i + 1 < args.size() && !args[i + 1].starts_with("/") && !args[i + 1].starts_with("-");
                return ha ? args[++i] : std::string();
            };
            opcoes.email = palavra();
            if (!opcoes.email.empty()) opcoes.provedorEmail = palavra();
            continue;
        }
        if (name == "CERTIFICADO") {
            opcoes.importarCertificado = true;
            // A folder may start with "/" on Linux: every word after the switch is its argument.
            while (i + 1 < args.size() && opcoes.certificado.size() < 4) opcoes.certificado.push_back(args[++i]);
            continue;
        }
        if (name == "NFSE") {
            opcoes.nfse = true;
            while (i + 1 < args.size() && opcoes.argumentosNfse.size() < 2) opcoes.argumentosNfse.push_back(args[++i]);
            continue;
        }
        if (name == "CERTIFICADOS") opcoes.listarCertificados = true;
        else if (name == "INSTALL") opcoes.instalar = true;
        else if (name == "UNINSTALL") opcoes.desinstalar = true;
        else if (name == "SILENT") opcoes.silencioso = true;
        else if (name == "VERIFICAR") opcoes.verificar = true;
        else if (name == "HELP" || name == "-HELP" || name == "?") opcoes.ajuda = true;
    }
    return opcoes;
}

}  // namespace lumbra
