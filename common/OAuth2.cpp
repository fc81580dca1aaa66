#include "common/OAuth2.h"

#include "common/InstallSettings.h"
#include "common/Rotinas.h"
#include "common/platform/ClienteHttps.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <array>

namespace lumbra {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kEscopoMicrosoft = "https://outlook.office.com/IMAP.AccessAsUser.All offline_access";
constexpr std::string_view kEscopoGoogle = "https://mail.google.com/";
// Asked for at a sign-in only, so that its answer names the account (id_token). Microsoft puts the
// address in preferred_username (profile) or email (email), Google in email.
constexpr std::string_view kEscopoContaMicrosoft = " openid profile email";
constexpr std::string_view kEscopoContaGoogle = " openid email";

std::string EscopoDaEntrada(const AplicativoOAuth& app) {
    return app.escopo + std::string(app.provedor == ProvedorOAuth::Microsoft ? kEscopoContaMicrosoft : kEscopoContaGoogle);
}

void IniciaSodium() {
    if (sodium_init() < 0) throw Error("Não foi possível iniciar a biblioteca de criptografia (libsodium)");
}

std::string Base64(std::string_view bytes, int variante) {
    IniciaSodium();
    std::string saida(sodium_base64_encoded_len(bytes.size(), variante), '\0');
    sodium_bin2base64(saida.data(), saida.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), variante);
    saida.resize(saida.size() - 1);  // the terminating zero
    return saida;
}

std::string SemBarraFinal(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Fields joined as a form, each name and value encoded.
std::string Formulario(std::initializer_list<std::pair<std::string_view, std::string_view>> campos) {
    std::string corpo;
    for (const auto& [nome, valor] : campos) {
        if (!corpo.empty()) corpo += '&';
        corpo += CodificaFormulario(nome);
        corpo += '=';
        corpo += CodificaFormulario(valor);
    }
    return corpo;
}

// A JSON object, or Error: an answer that is no JSON (a proxy's page, a cut answer) is reported
// by its status and kind, never by its text, which might echo what was sent.
Json Objeto(const RespostaHttps& r, const std::string& origem) {
    Json j = Json::parse(r.corpo, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        throw Error("Resposta inválida de " + origem + " (HTTP " + std::to_string(r.status) + ", não é um objeto JSON)");
    return j;
}

std::string Texto(const Json& j, const char* campo) {
    auto it = j.find(campo);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Seconds as a number or as digits in a string, as providers send them, at most a day: the
// lifetimes and waits are added to the steady clock, and a huge one would overflow it. Tokens and
// codes live an hour or less; one said to live longer is simply asked for again sooner.
std::optional<std::chrono::seconds> Segundos(const Json& j, const char* campo) {
    constexpr long long kMaximo = 24 * 60 * 60;
    auto it = j.find(campo);
    if (it == j.end()) return std::nullopt;
    if (it->is_number_unsigned()) return std::chrono::seconds(std::min<unsigned long long>(it->get<unsigned long long>(), kMaximo));
    if (it->is_number_integer() && it->get<long long>() >= 0) return std::chrono::seconds(std::min(it->get<long long>(), kMaximo));
    if (it->is_string()) {
        const std::string s = it->get<std::string>();
        if (!s.empty() && s.size() < 10 && SoNumeros(s) == s) return std::chrono::seconds(std::min(std::stoll(s), kMaximo));
    }
    return std::nullopt;
}

// The claims of an id_token that name the account. It comes straight from the token endpoint over
// a verified TLS connection, which OpenID Connect takes in place of checking its signature; one
// that does not read is taken as absent.
std::vector<std::string> ContaDoIdToken(const std::string& idToken) {
    const std::size_t a = idToken.find('.');
    const std::size_t b = a == std::string::npos ? std::string::npos : idToken.find('.', a + 1);
    if (b == std::string::npos) return {};
    const std::string carga = idToken.substr(a + 1, b - a - 1);
    IniciaSodium();
    std::string bytes(carga.size(), '\0');
    std::size_t tamanho = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), carga.data(), carga.size(), nullptr,
                          &tamanho, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
        return {};
    bytes.resize(tamanho);
    const Json j = Json::parse(bytes, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return {};
    std::vector<std::string> contas;
    for (const char* campo : {"email", "preferred_username", "upn"}) {
        std::string conta = Texto(j, campo);
        if (!conta.empty() && std::find(contas.begin(), contas.end(), conta) == contas.end()) contas.push_back(std::move(conta));
    }
    return contas;
}

// The endpoint's error as the message says it: code and a short description on one line.
[[noreturn]] void LancaErro(const Json& j, const std::string& origem) {
    const std::string codigo = Texto(j, "error");
    std::string descricao = Texto(j, "error_description");
    for (char& c : descricao)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    if (descricao.size() > 300) descricao = descricao.substr(0, 300) + "...";
    throw ErroOAuth(codigo, origem + " recusou o pedido: " + codigo + (descricao.empty() ? "" : " (" + descricao + ")"));
}

int ValorHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string DecodificaFormulario(std::string_view s) {
    std::string saida;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            saida += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && ValorHex(s[i + 1]) >= 0 && ValorHex(s[i + 2]) >= 0) {
            saida += static_cast<char>(ValorHex(s[i + 1]) * 16 + ValorHex(s[i + 2]));
            i += 2;
        } else {
            saida += s[i];
        }
    }
    return saida;
}

}  // namespace

