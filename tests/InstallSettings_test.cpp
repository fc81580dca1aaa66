#include "common/InstallSettings.h"

#include "common/Error.h"
#include "common/OAuth2.h"
#include "common/platform/SecretStore.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace lumbra {
namespace {

const std::vector<std::string> kVariables = {"LUMBRA_DB_USER", "LUMBRA_DB_PASSWORD", "LUMBRA_DB_PORT",
                                             "LUMBRA_DB_TLS",  "LUMBRA_DB_CA",       "LUMBRA_IMAP_CA",
                                             "LUMBRA_MACHINE_KEY", "LUMBRA_PUB_MIN_AGE",
                                             "LUMBRA_OAUTH_MICROSOFT_CLIENT_ID", "LUMBRA_OAUTH_MICROSOFT_TENANT",
                                             "LUMBRA_OAUTH_MICROSOFT_AUTHORITY", "LUMBRA_OAUTH_GOOGLE_CLIENT_ID",
                                             "LUMBRA_OAUTH_GOOGLE_CLIENT_SECRET", "LUMBRA_OAUTH_GOOGLE_AUTH_URI",
                                             "LUMBRA_OAUTH_GOOGLE_TOKEN_URI", "LUMBRA_OAUTH_CA", "LUMBRA_OAUTH_TIMEOUT"};

// Starts every test from a clean environment (the test servers' variables included), with the
// machine key in the test's folder, and puts the environment back afterwards.
class InstallSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& name : kVariables) {
            if (const char* v = std::getenv(name.c_str())) saved_[name] = v;
            unsetenv(name.c_str());
        }
        setenv("LUMBRA_MACHINE_KEY", (dir_.path() / "key" / "machine.key").c_str(), 1);
    }
    void TearDown() override {
        for (const auto& name : kVariables) {
            auto it = saved_.find(name);
            if (it != saved_.end()) setenv(name.c_str(), it->second.c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

    void WriteCfg(const std::string& bytes, const std::string& name = kArquivoInstalacao) const {
        dir_.Write("app/" + name, bytes);
    }
    std::string Folder() const { return dir_.folder() + "app/"; }

    test::TempDir dir_;
    std::map<std::string, std::string> saved_;
};

TEST_F(InstallSettingsTest, MissingFileGivesDefaults) {
    const InstallSettings s = CarregaInstallSettings(Folder());
    EXPECT_EQ(s.dbUser, "lmsrv");
    EXPECT_EQ(s.dbPassword, "");
    EXPECT_EQ(s.dbPort, 3306u);
    // The link to the server is encrypted unless the installation says otherwise.
    EXPECT_EQ(s.dbTls, "required");
    EXPECT_EQ(s.dbCaFile, "");
    EXPECT_EQ(s.imapCaFile, "");
    EXPECT_EQ(s.pubIdadeMinimaSeg, 10u);
}

TEST_F(InstallSettingsTest, ReadsTheFileWhateverItsSpelling) {
    // Windows-1252 bytes, CR LF, comments, blanks around keys and values, a key in capitals, a
    // value holding '=' and '#', an unknown key, a line without '=' and a key given twice.
    WriteCfg("# instalação\r\n"
             "\r\n"
             "  db.user =  contab \r\n"
             "db.password=S\xe9nha=#1\r\n"
             "db.port=3307\r\n"
             "DB.TLS = Verify\r\n"
             "db.ca=/etc/ssl/ca banco.pem\r\n"
             "imap.ca=/etc/ssl/ca-imap.pem\r\n"
             "pub.min_age = 0\r\n"
             "db.compress=yes\r\n"
             "solta\r\n"
             "   # db.user=comentado\r\n"
             "db.port=3308\r\n",
             "lminstall.CFG");
    const InstallSettings s = CarregaInstallSettings(Folder());
    EXPECT_EQ(s.dbUser, "contab");
    EXPECT_EQ(s.dbPassword, "Sénha=#1");
    EXPECT_EQ(s.dbPort, 3308u);
    EXPECT_EQ(s.dbTls, "verify");
    EXPECT_EQ(s.dbCaFile, "/etc/ssl/ca banco.pem");
    EXPECT_EQ(s.imapCaFile, "/etc/ssl/ca-imap.pem");
    EXPECT_EQ(s.pubIdadeMinimaSeg, 0u);
}

TEST_F(InstallSettingsTest, EnvironmentWinsOverTheFile) {
    WriteCfg("db.user=arquivo\ndb.password=do-arquivo\ndb.port=3307\ndb.tls=verify\n"
             "db.ca=/arquivo/ca.pem\nimap.ca=/arquivo/imap.pem\n");
    setenv("LUMBRA_DB_USER", "teste", 1);
    setenv("LUMBRA_DB_PASSWORD", "do-ambiente", 1);
    setenv("LUMBRA_DB_PORT", "40123", 1);
    setenv("LUMBRA_DB_TLS", "required", 1);
    setenv("LUMBRA_DB_CA", "", 1);  // set but empty still replaces the file's value
    setenv("LUMBRA_IMAP_CA", "/tmp/dovecot/ca.pem", 1);
    setenv("LUMBRA_PUB_MIN_AGE", "3600", 1);
    const InstallSettings s = CarregaInstallSettings(Folder());
    EXPECT_EQ(s.dbUser, "teste");
    EXPECT_EQ(s.dbPassword, "do-ambiente");
    EXPECT_EQ(s.dbPort, 40123u);
    EXPECT_EQ(s.dbTls, "required");
    EXPECT_EQ(s.dbCaFile, "");
    EXPECT_EQ(s.imapCaFile, "/tmp/dovecot/ca.pem");
    EXPECT_EQ(s.pubIdadeMinimaSeg, 3600u);

    unsetenv("LUMBRA_DB_USER");
    EXPECT_EQ(CarregaInstallSettings(Folder()).dbUser, "arquivo");
}

TEST_F(InstallSettingsTest, ProtectedPasswordIsOpened) {
    WriteCfg("db.password=" + ProtegeSenha("Senha do Banco ç") + "\r\n");
    EXPECT_EQ(CarregaInstallSettings(Folder()).dbPassword, "Senha do Banco ç");

    setenv("LUMBRA_DB_PASSWORD", ProtegeSenha("pelo ambiente").c_str(), 1);
    EXPECT_EQ(CarregaInstallSettings(Folder()).dbPassword, "pelo ambiente");
}

TEST_F(InstallSettingsTest, TheFirmsOAuthRegistrationsWithTheProvidersAddressesByDefault) {
    InstallSettings s = CarregaInstallSettings(Folder());
    EXPECT_EQ(s.oauthMicrosoftClientId, "");
    EXPECT_EQ(s.oauthMicrosoftTenant, "organizations");
    EXPECT_EQ(s.oauthMicrosoftAuthority, "https://login.microsoftonline.com");
    EXPECT_EQ(s.oauthGoogleAuthUri, "https://accounts.google.com/o/oauth2/v2/auth");
    EXPECT_EQ(s.oauthGoogleTokenUri, "https://oauth2.googleapis.com/token");
    EXPECT_EQ(s.oauthTimeoutSeg, 30u);

    // Empty addresses (a template's keys) keep the providers' own; the secret may be protected.
    WriteCfg("OAuth.Microsoft.Client_ID = 11111111-2222-3333-4444-555555555555\r\n"
             "oauth.microsoft.tenant=contoso.onmicrosoft.com\r\n"
             "oauth.microsoft.authority=\r\n"
             "oauth.google.client_id=123-abc.apps.googleusercontent.com\r\n"
             "oauth.google.client_secret=" + ProtegeSenha("GOCSPX-segredo") + "\r\n"
             "oauth.google.token_uri=\r\n"
             "oauth.ca=/etc/ssl/proxy.pem\r\n"
             "oauth.timeout=5\r\n");
    setenv("LUMBRA_OAUTH_MICROSOFT_AUTHORITY", "https://login.microsoftonline.us", 1);
    s = CarregaInstallSettings(Folder());
    EXPECT_EQ(s.oauthMicrosoftClientId, "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(s.oauthMicrosoftTenant, "contoso.onmicrosoft.com");
    EXPECT_EQ(s.oauthMicrosoftAuthority, "https://login.microsoftonline.us");
    EXPECT_EQ(s.oauthGoogleClientId, "123-abc.apps.googleusercontent.com");
    EXPECT_EQ(s.oauthGoogleClientSecret, "GOCSPX-segredo");
    EXPECT_EQ(s.oauthGoogleTokenUri, "https://oauth2.googleapis.com/token");
    EXPECT_EQ(s.oauthCaFile, "/etc/ssl/proxy.pem");
    EXPECT_EQ(s.oauthTimeoutSeg, 5u);
}

TEST_F(InstallSettingsTest, BadValuesAreErrorsNamingTheSetting) {
    const std::string password = "NaoMostrarEsta";
    struct Case {
        std::string line;      // added to the file
        std::string variable;  // or set in the environment ("NAME=value")
        std::string named;     // what the message must name
    };
    const std::vector<Case> cases = {
        {"db.port=0", "", "db.port"},
        {"db.port=65536", "", "db.port"},
        {"db.port=-1", "", "db.port"},
        {"db.port=+3306", "", "db.port"},
        {"db.port=33 06", "", "db.port"},
        {"db.port=3306x", "", "db.port"},
        {"db.port=", "", "db.port"},
        {"db.port=99999999999999999999", "", "db.port"},
        {"db.tls=on", "", "db.tls"},
        {"db.tls=", "", "db.tls"},
        {"db.tls=verify-full", "", "db.tls"},
        {"db.user=", "", "db.user"},
        {"pub.min_age=-1", "", "pub.min_age"},
        {"pub.min_age=86401", "", "pub.min_age"},
        {"pub.min_age=10s", "", "pub.min_age"},
        {"", "LUMBRA_DB_PORT=70000", "LUMBRA_DB_PORT"},
        {"", "LUMBRA_DB_TLS=yes", "LUMBRA_DB_TLS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + c.variable);
        WriteCfg("db.password=" + password + "\n" + c.line + "\n");
        unsetenv("LUMBRA_DB_PORT");
        unsetenv("LUMBRA_DB_TLS");
        if (!c.variable.empty()) {
            const auto eq = c.variable.find('=');
            setenv(c.variable.substr(0, eq).c_str(), c.variable.substr(eq + 1).c_str(), 1);
        }
        try {
            CarregaInstallSettings(Folder());
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.named), std::string::npos) << message;
            if (c.variable.empty()) {
                EXPECT_NE(message.find(kArquivoInstalacao), std::string::npos) << message;
            }
            EXPECT_EQ(message.find(password), std::string::npos) << message;
        }
    }
}

// A bad oauth.* value stops the registration it belongs to, naming the key, and nothing else: the
// other provider's mailboxes and the server connection still work.
TEST_F(InstallSettingsTest, ABadOAuthValueStopsOnlyItsProvidersRegistration) {
    const std::string password = "NaoMostrarEsta";
    const std::string registros = "db.password=" + password + "\noauth.microsoft.client_id=ms-id\n"
                                  "oauth.google.client_id=g-id\noauth.google.client_secret=g-segredo\n";
    struct Case {
        std::string line;      // added to the file
        std::string variable;  // or set in the environment ("NAME=value")
        std::string named;     // what the message must name
        bool microsoft, google;  // whose registration it stops
    };
    std::string segredoRuim = ProtegeSenha("GOCSPX-segredo");
    segredoRuim[segredoRuim.size() / 2] = segredoRuim[segredoRuim.size() / 2] == 'A' ? 'B' : 'A';
    const std::vector<Case> cases = {
        {"oauth.timeout=0", "", "oauth.timeout", true, true},
        {"oauth.timeout=301", "", "oauth.timeout", true, true},
        // Tokens and the client secret never go to an address in clear.
        {"oauth.microsoft.authority=http://login.microsoftonline.com", "", "oauth.microsoft.authority", true, false},
        {"oauth.microsoft.tenant=contoso/../x", "", "oauth.microsoft.tenant", true, false},
        {"oauth.google.token_uri=https://", "", "oauth.google.token_uri", false, true},
        {"oauth.google.client_secret=" + segredoRuim, "", "oauth.google.client_secret", false, true},
        {"", "LUMBRA_OAUTH_GOOGLE_AUTH_URI=ftp://accounts.google.com", "LUMBRA_OAUTH_GOOGLE_AUTH_URI", false, true},
        // The first bad value of a provider is the one named.
        {"oauth.microsoft.tenant=a b\noauth.microsoft.authority=http://x", "", "oauth.microsoft.tenant", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + c.variable);
        WriteCfg(registros + c.line + "\n");
        unsetenv("LUMBRA_OAUTH_GOOGLE_AUTH_URI");
        if (!c.variable.empty()) {
            const auto eq = c.variable.find('=');
            setenv(c.variable.substr(0, eq).c_str(), c.variable.substr(eq + 1).c_str(), 1);
        }
        InstallSettings s;
        ASSERT_NO_THROW(s = CarregaInstallSettings(Folder()));
        EXPECT_EQ(password, s.dbPassword);
        for (const ProvedorOAuth p : {ProvedorOAuth::Microsoft, ProvedorOAuth::Google}) {
            const bool parado = p == ProvedorOAuth::Microsoft ? c.microsoft : c.google;
            try {
                AplicativoDaInstalacao(p, s);
                EXPECT_FALSE(parado) << "accepted for " << NomeProvedor(p);
            } catch (const Error& e) {
                const std::string message = e.what();
                EXPECT_TRUE(parado) << message;
                EXPECT_NE(message.find(c.named), std::string::npos) << message;
                EXPECT_EQ(message.find("falta"), std::string::npos) << message;
                if (c.variable.empty()) {
                    EXPECT_NE(message.find(kArquivoInstalacao), std::string::npos) << message;
                }
                EXPECT_EQ(message.find("GOCSPX-segredo"), std::string::npos) << message;
                EXPECT_EQ(message.find(segredoRuim), std::string::npos) << message;
            }
        }
    }
}

TEST_F(InstallSettingsTest, UnopenableProtectedPasswordIsAnErrorWithoutTheValue) {
    std::string stored = ProtegeSenha("Confidencial123");
    stored[stored.size() / 2] = stored[stored.size() / 2] == 'A' ? 'B' : 'A';
    WriteCfg("db.password=" + stored + "\n");
    try {
        CarregaInstallSettings(Folder());
        ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("db.password"), std::string::npos) << message;
        EXPECT_EQ(message.find(stored), std::string::npos) << message;
        EXPECT_EQ(message.find(stored.substr(kPrefixoSenhaLinux.size())), std::string::npos) << message;
        EXPECT_EQ(message.find("Confidencial123"), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace lumbra
