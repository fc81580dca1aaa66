// The OAuth2 protocol pieces without a server: the record's sign-in field, the registrations,
// the requests' bodies, the reading of the endpoints' answers, PKCE, the browser's return and the
// SASL initial responses.

#include "common/InstallSettings.h"
#include "common/OAuth2.h"
#include "common/platform/ClienteHttps.h"
#include "support/Throws.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <map>
#include <set>

namespace lumbra {
namespace {

// The fields of a form body, decoded by hand so the test does not trust the encoder it checks.
std::map<std::string, std::string> Campos(const std::string& corpo) {
    // Cuts the body at each '&' and each part at its first '=', then undoes the percent escapes of
    // the value. Names are taken as they stand. The result is a map, so the tests compare fields
    // whatever their order in the body, and a field too many fails as surely as a missing one.
    std::map<std::string, std::string> campos;
    std::size_t i = 0;
    while (i <= corpo.size()) {
        // find gives npos when no '&' is left; min turns that into the end of the body, so the
        // last field is cut like the others and i then passes size, which ends the loop.
        const std::size_t fim = std::min(corpo.find('&', i), corpo.size());
        const std::string par = corpo.substr(i, fim - i);
        std::string valor;
        const std::size_t igual = par.find('=');
        for (std::size_t k = igual + 1; k < par.size(); ++k) {
            if (par[k] == '%') {
                // For "%2F", k stands on '%', the two digits "2F" read in base 16 give 47, the
                // character '/', and k skips them; the loop's own ++k steps past the last digit.
                valor += static_cast<char>(std::stoi(par.substr(k + 1, 2), nullptr, 16));
                k += 2;
            } else {
                // Outside an escape only letters, digits and -._~ may appear, so a blank sent as
                // '+' is reported here instead of being quietly accepted.
                EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(par[k])) || std::string("-._~").find(par[k]) != std::string::npos)
                    << "not encoded: " << par[k] << " in " << corpo;
                valor += par[k];
            }
        }
        campos[par.substr(0, igual)] = valor;
        i = fim + 1;
    }
    return campos;
}

// Both providers filled in, with the difference the tests rely on: Microsoft has a tenant and no
// secret, Google a secret and no tenant. Tests of missing settings clear fields in their own copy.
InstallSettings Instalacao() {
    InstallSettings s;
    s.oauthMicrosoftClientId = "ms-id";
    s.oauthMicrosoftTenant = "contoso.onmicrosoft.com";
    s.oauthGoogleClientId = "g-id";
    s.oauthGoogleClientSecret = "g-segredo";
    return s;
}

TEST(OAuth2, TheSignInFieldKeepsEveryRecordOfTodayAPasswordRecord) {
    const std::vector<std::pair<std::string, std::optional<ProvedorOAuth>>> casos = {
        {"", std::nullopt},
        {"oauth2-microsoft", ProvedorOAuth::Microsoft},
        {"OAuth2-Google", ProvedorOAuth::Google},
        // What an unquoted folder with a blank pushes into element 8 today.
        {"pasta", std::nullopt},
        {"993", std::nullopt},
    };
    // Letter case does not matter, as "OAuth2-Google" shows, and an empty field or unrelated text
    // gives nullopt instead of an error.
    for (const auto& [campo, esperado] : casos) EXPECT_EQ(esperado, ProvedorDoCampo(campo)) << campo;
    // A misspelt provider after "oauth2-" must throw. Were it to give nullopt like "pasta", a
    // typing error would silently turn the record into a password record.
    EXPECT_EQ("Forma de acesso desconhecida: 'oauth2-gogle' (use oauth2-microsoft ou oauth2-google)",
              test::Throws([] { ProvedorDoCampo("oauth2-gogle"); }));
    EXPECT_EQ(ProvedorOAuth::Google, ProvedorPeloNome("GMAIL"));
    EXPECT_EQ(std::nullopt, ProvedorPeloNome("yahoo"));
}

