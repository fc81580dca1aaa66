#pragma once
// OAuth2 for the mailboxes of Microsoft 365 and Google: the firm's application registration at
// each provider, the requests to their endpoints and the reading of their answers, PKCE, and the
// SASL initial responses that carry an access token to the IMAP server. No I/O here.

#include "common/Error.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

struct ConfiguracaoHttps;
struct InstallSettings;
struct RespostaHttps;

enum class ProvedorOAuth { Microsoft, Google };

// How an imapserver record names the provider in its sign-in field: "oauth2-microsoft",
// "oauth2-google".
std::string_view CampoProvedor(ProvedorOAuth p);
// The provider as people call it: "Microsoft 365", "Google".
std::string_view NomeProvedor(ProvedorOAuth p);

// The sign-in field of an imapserver record (element 8). "oauth2-microsoft" and "oauth2-google",
// in any case, name a provider; any other text, the empty one included, means the password of
// the record, as before the field existed. Throws Error for a text that starts with "oauth2" but
// names no provider, so a misspelt one does not quietly become a password sign-in.
std::optional<ProvedorOAuth> ProvedorDoCampo(std::string_view campo);
// A provider as a technician types it: "microsoft" or "google" (or the record's own field).
std::optional<ProvedorOAuth> ProvedorPeloNome(std::string_view nome);

// The firm's registration at one provider and where that provider answers.
struct AplicativoOAuth {
    ProvedorOAuth provedor = ProvedorOAuth::Microsoft;
    std::string clientId;
    std::string clientSecret;         // Google's desktop clients have one; Microsoft's public clients none
    std::string enderecoDispositivo;  // device authorization endpoint (Microsoft)
    std::string enderecoAutorizacao;  // authorization endpoint for the browser (Google)
    std::string enderecoToken;
    std::string escopo;
    std::string servidorImap;         // the provider's IMAP host, for records that name none
};

// The registration that LMInstall.cfg gives for the provider. Throws Error naming the key when one
// of the provider's settings (or a shared oauth.* one) is not valid, or when the installation has
// none (empty client id; for Google also an empty secret).
AplicativoOAuth AplicativoDaInstalacao(ProvedorOAuth p, const InstallSettings& instalacao);
// How the calls to the providers go, as LMInstall.cfg says: oauth.ca and oauth.timeout.
ConfiguracaoHttps HttpsDaInstalacao(const InstallSettings& instalacao);

// The host of an address ("login.microsoftonline.com"), to name it in messages.
std::string HostDoEndereco(const std::string& url);

// ---- requests (bodies as application/x-www-form-urlencoded)

std::string CodificaFormulario(std::string_view texto);

// A new access token for a refresh token (the mail scope alone: the one every stored token has).
std::string FormularioRenovacao(const AplicativoOAuth& app, const std::string& refreshToken);
// The start of the device authorization grant (RFC 8628). A sign-in asks for the OpenID Connect
// scopes besides the mail one, so that the answer names the account that signed in.
std::string FormularioDispositivo(const AplicativoOAuth& app);
// One poll of the token endpoint for that grant.
std::string FormularioSondagem(const AplicativoOAuth& app, const std::string& deviceCode);
// The authorization code that came back to the loopback address, with the PKCE verifier.
std::string FormularioTrocaCodigo(const AplicativoOAuth& app, const std::string& codigo, const std::string& verificador,
                                  const std::string& redirecionamento);
// The address the browser opens for the authorization-code grant with PKCE (S256), asking for a
// refresh token (offline access) and showing the consent again so that one comes back.
std::string EnderecoNavegador(const AplicativoOAuth& app, const std::string& desafio, const std::string& estado,
                              const std::string& redirecionamento, const std::string& login);

// ---- answers

struct RespostaToken {
    std::string accessToken;
    std::string refreshToken;  // empty when the endpoint sent none (the old one stays good)
    std::chrono::seconds validade{0};  // at most a day, whatever the endpoint said
    // The account that signed in, as the id_token names it (its email, preferred_username and upn
    // claims, in that order); empty when the answer has no id_token that reads.
    std::vector<std::string> contaEntrada;
};

// The token endpoint said no: `codigo` is its "error" ("invalid_grant", "authorization_pending"
// ...). The message has the code and the endpoint's description, never a token.
class ErroOAuth : public Error {
public:
    ErroOAuth(std::string codigo, const std::string& message) : Error(message), codigo_(std::move(codigo)) {}
    const std::string& codigo() const { return codigo_; }

private:
    std::string codigo_;
};

// Reads the token endpoint's answer. Throws ErroOAuth for an answer with "error", Error for
// anything else that is not a token (`origem` names the endpoint's host in the messages).
RespostaToken LeRespostaToken(const RespostaHttps& resposta, const std::string& origem);

struct CodigoDispositivo {
    std::string deviceCode;
    std::string userCode;
    std::string endereco;  // where the person types the code
    std::chrono::seconds intervalo{5};
    std::chrono::seconds validade{900};
};
CodigoDispositivo LeCodigoDispositivo(const RespostaHttps& resposta, const std::string& origem);

// ---- PKCE (RFC 7636) and the random "state" of a browser sign-in

// 43 characters of base64url from 32 random bytes.
std::string TextoAleatorio();
// base64url(SHA-256(verifier)), without padding.
std::string DesafioPkce(const std::string& verificador);

// ---- the loopback redirect

// What came back in the query of the browser's request: the code or the error, and the state.
struct RetornoNavegador {
    std::string codigo, erro, descricaoErro, estado;
};
// The request target of an HTTP request's first line ("GET /?code=..&state=.. HTTP/1.1"), or
// nullopt when the bytes are no GET request of the root path with a code or an error.
std::optional<RetornoNavegador> LeRetornoNavegador(std::string_view requisicao);

// ---- SASL initial responses (base64) that carry the token to the IMAP server

std::string RespostaXOAuth2(const std::string& usuario, const std::string& tokenAcesso);
std::string RespostaOAuthBearer(const std::string& usuario, const std::string& host, int porta,
                                const std::string& tokenAcesso);

}  // namespace lumbra
