#pragma once
// Installation settings: the database account and the TLS choices, in one file beside the
// programs that the service, the wizard and the updater all read.
//
// LMInstall.cfg (name matched without case), one "key=value" per line; blanks around key and
// value are dropped; lines that are blank or start with '#' are comments; unknown keys and lines
// without '=' are ignored; a key given twice keeps its last value. Keys (matched without case):
//
//   db.user      account name                                   default lmsrv
//   db.password  account password, clear or protected (SecretStore.h)   default empty
//   db.port      server port, 1 to 65535                        default 3306
//   db.tls       off | required | verify (without case)         default required
//                required: the connection must use TLS (a server without it is refused);
//                verify: as required, and the server certificate is verified against db.ca or,
//                when db.ca is empty, the system's certificate authorities (recommended);
//                off: in clear, only where the network between the two is trusted.
//   db.ca        CA file for db.tls=verify                      default empty
//   imap.ca      CA file for the IMAP servers' certificates     default empty (system CAs)
// --- update.publickey (begin) ---
//   update.publickey  the firm's publisher key (Ed25519 public key, base64 as "lmadmin
//                gerar-chaves" prints it). The updater installs only a service program whose
//                signature verifies against it; empty: no update is installed.   default empty
// --- update.publickey (end) ---
//   pub.min_age  seconds, 0 to 86400: a file written more recently than this is left for the
//                next cycle, so that a file still being saved is never sent half-written
//                                                               default 10
// The firm's application registrations for mailboxes that sign in with OAuth2 (empty client id:
// that provider is not offered):
//   oauth.microsoft.client_id   Application (client) ID of the Microsoft Entra app   default empty
//   oauth.microsoft.tenant      Directory (tenant) ID, a domain, or "organizations"  default organizations
//   oauth.microsoft.authority   sign-in host; another one only for a national cloud
//                                                   default https://login.microsoftonline.com
//   oauth.google.client_id      OAuth client ID of the Google "Desktop app" client   default empty
//   oauth.google.client_secret  its client secret, clear or protected (SecretStore.h) default empty
//   oauth.google.auth_uri       authorization endpoint, as in the client's JSON
//                                                   default https://accounts.google.com/o/oauth2/v2/auth
//   oauth.google.token_uri      token endpoint, as in the client's JSON
//                                                   default https://oauth2.googleapis.com/token
//   oauth.ca     further CA file for the HTTPS calls to those hosts    default empty (system CAs)
//   oauth.timeout  seconds, 1 to 300, that one call to those hosts may take       default 30
// The addresses must be https: tokens never travel in clear.
// The tax authority's distribution of the companies' NF-e and CT-e (companies with a certificate):
//   dfe.ambiente  producao | homologacao                                     default producao
//   dfe.ca        further CA file for the national environment's servers, beside the ICP-Brasil
//                 roots shipped with the programs                            default empty
//   dfe.nfe.url   address of the NF-e distribution service (https); empty: the national
//                 environment's own for dfe.ambiente                         default empty
//   dfe.cte.url   the same for CT-e                                          default empty
//   dfe.nfse.url  base address of the national NFS-e environment's distribution to contributors
//                 (https, up to ".../contribuintes"); empty: its own for dfe.ambiente
//                                                                             default empty
//   dfe.timeout   seconds, 5 to 300, that one request may take               default 60
//
// Each value can be replaced through the environment, a variable that is set winning over the
// file even when empty: LUMBRA_DB_USER, LUMBRA_DB_PASSWORD, LUMBRA_DB_PORT, LUMBRA_DB_TLS,
// LUMBRA_DB_CA, LUMBRA_IMAP_CA, LUMBRA_UPDATE_PUBLICKEY, LUMBRA_PUB_MIN_AGE, and for the oauth.*
// and dfe.* keys LUMBRA_ followed by the key in capitals with "_" for ".": LUMBRA_OAUTH_MICROSOFT_CLIENT_ID ...

#include <string>

namespace lumbra {

inline constexpr const char* kArquivoInstalacao = "LMInstall.cfg";

struct InstallSettings {
    std::string dbUser = "lmsrv";
    std::string dbPassword;  // always the clear password once loaded
    unsigned dbPort = 3306;
    std::string dbTls = "required";  // "off", "required" or "verify"
    std::string dbCaFile;
    std::string imapCaFile;
    std::string updatePublicKey;  // base64 Ed25519 public key; checked by the updater when used
    unsigned pubIdadeMinimaSeg = 10;  // pub.min_age
    std::string oauthMicrosoftClientId;
    std::string oauthMicrosoftTenant = "organizations";
    std::string oauthMicrosoftAuthority = "https://login.microsoftonline.com";
    std::string oauthGoogleClientId;
    std::string oauthGoogleClientSecret;  // always the clear secret once loaded
    std::string oauthGoogleAuthUri = "https://accounts.google.com/o/oauth2/v2/auth";
    std::string oauthGoogleTokenUri = "https://oauth2.googleapis.com/token";
    std::string oauthCaFile;
    unsigned oauthTimeoutSeg = 30;  // oauth.timeout
    // Why a provider's registration cannot be used: the message, naming the key, of the first of
    // its oauth.* values that is not valid (a bad oauth.timeout counts for both); empty when none.
    // Kept here rather than thrown, so that the other provider and the rest of the file still work.
    std::string oauthMicrosoftErro;
    std::string oauthGoogleErro;
    std::string dfeAmbiente = "producao";
    std::string dfeCaFile;
    std::string dfeNfeUrl;
    std::string dfeCteUrl;
    std::string dfeNfseUrl;
    unsigned dfeTimeoutSeg = 60;  // dfe.timeout
    // Why the distribution cannot run: the message, naming the key, of the first dfe.* value that
    // is not valid; empty when none. The rest of the file still works.
    std::string dfeErro;
};

// Reads folder + LMInstall.cfg and applies the environment; a missing file gives the defaults.
// A protected password is opened. Throws Error naming the key (or variable) and the file when
// db.port is not a number from 1 to 65535, pub.min_age not one from 0 to 86400, db.tls is not one
// of the three modes, db.user is empty, the file cannot be read, or the protected password cannot
// be opened. An oauth.* value that is not valid (oauth.timeout not from 1 to 300, an address that
// is not https, a tenant that is no name, a secret that cannot be opened) is no such error: its
// message goes to oauthMicrosoftErro or oauthGoogleErro. No message holds the password or the
// secret.
InstallSettings CarregaInstallSettings(const std::string& folder);

// --- connection from the installation settings (begin) ---
struct ConnectionSettings;
// The database the programs sign in to: its procedures are all they call on the firm's server
// (an office's own account may do nothing else there).
inline constexpr const char* kBancoDosProgramas = "lumbra_api";
// The connection to `database` on `host` with the installation's account, port and TLS choices;
// the caller sets the protocol and client library it reads from its own settings.
ConnectionSettings ConexaoDaInstalacao(const InstallSettings& instalacao, const std::string& host,
                                       const std::string& database);
// --- connection from the installation settings (end) ---

}  // namespace lumbra