TEST(OAuth2, RegistrationsComeFromTheInstallationAndAreRequired) {
    const AplicativoOAuth ms = AplicativoDaInstalacao(ProvedorOAuth::Microsoft, Instalacao());
    // The tenant of the installation becomes a part of the path, in both the device code address
    // and the token address.
    EXPECT_EQ("https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/devicecode", ms.enderecoDispositivo);
    EXPECT_EQ("https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token", ms.enderecoToken);
    EXPECT_EQ("https://outlook.office.com/IMAP.AccessAsUser.All offline_access", ms.escopo);
    EXPECT_EQ("outlook.office365.com", ms.servidorImap);
    EXPECT_EQ("", ms.clientSecret);
    const AplicativoOAuth g = AplicativoDaInstalacao(ProvedorOAuth::Google, Instalacao());
    EXPECT_EQ("https://oauth2.googleapis.com/token", g.enderecoToken);
    EXPECT_EQ("https://mail.google.com/", g.escopo);
    EXPECT_EQ("imap.gmail.com", g.servidorImap);

    // One required setting of each provider is emptied in the same copy. Each call must name the
    // setting its own provider lacks, so the Microsoft gap does not show in Google's message.
    InstallSettings semId = Instalacao();
    semId.oauthMicrosoftClientId.clear();
    semId.oauthGoogleClientSecret.clear();
    EXPECT_EQ("O aplicativo Microsoft da empresa não está configurado: falta oauth.microsoft.client_id em LMInstall.cfg",
              test::Throws([&] { AplicativoDaInstalacao(ProvedorOAuth::Microsoft, semId); }));
    EXPECT_EQ("O aplicativo Google da empresa não está configurado: falta oauth.google.client_secret em LMInstall.cfg",
              test::Throws([&] { AplicativoDaInstalacao(ProvedorOAuth::Google, semId); }));
}

