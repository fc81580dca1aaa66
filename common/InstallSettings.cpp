#include "common/InstallSettings.h"

#include "common/Database.h"
#include "common/Error.h"
#include "common/FileNames.h"
#include "common/TextCodec.h"
#include "common/platform/SecretStore.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace lumbra {
namespace {

namespace fs = std::filesystem;

std::string_view Apara(std::string_view s) {
    constexpr std::string_view brancos = " \t\r\n\f\v";
    const auto ini = s.find_first_not_of(brancos);
    if (ini == std::string_view::npos) return {};
    const auto fim = s.find_last_not_of(brancos);
    return s.substr(ini, fim - ini + 1);
}

std::string Minusculas(std::string_view s) {
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return r;
}

// One setting: the key in the file, the variable that replaces it, where the value came from.
struct Campo {
    const char* chave;
    const char* variavel;
    std::string InstallSettings::*texto;  // null for the numbers, which are converted apart
};

constexpr std::array<Campo, 23> kCampos{{
    {"db.user", "LUMBRA_DB_USER", &InstallSettings::dbUser},
    {"db.password", "LUMBRA_DB_PASSWORD", &InstallSettings::dbPassword},
    {"db.port", "LUMBRA_DB_PORT", nullptr},
    {"db.tls", "LUMBRA_DB_TLS", &InstallSettings::dbTls},
    {"db.ca", "LUMBRA_DB_CA", &InstallSettings::dbCaFile},
    {"imap.ca", "LUMBRA_IMAP_CA", &InstallSettings::imapCaFile},
    // --- update.publickey ---
    {"update.publickey", "LUMBRA_UPDATE_PUBLICKEY", &InstallSettings::updatePublicKey},
    {"pub.min_age", "LUMBRA_PUB_MIN_AGE", nullptr},
    {"oauth.microsoft.client_id", "LUMBRA_OAUTH_MICROSOFT_CLIENT_ID", &InstallSettings::oauthMicrosoftClientId},
    {"oauth.microsoft.tenant", "LUMBRA_OAUTH_MICROSOFT_TENANT", &InstallSettings::oauthMicrosoftTenant},
    {"oauth.microsoft.authority", "LUMBRA_OAUTH_MICROSOFT_AUTHORITY", &InstallSettings::oauthMicrosoftAuthority},
    {"oauth.google.client_id", "LUMBRA_OAUTH_GOOGLE_CLIENT_ID", &InstallSettings::oauthGoogleClientId},
    {"oauth.google.client_secret", "LUMBRA_OAUTH_GOOGLE_CLIENT_SECRET", &InstallSettings::oauthGoogleClientSecret},
    {"oauth.google.auth_uri", "LUMBRA_OAUTH_GOOGLE_AUTH_URI", &InstallSettings::oauthGoogleAuthUri},
    {"oauth.google.token_uri", "LUMBRA_OAUTH_GOOGLE_TOKEN_URI", &InstallSettings::oauthGoogleTokenUri},
    {"oauth.ca", "LUMBRA_OAUTH_CA", &InstallSettings::oauthCaFile},
    {"oauth.timeout", "LUMBRA_OAUTH_TIMEOUT", nullptr},
    {"dfe.ambiente", "LUMBRA_DFE_AMBIENTE", &InstallSettings::dfeAmbiente},
    {"dfe.ca", "LUMBRA_DFE_CA", &InstallSettings::dfeCaFile},
    {"dfe.nfe.url", "LUMBRA_DFE_NFE_URL", &InstallSettings::dfeNfeUrl},
    {"dfe.cte.url", "LUMBRA_DFE_CTE_URL", &InstallSettings::dfeCteUrl},
    {"dfe.nfse.url", "LUMBRA_DFE_NFSE_URL", &InstallSettings::dfeNfseUrl},
    {"dfe.timeout", "LUMBRA_DFE_TIMEOUT", nullptr},
}};

struct Valor {
    std::string texto;
    std::string origem;  // "em db.port (/opt/lumbra/LMInstall.cfg)", "na variável de ambiente LUMBRA_DB_PORT"
    bool presente = false;
};

// The text as a whole number from `min` to `max`, if it is one.
std::optional<unsigned> NumeroEntre(const std::string& texto, unsigned min, unsigned max) {
    unsigned numero = 0;
    const char* ini = texto.data();
    const char* fim = ini + texto.size();
    const auto [pos, erro] = std::from_chars(ini, fim, numero);
    if (texto.empty() || erro != std::errc() || pos != fim || numero < min || numero > max) return std::nullopt;
    return numero;
}

unsigned ConvertePorta(const Valor& v) {
    if (auto porta = NumeroEntre(v.texto, 1, 65535)) return *porta;
    throw Error("Porta inválida " + v.origem + ": '" + v.texto + "' (use um número de 1 a 65535)");
}

unsigned ConverteIdade(const Valor& v) {
    if (auto segundos = NumeroEntre(v.texto, 0, 86400)) return *segundos;
    throw Error("Idade mínima inválida " + v.origem + ": '" + v.texto + "' (use segundos, de 0 a 86400)");
}

unsigned ConverteTempoOAuth(const Valor& v) {
    if (auto segundos = NumeroEntre(v.texto, 1, 300)) return *segundos;
    throw Error("Tempo limite inválido " + v.origem + ": '" + v.texto + "' (use segundos, de 1 a 300)");
}

// Tokens and the client secret never travel in clear.
std::string ConfereHttps(const Valor& v) {
    if (!Minusculas(v.texto).starts_with("https://") || v.texto.size() <= 8 ||
        v.texto.find_first_of(" \t\"<>") != std::string::npos)
        throw Error("Endereço inválido " + v.origem + ": '" + v.texto + "' (use um endereço https://)");
    return v.texto;
}

// The tenant goes into the sign-in addresses: a tenant id, a domain or one of the fixed names.
std::string ConfereLocatario(const Valor& v) {
    const bool valido = std::all_of(v.texto.begin(), v.texto.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    });
    if (!valido) throw Error("Locatário inválido " + v.origem + ": '" + v.texto + "' (use o ID do diretório, o domínio ou organizations)");
    return v.texto;
}

