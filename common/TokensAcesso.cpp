#include "common/TokensAcesso.h"

#include "common/ImapMailbox.h"
#include "common/Rotinas.h"

namespace lumbra {
namespace {

using Relogio = std::chrono::steady_clock;

std::string Chave(ProvedorOAuth provedor, const std::string& login) {
    return std::string(CampoProvedor(provedor)) + "|" + MinusculasAscii(login);
}


// Codes with which a token endpoint says that the refresh token is of no more use: revoked,
// expired, or a consent taken back.
bool PedeNovaAutorizacao(const std::string& codigo) {
    return codigo == "invalid_grant" || codigo == "interaction_required" || codigo == "consent_required";
}

}  // namespace

std::string ComoAutorizar(const std::string& login) {
    return "autorize a caixa com \"lumbra /AUTORIZAR-EMAIL " + login + "\" ou no assistente de configuração";
}

std::string TokensAcesso::Obtem(const AplicativoOAuth& app, const std::string& login, CofreTokens& cofre,
                                const ConfiguracaoHttps& https) {
    const std::string chave = Chave(app.provedor, login);
    if (auto it = tokens_.find(chave); it != tokens_.end() && Relogio::now() < it->second.valeAte) return it->second.token;
    tokens_.erase(chave);

    if (auto f = falhas_.find(app.enderecoToken); f != falhas_.end())
        throw ErroTransporte("Não foi possível renovar o acesso de " + login + ": " + f->second + " (não tentado de novo neste ciclo)");
    const std::optional<std::string> renovacao = cofre.Le(app.provedor, login);
    if (!renovacao)
        throw Error("A caixa " + login + " (" + std::string(NomeProvedor(app.provedor)) + ") ainda não foi autorizada: " +
                    ComoAutorizar(login));

    const std::string origem = HostDoEndereco(app.enderecoToken);
    RespostaToken resposta;
    try {
        const auto pedido = Relogio::now();
        resposta = LeRespostaToken(PostFormulario(app.enderecoToken, FormularioRenovacao(app, *renovacao), https), origem);
        // Taken as good from the moment it was asked for, less a margin for the time the IMAP
        // sign-in takes.
        const auto margem = std::min<Relogio::duration>(std::chrono::seconds(60), resposta.validade / 10);
        tokens_[chave] = {resposta.accessToken, pedido + resposta.validade - margem};
    } catch (const ErroTransporte& e) {
        const std::string motivo = OcultaSegredo(e.what(), *renovacao);
        falhas_[app.enderecoToken] = motivo;
        throw ErroTransporte("Não foi possível renovar o acesso de " + login + ": " + motivo);
    } catch (const ErroOAuth& e) {
        const std::string mensagem = OcultaSegredo(e.what(), *renovacao);
        if (PedeNovaAutorizacao(e.codigo()))
            throw Error("A autorização da caixa " + login + " (" + std::string(NomeProvedor(app.provedor)) +
                        ") foi recusada, é preciso autorizá-la de novo: " + ComoAutorizar(login) + ". " + mensagem);
        throw Error("Não foi possível renovar o acesso de " + login + ": " + mensagem);
    } catch (const Error& e) {
        throw Error("Não foi possível renovar o acesso de " + login + ": " + OcultaSegredo(e.what(), *renovacao));
    }
    if (!resposta.refreshToken.empty() && resposta.refreshToken != *renovacao) {
        try {
            cofre.Grava(app.provedor, login, resposta.refreshToken);
        } catch (const Error& e) {
            // Reported now: the access token stays in memory for the next cycles, but once it
            // runs out the old refresh token is all there is, and the provider may refuse it.
            throw Error("O novo token de renovação de " + login + " não pôde ser guardado: " + e.what());
        }
    }
    return resposta.accessToken;
}

void TokensAcesso::Descarta(ProvedorOAuth provedor, const std::string& login) { tokens_.erase(Chave(provedor, login)); }

}  // namespace lumbra