TEST(OAuth2, RequestsCarryWhatEachProviderAsksFor) {
    const AplicativoOAuth ms = AplicativoDaInstalacao(ProvedorOAuth::Microsoft, Instalacao());
    const AplicativoOAuth g = AplicativoDaInstalacao(ProvedorOAuth::Google, Instalacao());
    // A refresh token with the characters that must be encoded.
    const std::string rt = "0.AXk&a=b+c/d e%";
    // The two refresh requests differ: Microsoft's repeats the scope and carries no client_secret,
    // Google's carries the secret and no scope. The token comes back from Campos equal to rt only
    // if its '&', '=', '+', '/', blank and '%' were escaped; a bare '&' would have split it into
    // two fields.
    EXPECT_EQ((std::map<std::string, std::string>{{"grant_type", "refresh_token"}, {"client_id", "ms-id"}, {"refresh_token", rt},
                                                  {"scope", ms.escopo}}),
              Campos(FormularioRenovacao(ms, rt)));
    EXPECT_EQ((std::map<std::string, std::string>{{"grant_type", "refresh_token"}, {"client_id", "g-id"},
                                                  {"client_secret", "g-segredo"}, {"refresh_token", rt}}),
              Campos(FormularioRenovacao(g, rt)));
    // A sign-in also asks for the account's name (id_token); a refresh keeps to the mail scope.
    EXPECT_EQ((std::map<std::string, std::string>{{"client_id", "ms-id"}, {"scope", ms.escopo + " openid profile email"}}),
              Campos(FormularioDispositivo(ms)));
    // The poll is tied to the sign-in by the device code alone: neither scope nor secret is
    // repeated for Microsoft.
    EXPECT_EQ((std::map<std::string, std::string>{{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                                  {"client_id", "ms-id"}, {"device_code", "DC"}}),
              Campos(FormularioSondagem(ms, "DC")));
    // The code goes with the PKCE verifier itself, while the browser address below carries only
    // the challenge. The redirect_uri is the same in both, since OAuth2 has the token endpoint
    // compare them.
    EXPECT_EQ((std::map<std::string, std::string>{{"grant_type", "authorization_code"}, {"client_id", "g-id"},
                                                  {"client_secret", "g-segredo"}, {"code", "4/0A"}, {"code_verifier", "V"},
                                                  {"redirect_uri", "http://127.0.0.1:5000/"}}),
              Campos(FormularioTrocaCodigo(g, "4/0A", "V", "http://127.0.0.1:5000/")));

    const std::string url = EnderecoNavegador(g, "DESAFIO", "ESTADO", "http://127.0.0.1:5000/", "ana@escritorio.com.br");
    const std::string prefixo = "https://accounts.google.com/o/oauth2/v2/auth?";
    // Fatal, because the fields are cut out below by the prefix's length and would be meaningless
    // after another beginning.
    ASSERT_TRUE(url.starts_with(prefixo)) << url;
    // Google hands out a refresh token for access_type=offline, and prompt=consent makes it do so
    // again for an account that has already agreed. The login_hint only suggests the account to
    // the sign-in page.
    EXPECT_EQ((std::map<std::string, std::string>{{"response_type", "code"},
                                                  {"client_id", "g-id"},
                                                  {"redirect_uri", "http://127.0.0.1:5000/"},
                                                  {"scope", "https://mail.google.com/ openid email"},
                                                  {"code_challenge", "DESAFIO"},
                                                  {"code_challenge_method", "S256"},
                                                  {"state", "ESTADO"},
                                                  {"access_type", "offline"},
                                                  {"prompt", "consent"},
                                                  {"login_hint", "ana@escritorio.com.br"}}),
              Campos(url.substr(prefixo.size())));
}

TEST(OAuth2, TokenAnswersAreReadAndRefusalsKeepTheEndpointsCode) {
    RespostaToken t = LeRespostaToken({200, R"({"access_token":"AT","expires_in":3599,"refresh_token":"RT","token_type":"Bearer"})"}, "h");
    EXPECT_EQ("AT", t.accessToken);
    EXPECT_EQ("RT", t.refreshToken);
    EXPECT_EQ(std::chrono::seconds(3599), t.validade);
    // Google leaves the refresh token out of a refresh's answer; some send the lifetime as text.
    t = LeRespostaToken({200, R"({"access_token":"AT2","expires_in":"120"})"}, "h");
    EXPECT_EQ("", t.refreshToken);
    EXPECT_EQ(std::chrono::seconds(120), t.validade);

    // The error type matters as well as the text: ErroOAuth keeps the endpoint's code apart in
    // codigo(), so a caller can tell invalid_grant from other refusals without searching the
    // message.
    try {
        LeRespostaToken({400, R"({"error":"invalid_grant","error_description":"AADSTS70008: The refresh token has expired.\r\nTrace ID: 1"})"},
                        "login.microsoftonline.com");
        FAIL() << "no error";
    } catch (const ErroOAuth& e) {
        EXPECT_EQ("invalid_grant", e.codigo());
        // The "\r\n" inside the description comes out as two blanks, one for each character, which
        // keeps the message on a single line.
        EXPECT_STREQ("login.microsoftonline.com recusou o pedido: invalid_grant (AADSTS70008: The refresh token has expired.  Trace ID: 1)",
                     e.what());
    }
    // Anything but a JSON token is an error that does not repeat what came (it might echo a secret).
    const std::vector<RespostaHttps> invalidas = {{200, "<html>proxy RT-SEGREDO</html>"}, {200, R"({"token_type":"Bearer"})"},
                                                  {500, R"({"access_token":"AT"})"}, {200, "[1]"}};
    // The four cases are a body that is no JSON, an object without access_token, a good token
    // under status 500, and JSON that is not an object. The third shows that the status counts
    // even when the body could be read.
    for (const RespostaHttps& r : invalidas) {
        try {
            LeRespostaToken(r, "h");
            ADD_FAILURE() << r.corpo;
        } catch (const ErroOAuth& e) {
            ADD_FAILURE() << e.what();
        } catch (const Error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("Resposta inválida de h (HTTP " + std::to_string(r.status))) << e.what();
            EXPECT_EQ(std::string::npos, std::string(e.what()).find("SEGREDO"));
        }
    }
}

