#pragma once
// The programs' switches, written behind "/" or "-" and compared without case: INSTALL,
// UNINSTALL and SILENT (the service and the updater), VERIFICAR (the updater: one cycle now),
// AUTORIZAR-EMAIL followed by an e-mail address and, optionally, a provider (the service:
// authorise a mailbox that signs in with OAuth2), CERTIFICADO followed by a CNPJ, a PFX file, a
// state code and, optionally, a folder (the service: import a company's certificate), CERTIFICADOS
// (the service: list them), and HELP or ? (also "--help"). Anything else is ignored.

#include <string>
#include <vector>

namespace lumbra {

struct OpcoesServico {
    bool instalar = false;
    bool desinstalar = false;
    bool silencioso = false;
    bool verificar = false;
    bool ajuda = false;
    bool autorizarEmail = false;
    std::string email, provedorEmail;  // the words after AUTORIZAR-EMAIL
    bool importarCertificado = false;
    std::vector<std::string> certificado;  // the words after CERTIFICADO
    bool listarCertificados = false;
    bool nfse = false;
    std::vector<std::string> argumentosNfse;  // the words after NFSE: CNPJ and SIM or NAO
};

OpcoesServico LeOpcoes(const std::vector<std::string>& args);

}  // namespace lumbra
