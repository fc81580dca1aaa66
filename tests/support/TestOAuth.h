#pragma once
// The tests' own OAuth2 server (tests/fixtures/oauth_server.py), as the tests reach it: the
// settings that point an installation at it, and its controls, which play what a person or the
// provider does (consent, revoke, an endpoint that hangs).

#include "common/InstallSettings.h"

#include <nlohmann/json.hpp>

#include <string>

namespace lumbra::test {

struct OAuthServer {
    std::string authority, tenant, msClient, googleClient, googleSecret, googleAuthUri, googleTokenUri, caFile, control;
};

// Read once from $LUMBRA_TEST_SERVERS/oauth/env; raises when the fixture did not run.
const OAuthServer& TestOAuth();

// The installation's oauth.* settings for the test server, both providers.
void UsaServidorOAuth(InstallSettings& instalacao);
// The same as LMInstall.cfg lines.
std::string LinhasInstalacaoOAuth();

// Forgets every token, count and setting of the server. Tests call it in SetUp.
void OAuthReset();
// Tokens for the account, as if it had been authorised ("microsoft" or "google"): the token
// endpoint's answer, with "access_token" and "refresh_token".
nlohmann::json OAuthEmite(const std::string& client, const std::string& username);
// {"access_ttl": seconds, "rotate": bool, "freeze": bool}, any of them.
void OAuthConfigura(const nlohmann::json& config);
// The person at the device login page: approves (or declines) the code as `username`.
void OAuthDispositivo(const std::string& userCode, const std::string& username, bool aprova = true);
// The account's tokens die, as when the person takes the consent back.
void OAuthRevoga(const std::string& username);
// {"grants": {grant_type: count}, "tokens": [every secret issued], "refresh": {username: [live]}}
nlohmann::json OAuthEstado();
// A GET of `url`, no redirect followed; its HTTP status.
long Abre(const std::string& url);
// The browser of a sign-in at the authorization endpoint: opens `url` and follows the redirect to
// the loopback address. Returns the HTTP status of the page found there.
long NavegaAteRetorno(const std::string& url);

}  // namespace lumbra::test