std::string_view CampoProvedor(ProvedorOAuth p) {
    return p == ProvedorOAuth::Microsoft ? "oauth2-microsoft" : "oauth2-google";
}

std::string_view NomeProvedor(ProvedorOAuth p) { return p == ProvedorOAuth::Microsoft ? "Microsoft 365" : "Google"; }

std::optional<ProvedorOAuth> ProvedorDoCampo(std::string_view campo) {
    const std::string texto = MinusculasAscii(std::string(campo));
    if (texto == CampoProvedor(ProvedorOAuth::Microsoft)) return ProvedorOAuth::Microsoft;
    if (texto == CampoProvedor(ProvedorOAuth::Google)) return ProvedorOAuth::Google;
    if (texto.starts_with("oauth2"))
        throw Error("Forma de acesso desconhecida: '" + std::string(campo) + "' (use oauth2-microsoft ou oauth2-google)");
    return std::nullopt;
}

std::optional<ProvedorOAuth> ProvedorPeloNome(std::string_view nome) {
    const std::string texto = MinusculasAscii(std::string(nome));
    if (texto == "microsoft" || texto == "microsoft365" || texto == CampoProvedor(ProvedorOAuth::Microsoft))
        return ProvedorOAuth::Microsoft;
    if (texto == "google" || texto == "gmail" || texto == CampoProvedor(ProvedorOAuth::Google)) return ProvedorOAuth::Google;
    return std::nullopt;
}

AplicativoOAuth AplicativoDaInstalacao(ProvedorOAuth p, const InstallSettings& instalacao) {
    AplicativoOAuth app;
    app.provedor = p;
    const std::string& erro = p == ProvedorOAuth::Microsoft ? instalacao.oauthMicrosoftErro : instalacao.oauthGoogleErro;
    if (!erro.empty())
        throw Error("O aplicativo " + std::string(p == ProvedorOAuth::Microsoft ? "Microsoft" : "Google") +
                    " da empresa está mal configurado: " + erro);
    if (p == ProvedorOAuth::Microsoft) {
        if (instalacao.oauthMicrosoftClientId.empty())
            throw Error("O aplicativo Microsoft da empresa não está configurado: falta oauth.microsoft.client_id em LMInstall.cfg");
        app.clientId = instalacao.oauthMicrosoftClientId;
        const std::string base =
            SemBarraFinal(instalacao.oauthMicrosoftAuthority) + "/" + instalacao.oauthMicrosoftTenant + "/oauth2/v2.0/";
        app.enderecoDispositivo = base + "devicecode";
        app.enderecoToken = base + "token";
        app.escopo = kEscopoMicrosoft;
        app.servidorImap = "outlook.office365.com";
    } else {
        if (instalacao.oauthGoogleClientId.empty())
            throw Error("O aplicativo Google da empresa não está configurado: falta oauth.google.client_id em LMInstall.cfg");
        if (instalacao.oauthGoogleClientSecret.empty())
            throw Error("O aplicativo Google da empresa não está configurado: falta oauth.google.client_secret em LMInstall.cfg");
        app.clientId = instalacao.oauthGoogleClientId;
        app.clientSecret = instalacao.oauthGoogleClientSecret;
        app.enderecoAutorizacao = instalacao.oauthGoogleAuthUri;
        app.enderecoToken = instalacao.oauthGoogleTokenUri;
        app.escopo = kEscopoGoogle;
        app.servidorImap = "imap.gmail.com";
    }
    return app;
}