std::string ConfereTls(const Valor& v) {
    const std::string modo = Minusculas(v.texto);
    if (modo != "off" && modo != "required" && modo != "verify")
        throw Error("Modo TLS inválido " + v.origem + ": '" + v.texto + "' (use off, required ou verify)");
    return modo;
}

// One oauth.* value into `s`; throws Error naming the key when it is not valid.
void AplicaOAuth(InstallSettings& s, std::string_view chave, std::string InstallSettings::*texto, const Valor& v) {
    if (chave == "oauth.timeout") {
        s.oauthTimeoutSeg = ConverteTempoOAuth(v);
    } else if (chave == "oauth.google.client_secret") {
        try {
            s.oauthGoogleClientSecret = AbreSenha(v.texto);
        } catch (const Error& e) {
            throw Error("Segredo do cliente Google " + v.origem + ": " + e.what());
        }
    } else if (chave == "oauth.microsoft.authority" || chave == "oauth.google.auth_uri" || chave == "oauth.google.token_uri") {
        // Empty keeps the provider's own address, so the keys can stand empty in a template.
        if (!v.texto.empty()) s.*texto = ConfereHttps(v);
    } else if (chave == "oauth.microsoft.tenant") {
        if (!v.texto.empty()) s.oauthMicrosoftTenant = ConfereLocatario(v);
    } else {
        s.*texto = v.texto;
    }
}

// One dfe.* value into `s`; throws Error naming the key when it is not valid.
void AplicaDfe(InstallSettings& s, std::string_view chave, std::string InstallSettings::*texto, const Valor& v) {
    if (chave == "dfe.timeout") {
        if (auto segundos = NumeroEntre(v.texto, 5, 300)) {
            s.dfeTimeoutSeg = *segundos;
            return;
        }
        throw Error("Tempo limite inválido " + v.origem + ": '" + v.texto + "' (use segundos, de 5 a 300)");
    }
    if (chave == "dfe.ambiente") {
        const std::string ambiente = Minusculas(v.texto);
        if (ambiente != "producao" && ambiente != "homologacao")
            throw Error("Ambiente inválido " + v.origem + ": '" + v.texto + "' (use producao ou homologacao)");
        s.dfeAmbiente = ambiente;
    } else if (chave == "dfe.nfe.url" || chave == "dfe.cte.url" || chave == "dfe.nfse.url") {
        // Empty keeps the national environment's own address.
        if (!v.texto.empty()) s.*texto = ConfereHttps(v);
    } else {
        s.*texto = v.texto;
    }
}

}  // namespace