// The id_token of an answer: "header.claims.signature", each base64url without padding.
std::string IdToken(const std::string& claims) {
    auto b64 = [](const std::string& bytes) {
        // sodium_base64_encoded_len counts the closing NUL that sodium_bin2base64 writes, so the
        // buffer needs that room; the resize below drops the NUL, which would otherwise end up
        // inside the token.
        std::string saida(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
        sodium_bin2base64(saida.data(), saida.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING);
        saida.resize(saida.size() - 1);
        return saida;
    };
    return b64(R"({"alg":"RS256","typ":"JWT"})") + "." + b64(claims) + ".c2lnbmF0dXJh";
}

TEST(OAuth2, TheSignedInAccountIsReadFromTheIdToken) {
    struct Caso {
        const char* nome;
        std::string idToken;
        std::vector<std::string> conta;
    };
    // The expected lists fix the order, email before preferred_username, and a name given by both
    // appears once. A claim that is not text, such as the email 7, is passed over. A token that
    // cannot be read gives an empty list and no exception, so the sign-in itself still succeeds.
    const std::vector<Caso> casos = {
        {"Microsoft", IdToken(R"({"preferred_username":"ana@escritorio.com.br","email":"Ana.Silva@escritorio.com.br","name":"Ana"})"),
         {"Ana.Silva@escritorio.com.br", "ana@escritorio.com.br"}},
        {"Google", IdToken(R"({"email":"compras@gmail.com","email_verified":true,"sub":"1"})"), {"compras@gmail.com"}},
        {"upn only", IdToken(R"({"upn":"fiscal@empresa.onmicrosoft.com"})"), {"fiscal@empresa.onmicrosoft.com"}},
        {"same twice", IdToken(R"({"email":"a@b.c","preferred_username":"a@b.c"})"), {"a@b.c"}},
        {"no account claim", IdToken(R"({"sub":"1","email":7})"), {}},
        {"claims not JSON", IdToken("a@b.c"), {}},
        {"not base64url", "e30.e30+/.x", {}},
        {"one part", "e30", {}},
        {"no id_token", "", {}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // An empty idToken leaves the field out of the answer altogether, which is the "no
        // id_token" case, and not a field with empty text.
        const std::string corpo = R"({"access_token":"AT","expires_in":3599)" +
                                  (c.idToken.empty() ? std::string() : R"(,"id_token":")" + c.idToken + "\"") + "}";
        EXPECT_EQ(c.conta, LeRespostaToken({200, corpo}, "h").contaEntrada);
    }
}

// Lifetimes and waits go onto the steady clock: a huge one is taken as a day.
TEST(OAuth2, HugeLifetimesAndIntervalsAreBoundedToADay) {
    const std::chrono::seconds dia = std::chrono::hours(24);
    // The values are the largest signed and unsigned 64-bit numbers, a large one sent as text (its
    // quotes are part of valor), and 86401, one second over the day. The first two would overflow
    // if added to a clock that counts in nanoseconds.
    for (const std::string valor : {"9223372036854775807", "18446744073709551615", "\"999999999\"", "86401"}) {
        SCOPED_TRACE(valor);
        EXPECT_EQ(dia, LeRespostaToken({200, R"({"access_token":"AT","expires_in":)" + valor + "}"}, "h").validade);
        const CodigoDispositivo c = LeCodigoDispositivo(
            {200, R"({"device_code":"DC","user_code":"U","verification_uri":"https://x/d","expires_in":)" + valor +
                      R"(,"interval":)" + valor + "}"},
            "h");
        EXPECT_EQ(dia, c.validade);
        EXPECT_EQ(dia, c.intervalo);
    }
    // The limit itself, 86400, is accepted and comes out unchanged.
    EXPECT_EQ(dia, LeRespostaToken({200, R"({"access_token":"AT","expires_in":86400})"}, "h").validade);
}

TEST(OAuth2, DeviceCodeAnswersAreRead) {
    const CodigoDispositivo c = LeCodigoDispositivo(
        {200, R"({"device_code":"DC","user_code":"ABCD-EFGH","verification_uri":"https://microsoft.com/devicelogin","expires_in":900,"interval":5})"},
        "h");
    EXPECT_EQ("DC", c.deviceCode);
    EXPECT_EQ("ABCD-EFGH", c.userCode);
    EXPECT_EQ("https://microsoft.com/devicelogin", c.endereco);
    EXPECT_EQ(std::chrono::seconds(5), c.intervalo);
    EXPECT_EQ(std::chrono::seconds(900), c.validade);
    // An answer without device_code is an Error even with status 200, while the endpoint's own
    // "error" field gives ErroOAuth, as with token answers.
    EXPECT_THROW(LeCodigoDispositivo({200, R"({"user_code":"X"})"}, "h"), Error);
    EXPECT_THROW(LeCodigoDispositivo({400, R"({"error":"invalid_client"})"}, "h"), ErroOAuth);
}

TEST(OAuth2, PkceAndStateAreFreshAndTheChallengeIsS256) {
    // Computed apart with Python's hashlib and base64.
    EXPECT_EQ("CygM1yY_jIlq7H8rvM9qBKQiMWz6xC2DbT_4QU8SG7M", DesafioPkce("dBjftJeZ4CK-1gWrVx-ISXw2K3Rb3nR7P9l7K3y2mBc"));
    std::set<std::string> vistos;
    for (int i = 0; i < 20; ++i) {
        const std::string v = TextoAleatorio();
        // 43 characters is what 32 bytes make in base64 without padding (256 bits at 6 a
        // character, rounded up), and also the shortest verifier PKCE allows.
        EXPECT_EQ(43u, v.size());
        EXPECT_EQ(std::string::npos, v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")) << v;
        vistos.insert(v);
    }
    // The set drops repeats, so a size of 20 means no two of the texts were equal.
    EXPECT_EQ(20u, vistos.size());
}

TEST(OAuth2, TheBrowsersReturnIsReadOnlyFromAGetOfTheRoot) {
    // state stands before code here, so the fields must be found by name and not by position.
    // "%2B" becomes '+' while a bare '+' becomes a blank: "4%2F0Ab+c" reads as "4/0Ab c".
    auto r = LeRetornoNavegador("GET /?state=E%2Bx&code=4%2F0Ab+c&scope=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ("4/0Ab c", r->codigo);
    EXPECT_EQ("E+x", r->estado);
    // A refusal by the user comes back with error and no code; it must still be read, or the
    // program would go on waiting for an answer already given.
    r = LeRetornoNavegador("GET /?error=access_denied&state=E HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ("access_denied", r->erro);
    // These must give no result, so that a stray request is not taken for the end of the sign-in.
    // Browsers ask for /favicon.ico on their own, and a state without code or error says nothing
    // about the outcome.
    for (const char* outro : {"GET /favicon.ico HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\n\r\n", "POST /?code=x HTTP/1.1\r\n\r\n",
                              "GET /x?code=1 HTTP/1.1\r\n\r\n", "GET /?state=E HTTP/1.1\r\n\r\n", ""})
        EXPECT_FALSE(LeRetornoNavegador(outro)) << outro;
}

// Both forms are compared as finished base64, so a missing \x01 separator or a changed order of
// fields fails. XOAUTH2 takes just the user and the token; OAUTHBEARER also names the host and
// port.
TEST(OAuth2, SaslInitialResponsesCarryTheToken) {
    // The example of Google's XOAUTH2 description.
    EXPECT_EQ("dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNrQmhkSFJoZG1semRHRXVZMjl0Q2cBAQ==",
              RespostaXOAuth2("someuser@example.com", "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg"));
    // RFC 7628 with "," and "=" of the name escaped: base64 of
    // "n,a=a=2Cb=3Dc@x,\x01host=imap.x\x01port=993\x01auth=Bearer T\x01\x01".
    EXPECT_EQ("bixhPWE9MkNiPTNEY0B4LAFob3N0PWltYXAueAFwb3J0PTk5MwFhdXRoPUJlYXJlciBUAQE=",
              RespostaOAuthBearer("a,b=c@x", "imap.x", 993, "T"));
}

}  // namespace
}  // namespace lumbra
