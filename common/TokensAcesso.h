#pragma once
// Access tokens for the mailboxes that sign in with OAuth2, as the IMAP task asks for them at
// every cycle: kept in memory while they are good, and otherwise fetched from the provider's token
// endpoint with the mailbox's stored refresh token. A refresh token that comes back in place of
// the old one is stored at once; when the store cannot be written it is kept here instead (the
// provider has already invalidated the old one) and stored at the next chance.

#include "common/CofreTokens.h"
#include "common/OAuth2.h"
#include "common/platform/ClienteHttps.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace lumbra {

class TokensAcesso {
public:
    // Where a refresh token that could not be stored, or was stored late, is told (for the log).
    using Aviso = std::function<void(const std::string&)>;

    // A token the provider still takes for the mailbox. Throws Error with a message that says
    // what to do when the mailbox must be authorised again (no refresh token stored, or the
    // provider refused it); ErroTransporte when the endpoint could not be reached, and then, until
    // IniciaCiclo, every other call for the same endpoint fails at once with the same message, so
    // an endpoint that is down or frozen costs one wait per cycle. No message holds a token.
    // A new refresh token that the store does not take is kept, used for the mailbox's next
    // refreshes and told to `aviso`; the access token is returned all the same.
    std::string Obtem(const AplicativoOAuth& app, const std::string& login, CofreTokens& cofre, const ConfiguracaoHttps& https,
                      const Aviso& aviso);

    // Stores the refresh tokens kept because the store could not be written; those it still does
    // not take stay, and each failure goes to `aviso`.
    void GuardaPendentes(const Aviso& aviso);

    // The IMAP server refused the mailbox's token: the next Obtem fetches a new one.
    void Descarta(ProvedorOAuth provedor, const std::string& login);

    // A new cycle: the endpoints that failed in the last one are tried again.
    void IniciaCiclo() { falhas_.clear(); }

private:
    struct Guardado {
        std::string token;
        std::chrono::steady_clock::time_point valeAte;
    };
    // The only good refresh token of a mailbox, not yet in the store.
    struct Pendente {
        CofreTokens cofre;
        ProvedorOAuth provedor;
        std::string login, token;
    };
    // Stores `token`; when that fails it becomes the mailbox's pending token and `aviso` is told.
    void Guarda(const std::string& chave, Pendente pendente, const Aviso& aviso);

    std::map<std::string, Guardado> tokens_;     // by provider and login
    std::map<std::string, std::string> falhas_;  // endpoint -> why it failed in this cycle
    std::map<std::string, Pendente> pendentes_;  // by provider and login
};

// The words that tell a person how to authorise a mailbox again.
std::string ComoAutorizar(const std::string& login);

}  // namespace lumbra
