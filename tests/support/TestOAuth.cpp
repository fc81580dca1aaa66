#include "support/TestOAuth.h"

#include "support/TestServers.h"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

namespace lumbra::test {
namespace {

OAuthServer Load() {
    auto get = FixtureEnv("oauth", "OAuth");
    return {get("LUMBRA_TEST_OAUTH_AUTHORITY"),     get("LUMBRA_TEST_OAUTH_TENANT"),
            get("LUMBRA_TEST_OAUTH_MS_CLIENT"),     get("LUMBRA_TEST_OAUTH_GOOGLE_CLIENT"),
            get("LUMBRA_TEST_OAUTH_GOOGLE_SECRET"), get("LUMBRA_TEST_OAUTH_GOOGLE_AUTH_URI"),
            get("LUMBRA_TEST_OAUTH_GOOGLE_TOKEN_URI"), get("LUMBRA_TEST_OAUTH_CA"),
            get("LUMBRA_TEST_OAUTH_CONTROL")};
}

size_t Junta(char* dados, size_t tamanho, size_t n, void* saida) {
    static_cast<std::string*>(saida)->append(dados, tamanho * n);
    return tamanho * n;
}

struct Resposta {
    long status = 0;
    std::string corpo, destino;  // destino: the Location of a redirect
};

// One request, no redirect followed; `corpo` (JSON) makes it a POST.
Resposta Pede(const std::string& url, const std::string* corpo = nullptr) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> h(curl_slist_append(nullptr, "Content-Type: application/json"),
                                                                  curl_slist_free_all);
    Resposta r;
    curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.get(), CURLOPT_CAINFO, TestOAuth().caFile.c_str());
    curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, Junta);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &r.corpo);
    if (corpo) {
        curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, h.get());
        curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, corpo->c_str());
    }
    const CURLcode erro = curl_easy_perform(c.get());
    if (erro != CURLE_OK) throw std::runtime_error(url + ": " + curl_easy_strerror(erro));
    curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &r.status);
    char* destino = nullptr;
    if (curl_easy_getinfo(c.get(), CURLINFO_REDIRECT_URL, &destino) == CURLE_OK && destino) r.destino = destino;
    return r;
}

nlohmann::json Controle(const std::string& acao, const nlohmann::json& corpo) {
    const std::string texto = corpo.dump();
    Resposta r = Pede(TestOAuth().control + "/admin/" + acao, &texto);
    if (r.status != 200) throw std::runtime_error("/admin/" + acao + ": HTTP " + std::to_string(r.status) + " " + r.corpo);
    return nlohmann::json::parse(r.corpo);
}

}  // namespace

const OAuthServer& TestOAuth() {
    static const OAuthServer server = Load();
    return server;
}

void UsaServidorOAuth(InstallSettings& instalacao) {
    const OAuthServer& s = TestOAuth();
    instalacao.oauthMicrosoftClientId = s.msClient;
    instalacao.oauthMicrosoftTenant = s.tenant;
    instalacao.oauthMicrosoftAuthority = s.authority;
    instalacao.oauthGoogleClientId = s.googleClient;
    instalacao.oauthGoogleClientSecret = s.googleSecret;
    instalacao.oauthGoogleAuthUri = s.googleAuthUri;
    instalacao.oauthGoogleTokenUri = s.googleTokenUri;
    instalacao.oauthCaFile = s.caFile;
}

std::string LinhasInstalacaoOAuth() {
    const OAuthServer& s = TestOAuth();
    return "oauth.microsoft.client_id=" + s.msClient + "\noauth.microsoft.tenant=" + s.tenant +
           "\noauth.microsoft.authority=" + s.authority + "\noauth.google.client_id=" + s.googleClient +
           "\noauth.google.client_secret=" + s.googleSecret + "\noauth.google.auth_uri=" + s.googleAuthUri +
           "\noauth.google.token_uri=" + s.googleTokenUri + "\noauth.ca=" + s.caFile + "\n";
}

void OAuthReset() { Controle("reset", nlohmann::json::object()); }

nlohmann::json OAuthEmite(const std::string& client, const std::string& username) {
    return Controle("issue", {{"client", client}, {"username", username}});
}

void OAuthConfigura(const nlohmann::json& config) { Controle("config", config); }

void OAuthDispositivo(const std::string& userCode, const std::string& username, bool aprova) {
    Controle("device", {{"user_code", userCode}, {"username", username}, {"action", aprova ? "approve" : "decline"}});
}

void OAuthRevoga(const std::string& username) { Controle("revoke", {{"username", username}}); }

nlohmann::json OAuthEstado() { return nlohmann::json::parse(Pede(TestOAuth().control + "/admin/state").corpo); }

long Abre(const std::string& url) { return Pede(url).status; }

long NavegaAteRetorno(const std::string& url) {
    const Resposta r = Pede(url);
    if (r.status != 302 || r.destino.empty())
        throw std::runtime_error("the authorization endpoint did not redirect: HTTP " + std::to_string(r.status) + " " + r.corpo);
    return Pede(r.destino).status;
}

}  // namespace lumbra::test
