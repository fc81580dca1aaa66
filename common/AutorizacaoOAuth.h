#pragma once
// Authorising a mailbox: a person signs in once at the provider, and the refresh token that comes
// back is stored (CofreTokens), where the IMAP task of the service finds it. The wizard's mailbox
// page and the console command of lumbra drive the same objects:
//
//   auto a = IniciaAutorizacao(app, login, CofreTokens(pasta), https);
//   show a->Endereco() and a->Codigo() (or a->Instrucoes());
//   while (!a->Avanca(500ms)) { keep the window alive, or let the person cancel }
//
// Microsoft 365: the device authorization grant (RFC 8628): the person opens the address on any
// device, types the code and signs in, while the token endpoint is polled.
// Google: the authorization code grant with PKCE (S256) and a loopback redirect: the person opens
// the address in a browser of this computer; after the sign-in the browser is sent to
// http://127.0.0.1:<port>/ with the code, which is exchanged for the tokens.

#include "common/CofreTokens.h"
#include "common/OAuth2.h"
#include "common/platform/ClienteHttps.h"

#include <chrono>
#include <memory>
#include <string>

namespace lumbra {

class AutorizacaoCaixa {
public:
    virtual ~AutorizacaoCaixa() = default;

    // The address the person opens.
    const std::string& Endereco() const { return endereco_; }
    // The code the person types there (device grant); empty for the browser.
    const std::string& Codigo() const { return codigo_; }
    // What to do, in one or two sentences.
    std::string Instrucoes() const;

    // Waits at most `espera` for the sign-in (plus one call to the token endpoint when it is due)
    // and returns true once the mailbox is authorised and its refresh token stored. A poll of the
    // device grant that gets no answer is tried again later, with longer waits. Throws Error when
    // the person refused, the time for the sign-in ran out, the provider answered with an error,
    // or the person signed in to Google with an account that is not the mailbox's (the provider
    // names it); no message holds a token or a code.
    virtual bool Avanca(std::chrono::milliseconds espera) = 0;

    // Once Avanca returned true: what the person should still know, or empty. Microsoft 365
    // mailboxes are authorised with another account too (a shared mailbox is opened with a
    // member's own account), and this says which account it was.
    const std::string& Aviso() const { return aviso_; }

protected:
    std::string endereco_, codigo_, aviso_;
};

// Starts authorising `login` at the provider of `app`. Throws Error when the provider's first
// answer fails (device grant) or the local port cannot be opened (browser).
std::unique_ptr<AutorizacaoCaixa> IniciaAutorizacao(const AplicativoOAuth& app, const std::string& login, CofreTokens cofre,
                                                    const ConfiguracaoHttps& https);

// How long a person has to sign in at the browser before the waiting ends.
inline constexpr std::chrono::minutes kPrazoNavegador{10};

}  // namespace lumbra