InstallSettings CarregaInstallSettings(const std::string& folder) {
    std::array<Valor, kCampos.size()> valores;

    const fs::path arquivo = ResolveNoCase(fs::path(folder), kArquivoInstalacao);
    std::error_code ec;
    if (fs::exists(arquivo, ec)) {
        for (const std::string& linha : ReadTextLines(arquivo)) {
            const std::string_view texto = Apara(linha);
            if (texto.empty() || texto.front() == '#') continue;
            const auto igual = texto.find('=');
            if (igual == std::string_view::npos) continue;
            const std::string chave = Minusculas(Apara(texto.substr(0, igual)));
            for (std::size_t i = 0; i < kCampos.size(); ++i) {
                if (chave != kCampos[i].chave) continue;
                valores[i] = {std::string(Apara(texto.substr(igual + 1))),
                              "em " + std::string(kCampos[i].chave) + " (" + arquivo.string() + ")", true};
            }
        }
    }

    for (std::size_t i = 0; i < kCampos.size(); ++i) {
        if (const char* env = std::getenv(kCampos[i].variavel))
            valores[i] = {env, std::string("na variável de ambiente ") + kCampos[i].variavel, true};
    }

    InstallSettings s;
    for (std::size_t i = 0; i < kCampos.size(); ++i) {
        const Valor& v = valores[i];
        if (!v.presente) continue;
        const std::string_view chave = kCampos[i].chave;
        if (chave.starts_with("oauth.")) {
            try {
                AplicaOAuth(s, chave, kCampos[i].texto, v);
            } catch (const Error& e) {
                // Only the provider it belongs to is stopped, and the first bad value is the one told.
                if (!chave.starts_with("oauth.google.") && s.oauthMicrosoftErro.empty()) s.oauthMicrosoftErro = e.what();
                if (!chave.starts_with("oauth.microsoft.") && s.oauthGoogleErro.empty()) s.oauthGoogleErro = e.what();
            }
        } else if (chave.starts_with("dfe.")) {
            try {
                AplicaDfe(s, chave, kCampos[i].texto, v);
            } catch (const Error& e) {
                if (s.dfeErro.empty()) s.dfeErro = e.what();
            }
        } else if (chave == "db.port") {
            s.dbPort = ConvertePorta(v);
        } else if (chave == "pub.min_age") {
            s.pubIdadeMinimaSeg = ConverteIdade(v);
        } else if (chave == "db.tls") {
            s.dbTls = ConfereTls(v);
        } else if (chave == "db.password") {
            try {
                s.dbPassword = AbreSenha(v.texto);
            } catch (const Error& e) {
                // AbreSenha's messages never hold the value; add where it came from.
                throw Error("Senha do banco de dados " + v.origem + ": " + e.what());
            }
        } else {
            s.*kCampos[i].texto = v.texto;
        }
    }
    if (s.dbUser.empty())
        throw Error("Usuário do banco de dados vazio " + valores[0].origem);
    return s;
}

// --- connection from the installation settings (begin) ---
ConnectionSettings ConexaoDaInstalacao(const InstallSettings& instalacao, const std::string& host,
                                       const std::string& database) {
    ConnectionSettings settings;
    settings.host = host;
    settings.port = instalacao.dbPort;
    settings.user = instalacao.dbUser;
    settings.password = instalacao.dbPassword;
    settings.database = database;
    settings.tls = instalacao.dbTls;
    settings.caFile = instalacao.dbCaFile;
    return settings;
}
// --- connection from the installation settings (end) ---

}  // namespace lumbra
