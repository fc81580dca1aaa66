#include "service/AutorizacaoEmail.h"

#include "common/ArquivoInstrucoes.h"
#include "common/AutorizacaoOAuth.h"
#include "common/Rotinas.h"
#include "common/SrvReadDat.h"

#include <set>

namespace lumbra {
namespace {

// The providers that the mailbox's imapserver records name.
std::set<ProvedorOAuth> ProvedoresDosRegistros(const std::string& pasta, const std::string& login) {
    std::set<ProvedorOAuth> provedores;
    for (const RegistroImap& registro : CarregaInstrucoes<RegistroImap>(pasta, nullptr)) {
        CamposImap campos;
        try {
            registro.Le(campos);
            if (MinusculasAscii(campos.login) != MinusculasAscii(login)) continue;
            if (auto p = ProvedorDoCampo(campos.autenticacao)) provedores.insert(*p);
        } catch (const Error&) {
            // A short record or a misspelt sign-in field is the IMAP task's to report.
        }
    }
    return provedores;
}

ProvedorOAuth EscolheProvedor(const std::string& pasta, const std::string& login, const std::string& nome) {
    if (!nome.empty()) {
        if (auto p = ProvedorPeloNome(nome)) return *p;
        throw Error("Provedor desconhecido: '" + nome + "' (use microsoft ou google)");
    }
    const std::set<ProvedorOAuth> provedores = ProvedoresDosRegistros(pasta, login);
    if (provedores.size() == 1) return *provedores.begin();
    if (provedores.empty())
        throw Error("Nenhum registro imapserver de " + login + " em " + kArquivoInstrucoes +
                    " usa OAuth2: informe o provedor (microsoft ou google) depois do e-mail");
    throw Error("Os registros de " + login + " usam os dois provedores: informe qual (microsoft ou google) depois do e-mail");
}

}  // namespace

int AutorizaEmailNoConsole(const std::string& pasta, const InstallSettings& instalacao, const std::string& login,
                           const std::string& provedor, std::ostream& saida, std::ostream& erros) {
    try {
        if (login.empty()) throw Error("Informe o e-mail da caixa: lumbra /AUTORIZAR-EMAIL email [microsoft|google]");
        const AplicativoOAuth app = AplicativoDaInstalacao(EscolheProvedor(pasta, login, provedor), instalacao);
        auto autorizacao = IniciaAutorizacao(app, login, CofreTokens(pasta), HttpsDaInstalacao(instalacao));
        saida << "Autorização da caixa " << login << " (" << NomeProvedor(app.provedor) << ")\n"
              << autorizacao->Instrucoes() << "\nAguardando a autorização..." << std::endl;
        while (!autorizacao->Avanca(std::chrono::seconds(1))) {
        }
        saida << "Caixa " << login << " autorizada." << std::endl;
        if (!autorizacao->Aviso().empty()) saida << autorizacao->Aviso() << std::endl;
        return 0;
    } catch (const std::exception& e) {
        erros << e.what() << std::endl;
        return 1;
    }
}

}  // namespace lumbra
