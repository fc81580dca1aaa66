#include "common/TokensAcesso.h"

#include "common/ImapMailbox.h"
#include "common/Rotinas.h"

#include <utility>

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
                                const ConfiguracaoHttps& https, const Aviso& aviso) {
    const std::string chave = Chave(app.provedor, login);
    if (auto it = tokens_.find(chave); it != tokens_.end() && Relogio::now() < it->second.valeAte) return it->second.token;
    tokens_.erase(chave);

    if (auto f = falhas_.find(app.enderecoToken); f != falhas_.end())
        throw ErroTransporte("Não foi possível renovar o acesso de " + login + ": " + f->second + " (não tentado de novo neste ciclo)");
    // A token kept in memory is newer than the stored one, which the provider no longer takes.
    const auto pendente = pendentes_.find(chave);
    const std::optional<std::string> renovacao = pendente != pendentes_.end() ? pendente->second.token : cofre.Le(app.provedor, login);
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
        if (PedeNovaAutorizacao(e.codigo())) {
            // Of no more use: the next cycle reads the store, where a new authorisation lands.
            if (pendente != pendentes_.end()) pendentes_.erase(pendente);
            throw Error("A autorização da caixa " + login + " (" + std::string(NomeProvedor(app.provedor)) +
                        ") foi recusada, é preciso autorizá-la de novo: " + ComoAutorizar(login) + ". " + mensagem);
        }
        throw Error("Não foi possível renovar o acesso de " + login + ": " + mensagem);
    } catch (const Error& e) {
        throw Error("Não foi possível renovar o acesso de " + login + ": " + OcultaSegredo(e.what(), *renovacao));
    }
    // The newest refresh token goes to the store: the one that came now, or the one kept since
    // the store last failed.
    if (!resposta.refreshToken.empty() && resposta.refreshToken != *renovacao)
        Guarda(chave, {cofre, app.provedor, login, resposta.refreshToken}, aviso);
    else if (pendente != pendentes_.end())
        Guarda(chave, pendente->second, aviso);
    return resposta.accessToken;
}

void TokensAcesso::Guarda(const std::string& chave, Pendente pendente, const Aviso& aviso) {
    const bool eraPendente = pendentes_.contains(chave);
    try {
        pendente.cofre.Grava(pendente.provedor, pendente.login, pendente.token);
        pendentes_.erase(chave);
        if (eraPendente) aviso("O novo token de renovação de " + pendente.login + " foi guardado em " + kArquivoTokensImap);
    } catch (const Error& e) {
        // Without it the mailbox would need a new authorisation once the access token runs out.
        aviso("O novo token de renovação de " + pendente.login + " não pôde ser guardado em " + kArquivoTokensImap + ": " +
              OcultaSegredo(e.what(), pendente.token) + ". Ele fica na memória do serviço e a gravação será tentada de novo");
        pendentes_.insert_or_assign(chave, std::move(pendente));
    }
}

void TokensAcesso::GuardaPendentes(const Aviso& aviso) {
    const std::map<std::string, Pendente> copia = pendentes_;
    for (const auto& [chave, pendente] : copia) Guarda(chave, pendente, aviso);
}

void TokensAcesso::Descarta(ProvedorOAuth provedor, const std::string& login) { tokens_.erase(Chave(provedor, login)); }

}  // namespace lumbra