ConfiguracaoHttps HttpsDaInstalacao(const InstallSettings& instalacao) {
    ConfiguracaoHttps https;
    https.arquivoCa = instalacao.oauthCaFile;
    https.limite = std::chrono::seconds(instalacao.oauthTimeoutSeg);
    return https;
}

std::string HostDoEndereco(const std::string& url) {
    const std::size_t esquema = url.find("://");
    const std::size_t inicio = esquema == std::string::npos ? 0 : esquema + 3;
    std::string host = url.substr(inicio, url.find_first_of("/?#", inicio) - inicio);
    const std::size_t arroba = host.rfind('@');
    return arroba == std::string::npos ? host : host.substr(arroba + 1);
}

std::string CodificaFormulario(std::string_view texto) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string saida;
    for (char c : texto) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' || b == '~') {
            saida += c;
        } else {
            saida += '%';
            saida += kHex[b >> 4];
            saida += kHex[b & 0x0F];
        }
    }
    return saida;
}

std::string FormularioRenovacao(const AplicativoOAuth& app, const std::string& refreshToken) {
    if (app.clientSecret.empty())
        return Formulario({{"grant_type", "refresh_token"}, {"client_id", app.clientId}, {"refresh_token", refreshToken},
                           {"scope", app.escopo}});
    return Formulario({{"grant_type", "refresh_token"}, {"client_id", app.clientId}, {"client_secret", app.clientSecret},
                       {"refresh_token", refreshToken}});
}

std::string FormularioDispositivo(const AplicativoOAuth& app) {
    return Formulario({{"client_id", app.clientId}, {"scope", EscopoDaEntrada(app)}});
}

std::string FormularioSondagem(const AplicativoOAuth& app, const std::string& deviceCode) {
    return Formulario({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}, {"client_id", app.clientId},
                       {"device_code", deviceCode}});
}

std::string FormularioTrocaCodigo(const AplicativoOAuth& app, const std::string& codigo, const std::string& verificador,
                                  const std::string& redirecionamento) {
    return Formulario({{"grant_type", "authorization_code"}, {"client_id", app.clientId}, {"client_secret", app.clientSecret},
                       {"code", codigo}, {"code_verifier", verificador}, {"redirect_uri", redirecionamento}});
}

std::string EnderecoNavegador(const AplicativoOAuth& app, const std::string& desafio, const std::string& estado,
                              const std::string& redirecionamento, const std::string& login) {
    const std::string separador = app.enderecoAutorizacao.find('?') == std::string::npos ? "?" : "&";
    return app.enderecoAutorizacao + separador +
           Formulario({{"response_type", "code"}, {"client_id", app.clientId}, {"redirect_uri", redirecionamento},
                       {"scope", EscopoDaEntrada(app)}, {"code_challenge", desafio}, {"code_challenge_method", "S256"},
                       {"state", estado}, {"access_type", "offline"}, {"prompt", "consent"}, {"login_hint", login}});
}

RespostaToken LeRespostaToken(const RespostaHttps& resposta, const std::string& origem) {
    const Json j = Objeto(resposta, origem);
    if (j.contains("error")) LancaErro(j, origem);
    RespostaToken t;
    t.accessToken = Texto(j, "access_token");
    t.refreshToken = Texto(j, "refresh_token");
    if (resposta.status != 200 || t.accessToken.empty())
        throw Error("Resposta inválida de " + origem + " (HTTP " + std::to_string(resposta.status) + ", sem access_token)");
    // Without a lifetime the token is taken as good for an hour, the providers' usual one.
    t.validade = Segundos(j, "expires_in").value_or(std::chrono::hours(1));
    t.contaEntrada = ContaDoIdToken(Texto(j, "id_token"));
    return t;
}

CodigoDispositivo LeCodigoDispositivo(const RespostaHttps& resposta, const std::string& origem) {
    const Json j = Objeto(resposta, origem);
    if (j.contains("error")) LancaErro(j, origem);
    CodigoDispositivo c;
    c.deviceCode = Texto(j, "device_code");
    c.userCode = Texto(j, "user_code");
    c.endereco = Texto(j, "verification_uri");
    if (c.endereco.empty()) c.endereco = Texto(j, "verification_url");
    if (resposta.status != 200 || c.deviceCode.empty() || c.userCode.empty() || c.endereco.empty())
        throw Error("Resposta inválida de " + origem + " (HTTP " + std::to_string(resposta.status) + ", sem o código de dispositivo)");
    if (auto i = Segundos(j, "interval"); i && i->count() > 0) c.intervalo = *i;
    if (auto v = Segundos(j, "expires_in"); v && v->count() > 0) c.validade = *v;
    return c;
}

std::string TextoAleatorio() {
    IniciaSodium();
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    return Base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                  sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string DesafioPkce(const std::string& verificador) {
    IniciaSodium();
    std::array<unsigned char, crypto_hash_sha256_BYTES> hash{};
    crypto_hash_sha256(hash.data(), reinterpret_cast<const unsigned char*>(verificador.data()), verificador.size());
    return Base64(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()),
                  sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<RetornoNavegador> LeRetornoNavegador(std::string_view requisicao) {
    const std::size_t fimLinha = requisicao.find("\r\n");
    std::string_view linha = requisicao.substr(0, fimLinha);
    if (!linha.starts_with("GET ")) return std::nullopt;
    linha.remove_prefix(4);
    const std::size_t espaco = linha.find(' ');
    if (espaco == std::string_view::npos) return std::nullopt;
    const std::string_view alvo = linha.substr(0, espaco);
    const std::size_t interrogacao = alvo.find('?');
    if (alvo.substr(0, interrogacao) != "/" || interrogacao == std::string_view::npos) return std::nullopt;
    RetornoNavegador r;
    std::string_view consulta = alvo.substr(interrogacao + 1);
    while (!consulta.empty()) {
        const std::size_t e = consulta.find('&');
        const std::string_view par = consulta.substr(0, e);
        consulta = e == std::string_view::npos ? std::string_view() : consulta.substr(e + 1);
        const std::size_t igual = par.find('=');
        if (igual == std::string_view::npos) continue;
        const std::string nome = DecodificaFormulario(par.substr(0, igual));
        std::string valor = DecodificaFormulario(par.substr(igual + 1));
        if (nome == "code") r.codigo = std::move(valor);
        else if (nome == "error") r.erro = std::move(valor);
        else if (nome == "error_description") r.descricaoErro = std::move(valor);
        else if (nome == "state") r.estado = std::move(valor);
    }
    if (r.codigo.empty() && r.erro.empty()) return std::nullopt;
    return r;
}

std::string RespostaXOAuth2(const std::string& usuario, const std::string& tokenAcesso) {
    return Base64("user=" + usuario + "\x01" "auth=Bearer " + tokenAcesso + "\x01\x01", sodium_base64_VARIANT_ORIGINAL);
}

std::string RespostaOAuthBearer(const std::string& usuario, const std::string& host, int porta, const std::string& tokenAcesso) {
    // RFC 7628: the authorization identity with "," and "=" escaped.
    std::string nome;
    for (char c : usuario) {
        if (c == ',') nome += "=2C";
        else if (c == '=') nome += "=3D";
        else nome += c;
    }
    return Base64("n,a=" + nome + ",\x01" "host=" + host + "\x01" "port=" + std::to_string(porta) + "\x01" "auth=Bearer " +
                      tokenAcesso + "\x01\x01",
                  sodium_base64_VARIANT_ORIGINAL);
}

}  // namespace lumbra
