// HTTPS on Windows, two ways.
//
// PostFormulario goes over WinHTTP, Windows' own client: no library to build or ship, and the
// system's proxy settings apply. WinHTTP verifies the certificate against Windows' authorities.
// With further authorities (an installation CA file, the program's own), ValidadorCadeia is the
// judge instead: WinHTTP lets an unknown authority and the name through (its name check does not
// read every form of subject name alike on every system), and ValidadorCadeia checks the whole
// chain, the dates, the purpose and the host name, an IP address included, against Windows'
// authorities plus the further ones. The request is then sent in two steps, the headers (which
// carry no secret) first and the body only once the certificate was accepted.
//
// PostSoap12 presents a company's certificate, and goes over OpenSSL on a Winsock connection
// instead. Schannel (under WinHTTP) signs the handshake inside the system's security process,
// which can reach only a private key persisted in a key container: a PFX imported with
// PKCS12_NO_PERSIST_KEY is refused there, and a persisted import would write the company's key to
// the disk at every request (and leave it behind when the program is killed). OpenSSL uses the key
// where CertificadoA1 holds it, in this process's memory, as on Linux; the old Windows PFX export
// (RC2-40) is read by the legacy provider built into the program's OpenSSL. The server's chain is
// judged by ValidadorCadeia during the handshake, before the company's certificate or any byte of
// the request is sent. WinHTTP's proxy settings do not apply to these calls: the connection is
// direct.

#include "common/platform/ClienteHttps.h"
#include "common/platform/ErroSistema_win.h"

#include "common/CertificadoA1.h"
#include "common/platform/CadeiaCertificados.h"
#include "common/platform/TextoLargo_win.h"

// winsock2.h before windows.h, which would bring the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace lumbra {
namespace {

using Relogio = std::chrono::steady_clock;

struct FechaInternet {
    void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, FechaInternet>;

struct LiberaCertificado {
    void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
using Certificado = std::unique_ptr<const CERT_CONTEXT, LiberaCertificado>;

std::string MensagemSistema(DWORD codigo) { return TextoErroSistema(codigo, GetModuleHandleW(L"winhttp.dll")); }

[[noreturn]] void FalhaTransporte(const std::string& host) {
    const DWORD codigo = GetLastError();
    switch (codigo) {
        case ERROR_WINHTTP_TIMEOUT:
            throw ErroTransporte("Tempo esgotado aguardando " + host);
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
            throw ErroTransporte("Certificado do servidor " + host + " recusado: " + MensagemSistema(codigo));
        default:
            throw ErroTransporte("Falha na comunicação com " + host + ": " + MensagemSistema(codigo));
    }
}

[[noreturn]] void LongaDemais(const std::string& host) { throw Error("A resposta de " + host + " é longa demais"); }

struct Endereco {
    std::wstring hostLargo;  // as WinHttpConnect takes it
    std::string host;        // for messages and the certificate's name (an IPv6 address without brackets)
    INTERNET_PORT porta = INTERNET_DEFAULT_HTTPS_PORT;
    std::wstring caminho;    // path and query
};

Endereco LeEndereco(const std::string& url) {
    const std::wstring largo = Largo(url);
    URL_COMPONENTS partes{};
    partes.dwStructSize = sizeof partes;
    partes.dwHostNameLength = static_cast<DWORD>(-1);
    partes.dwUrlPathLength = static_cast<DWORD>(-1);
    partes.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(largo.c_str(), static_cast<DWORD>(largo.size()), 0, &partes) || partes.nScheme != INTERNET_SCHEME_HTTPS ||
        partes.dwHostNameLength == 0)
        throw Error("Endereço inválido: '" + url + "' (use um endereço https://)");
    Endereco e;
    e.hostLargo.assign(partes.lpszHostName, partes.dwHostNameLength);
    e.host = Estreito(e.hostLargo);
    if (e.host.size() > 2 && e.host.front() == '[' && e.host.back() == ']') e.host = e.host.substr(1, e.host.size() - 2);
    e.porta = partes.nPort;
    e.caminho.assign(partes.lpszUrlPath, partes.dwUrlPathLength);
    e.caminho.append(partes.lpszExtraInfo, partes.dwExtraInfoLength);
    if (e.caminho.empty()) e.caminho = L"/";
    return e;
}

// Read before anything is sent: a CA file that cannot be used fails the call here.
std::unique_ptr<ValidadorCadeia> ValidadorPara(const ConfiguracaoHttps& config) {
    if (config.arquivoCa.empty() && config.autoridadesPem.empty()) return nullptr;
    return std::make_unique<ValidadorCadeia>(config.arquivoCa, config.autoridadesPem);
}

// The server's certificate and the others it sent, its own first.
std::vector<std::string> CadeiaDoServidor(HINTERNET pedido, const std::string& host) {
    PCCERT_CONTEXT bruto = nullptr;
    DWORD tamanho = sizeof bruto;
    if (!WinHttpQueryOption(pedido, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &bruto, &tamanho) || !bruto)
        throw ErroTransporte("O servidor " + host + " não apresentou certificado");
    Certificado servidor(bruto);
    std::vector<std::string> der{std::string(reinterpret_cast<const char*>(servidor->pbCertEncoded), servidor->cbCertEncoded)};
    if (servidor->hCertStore) {
        for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(servidor->hCertStore, nullptr); c;
             c = CertEnumCertificatesInStore(servidor->hCertStore, c)) {
            std::string bytes(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
            if (bytes != der.front()) der.push_back(std::move(bytes));
        }
    }
    return der;
}

// ---- OpenSSL over Winsock (PostSoap12) -------------------------------------------------------

void IniciaWinsock() {
    static std::once_flag uma;
    std::call_once(uma, [] {
        WSADATA dados;
        if (const int r = WSAStartup(MAKEWORD(2, 2), &dados); r != 0)
            throw Error("Não foi possível iniciar a rede do Windows (Winsock): " + TextoErroSistema(static_cast<unsigned long>(r)));
    });
}

class Soquete {
public:
    Soquete() = default;
    explicit Soquete(SOCKET s) : s_(s) {}
    ~Soquete() {
        if (s_ != INVALID_SOCKET) closesocket(s_);
    }
    Soquete(Soquete&& o) noexcept : s_(std::exchange(o.s_, INVALID_SOCKET)) {}
    Soquete& operator=(Soquete&& o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    SOCKET get() const { return s_; }

private:
    SOCKET s_ = INVALID_SOCKET;
};

struct LiberaEnderecos {
    void operator()(ADDRINFOW* a) const { FreeAddrInfoW(a); }
};
struct LiberaCtx {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct LiberaSsl {
    void operator()(SSL* s) const { SSL_free(s); }
};

// What is left of the call's time, for select(); the time-out error once it ran out.
timeval Resta(Relogio::time_point limite, const std::string& host) {
    const auto resta = std::chrono::duration_cast<std::chrono::microseconds>(limite - Relogio::now()).count();
    if (resta <= 0) throw ErroTransporte("Tempo esgotado aguardando " + host);
    return timeval{static_cast<long>(resta / 1000000), static_cast<long>(resta % 1000000)};
}

// Waits until the socket can be read (or written), within the call's time.
void Aguarda(SOCKET s, bool escrita, Relogio::time_point limite, const std::string& host) {
    for (;;) {
        timeval t = Resta(limite, host);
        fd_set conjunto, erros;
        FD_ZERO(&conjunto);
        FD_ZERO(&erros);
        FD_SET(s, &conjunto);
        FD_SET(s, &erros);
        const int r = select(0, escrita ? nullptr : &conjunto, escrita ? &conjunto : nullptr, &erros, &t);
        if (r > 0) return;
        if (r == SOCKET_ERROR)
            throw ErroTransporte("Falha na comunicação com " + host + ": " + TextoErroSistema(static_cast<unsigned long>(WSAGetLastError())));
    }
}

// A TCP connection to the first address of the host that answers, in non-blocking mode.
Soquete Conecta(const Endereco& e, Relogio::time_point limite) {
    ADDRINFOW dica{};
    dica.ai_family = AF_UNSPEC;
    dica.ai_socktype = SOCK_STREAM;
    dica.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* bruto = nullptr;
    const std::wstring porta = std::to_wstring(e.porta);
    if (const int r = GetAddrInfoW(Largo(e.host).c_str(), porta.c_str(), &dica, &bruto); r != 0)
        throw ErroTransporte("Falha na comunicação com " + e.host + ": " + TextoErroSistema(static_cast<unsigned long>(r)));
    std::unique_ptr<ADDRINFOW, LiberaEnderecos> enderecos(bruto);
    int ultimoErro = 0;
    for (const ADDRINFOW* a = enderecos.get(); a; a = a->ai_next) {
        Soquete s(socket(a->ai_family, a->ai_socktype, a->ai_protocol));
        if (s.get() == INVALID_SOCKET) {
            ultimoErro = WSAGetLastError();
            continue;
        }
        u_long naoBloqueia = 1;
        ioctlsocket(s.get(), FIONBIO, &naoBloqueia);
        if (connect(s.get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) return s;
        ultimoErro = WSAGetLastError();
        if (ultimoErro != WSAEWOULDBLOCK) continue;
        Aguarda(s.get(), true, limite, e.host);
        int erro = 0;
        int tamanho = sizeof erro;
        getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&erro), &tamanho);
        if (erro == 0) return s;
        ultimoErro = erro;
    }
    throw ErroTransporte("Falha na comunicação com " + e.host + ": " + TextoErroSistema(static_cast<unsigned long>(ultimoErro)));
}

// ValidadorCadeia in OpenSSL's place, during the handshake: the chain as the server sent it.
struct Verificacao {
    const ValidadorCadeia* validador;
    std::string host;
    std::optional<ResultadoCadeia> recusa;
};

int VerificaServidor(X509_STORE_CTX* ctx, void* arg) {
    auto* v = static_cast<Verificacao*>(arg);
    std::vector<std::string> der;
    STACK_OF(X509)* enviados = X509_STORE_CTX_get0_untrusted(ctx);
    X509* servidor = X509_STORE_CTX_get0_cert(ctx);
    auto adiciona = [&der](X509* x) {
        unsigned char* bytes = nullptr;
        const int n = i2d_X509(x, &bytes);
        if (n <= 0) return;
        std::string b(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(n));
        OPENSSL_free(bytes);
        if (std::find(der.begin(), der.end(), b) == der.end()) der.push_back(std::move(b));
    };
    if (servidor) adiciona(servidor);
    for (int i = 0; enviados && i < sk_X509_num(enviados); ++i) adiciona(sk_X509_value(enviados, i));
    const ResultadoCadeia r = v->validador->Verifica(der, v->host);
    if (r.tipo == ResultadoCadeia::Aceita) return 1;
    v->recusa = r;
    X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

// The alerts a server sends when it does not take the client's certificate.
bool RecusaDoCertificado(unsigned long erro) {
    if (ERR_GET_LIB(erro) != ERR_LIB_SSL) return false;
    switch (ERR_GET_REASON(erro)) {
        case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
        case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
        case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
        case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
            return true;
        default:
            return false;
    }
}

// One TLS connection with the company's certificate; every failure as ErroTransporte.
class ConexaoTls {
public:
    ConexaoTls(const Endereco& e, const CertificadoA1& cliente, const ValidadorCadeia& validador, Relogio::time_point limite)
        : host_(e.host), limite_(limite), verificacao_{&validador, e.host, std::nullopt} {
        soquete_ = Conecta(e, limite);
        ctx_.reset(SSL_CTX_new(TLS_client_method()));
        if (!ctx_) Falha(0);
        SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
        SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_cert_verify_callback(ctx_.get(), VerificaServidor, &verificacao_);
        if (SSL_CTX_use_certificate(ctx_.get(), cliente.Certificado()) != 1 || SSL_CTX_use_PrivateKey(ctx_.get(), cliente.Chave()) != 1)
            FalhaCertificado();
        if (STACK_OF(X509)* cadeia = cliente.Cadeia()) {
            for (int i = 0; i < sk_X509_num(cadeia); ++i)
                if (SSL_CTX_add1_chain_cert(ctx_.get(), sk_X509_value(cadeia, i)) != 1) FalhaCertificado();
        }
        ssl_.reset(SSL_new(ctx_.get()));
        if (!ssl_ || SSL_set_fd(ssl_.get(), static_cast<int>(soquete_.get())) != 1) Falha(0);
        // The name the server is asked for; an address is never sent as one.
        in6_addr ip6;
        in_addr ip4;
        if (inet_pton(AF_INET, host_.c_str(), &ip4) != 1 && inet_pton(AF_INET6, host_.c_str(), &ip6) != 1)
            SSL_set_tlsext_host_name(ssl_.get(), host_.c_str());
        ERR_clear_error();
        for (;;) {
            const int r = SSL_connect(ssl_.get());
            if (r == 1) break;
            Espera(r);
        }
        conectado_ = true;
    }

    void Envia(std::string_view dados) {
        while (!dados.empty()) {
            ERR_clear_error();
            const int r = SSL_write(ssl_.get(), dados.data(), static_cast<int>(std::min<std::size_t>(dados.size(), 1 << 20)));
            if (r > 0) {
                dados.remove_prefix(static_cast<std::size_t>(r));
                continue;
            }
            Espera(r);
        }
    }

    // Some bytes into `destino`; false at the end of the stream, whether the server closed it
    // properly (FimLimpo) or just dropped the connection.
    bool Recebe(std::string& destino) {
        char bloco[16384];
        for (;;) {
            ERR_clear_error();
            const int r = SSL_read(ssl_.get(), bloco, sizeof bloco);
            if (r > 0) {
                recebeu_ = true;
                destino.append(bloco, static_cast<std::size_t>(r));
                return true;
            }
            const int erro = SSL_get_error(ssl_.get(), r);
            if (erro == SSL_ERROR_ZERO_RETURN) {
                fimLimpo_ = true;
                return false;
            }
            if (erro == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                ERR_clear_error();
                return false;
            }
            Espera(r);
        }
    }

    bool FimLimpo() const { return fimLimpo_; }

    // A server that does not take the client's certificate under TLS 1.3 tells it only after the
    // handshake, and some just close: the likely reason when nothing at all came back.
    std::string Dica() const { return recebeu_ ? "" : "; o servidor pode ter recusado o certificado digital da empresa"; }

private:
    // Waits for the socket when OpenSSL asks to; any other outcome is the call's failure.
    void Espera(int resultado) {
        const int erro = SSL_get_error(ssl_.get(), resultado);
        if (erro == SSL_ERROR_WANT_READ) return Aguarda(soquete_.get(), false, limite_, host_);
        if (erro == SSL_ERROR_WANT_WRITE) return Aguarda(soquete_.get(), true, limite_, host_);
        Falha(erro);
    }

    [[noreturn]] void Falha(int erroSsl) {
        const unsigned long erro = ERR_peek_last_error();
        const int sistema = WSAGetLastError();
        char texto[256] = "";
        if (erro) ERR_error_string_n(erro, texto, sizeof texto);
        const char* razao = erro ? ERR_reason_error_string(erro) : nullptr;
        ERR_clear_error();
        if (verificacao_.recusa) {
            const std::string& motivo = verificacao_.recusa->motivo;
            throw ErroTransporte("Certificado do servidor " + host_ + " recusado" + (motivo.empty() ? "" : ": " + motivo));
        }
        if (RecusaDoCertificado(erro))
            throw ErroTransporte("O servidor " + host_ + " recusou o certificado digital da empresa (" + (razao ? razao : texto) + ")");
        if (erroSsl == SSL_ERROR_SYSCALL || (erro && ERR_GET_REASON(erro) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
            const std::string causa = !erro && sistema != 0 ? TextoErroSistema(static_cast<unsigned long>(sistema))
                                                            : std::string("a conexão foi encerrada");
            throw ErroTransporte("Falha na comunicação com " + host_ + ": " + causa + (conectado_ ? Dica() : ""));
        }
        throw ErroTransporte("Falha na comunicação com " + host_ + ": " + (razao ? razao : texto[0] ? texto : "erro de TLS"));
    }

    [[noreturn]] void FalhaCertificado() {
        ERR_clear_error();
        throw ErroTransporte("O certificado da empresa não pôde ser usado na conexão com " + host_);
    }

    std::string host_;
    Relogio::time_point limite_;
    Verificacao verificacao_;
    bool conectado_ = false;
    bool recebeu_ = false;
    bool fimLimpo_ = false;
    Soquete soquete_;
    std::unique_ptr<SSL_CTX, LiberaCtx> ctx_;
    std::unique_ptr<SSL, LiberaSsl> ssl_;
};

// The answer of an HTTP/1.1 server to one request on a connection it closes after: the status
// line, the headers, and a body by Content-Length, by chunks or up to the end of the stream.
class LeitorResposta {
public:
    LeitorResposta(ConexaoTls& conexao, const std::string& host, std::size_t maxCorpo)
        : c_(conexao), host_(host), max_(maxCorpo) {}

    RespostaHttps Le() {
        const std::size_t fimCabecalho = Cabecalho();
        RespostaHttps r;
        r.status = Status(std::string_view(buffer_).substr(0, buffer_.find("\r\n")));
        const std::string campos = Minusculas(buffer_.substr(0, fimCabecalho));
        buffer_.erase(0, fimCabecalho + 4);
        if (Tem(campos, "transfer-encoding", "chunked")) {
            r.corpo = Pedacos();
        } else if (const std::optional<std::size_t> n = Tamanho(campos)) {
            if (*n > max_) LongaDemais(host_);
            while (buffer_.size() < *n) {
                if (!c_.Recebe(buffer_)) Truncada();
            }
            buffer_.resize(*n);
            r.corpo = std::move(buffer_);
        } else {
            // Only a proper close tells the whole body came when nothing gave its length.
            while (c_.Recebe(buffer_)) {
                if (buffer_.size() > max_) LongaDemais(host_);
            }
            if (!c_.FimLimpo()) Truncada();
            r.corpo = std::move(buffer_);
        }
        return r;
    }

private:
    static constexpr std::size_t kMaxCabecalho = 64 * 1024;

    [[noreturn]] void Truncada() const { throw ErroTransporte("A resposta de " + host_ + " chegou incompleta"); }
    [[noreturn]] void Invalida() const { throw ErroTransporte("A resposta de " + host_ + " não é HTTP válido"); }

    // Reads up to the blank line after the headers (an interim 1xx answer is skipped); where it is.
    std::size_t Cabecalho() {
        for (;;) {
            std::size_t fim;
            while ((fim = buffer_.find("\r\n\r\n")) == std::string::npos) {
                if (buffer_.size() > kMaxCabecalho) Invalida();
                if (c_.Recebe(buffer_)) continue;
                if (!buffer_.empty()) Truncada();
                throw ErroTransporte("O servidor " + host_ + " encerrou a conexão sem responder" + c_.Dica());
            }
            if (buffer_.compare(0, 10, "HTTP/1.1 1") != 0 && buffer_.compare(0, 10, "HTTP/1.0 1") != 0) return fim;
            buffer_.erase(0, fim + 4);
        }
    }

    int Status(std::string_view linha) const {
        // "HTTP/1.1 200 OK"
        if (linha.size() < 12 || linha.substr(0, 7) != "HTTP/1." || linha[8] != ' ') Invalida();
        int status = 0;
        for (char ch : linha.substr(9, 3)) {
            if (ch < '0' || ch > '9') Invalida();
            status = status * 10 + (ch - '0');
        }
        return status;
    }

    static std::string Minusculas(std::string s) {
        for (char& ch : s) ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
        return s;
    }

    // The value of the header `nome` in the lower-case header text, trimmed; nothing when absent.
    static std::optional<std::string> Valor(const std::string& campos, const std::string& nome) {
        const std::string procura = "\r\n" + nome + ":";
        const std::size_t i = campos.find(procura);
        if (i == std::string::npos) return std::nullopt;
        std::size_t inicio = i + procura.size();
        std::size_t fim = campos.find("\r\n", inicio);
        if (fim == std::string::npos) fim = campos.size();
        while (inicio < fim && (campos[inicio] == ' ' || campos[inicio] == '\t')) ++inicio;
        while (fim > inicio && (campos[fim - 1] == ' ' || campos[fim - 1] == '\t')) --fim;
        return campos.substr(inicio, fim - inicio);
    }

    static bool Tem(const std::string& campos, const std::string& nome, const std::string& valor) {
        const auto v = Valor(campos, nome);
        return v && v->find(valor) != std::string::npos;
    }

    std::optional<std::size_t> Tamanho(const std::string& campos) const {
        const auto v = Valor(campos, "content-length");
        if (!v) return std::nullopt;
        if (v->empty() || v->size() > 18 || v->find_first_not_of("0123456789") != std::string::npos) Invalida();
        return static_cast<std::size_t>(std::strtoull(v->c_str(), nullptr, 10));
    }

    // A line of the chunked body (a size), the buffer then holding what follows it.
    std::string Linha() {
        std::size_t fim;
        while ((fim = buffer_.find("\r\n")) == std::string::npos) {
            if (buffer_.size() > 4096) Invalida();
            if (!c_.Recebe(buffer_)) Truncada();
        }
        std::string linha = buffer_.substr(0, fim);
        buffer_.erase(0, fim + 2);
        return linha;
    }

    std::string Pedacos() {
        std::string corpo;
        for (;;) {
            const std::string linha = Linha();
            const std::string digitos = linha.substr(0, linha.find(';'));
            if (digitos.empty() || digitos.size() > 15 || digitos.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) Invalida();
            const std::size_t n = static_cast<std::size_t>(std::strtoull(digitos.c_str(), nullptr, 16));
            if (n == 0) return corpo;  // trailers, if any, are left unread: the connection ends here
            if (corpo.size() + n > max_) LongaDemais(host_);
            while (buffer_.size() < n + 2) {
                if (!c_.Recebe(buffer_)) Truncada();
            }
            if (buffer_.compare(n, 2, "\r\n") != 0) Invalida();
            corpo.append(buffer_, 0, n);
            buffer_.erase(0, n + 2);
        }
    }

    ConexaoTls& c_;
    const std::string& host_;
    std::size_t max_;
    std::string buffer_;
};

}  // namespace

RespostaHttps PostFormulario(const std::string& url, const std::string& corpo, const ConfiguracaoHttps& config) {
    const Endereco e = LeEndereco(url);
    const std::string& host = e.host;
    const std::unique_ptr<ValidadorCadeia> validador = ValidadorPara(config);

    Internet sessao(WinHttpOpen(L"Lumbra", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!sessao) FalhaTransporte(host);
    const int limite = static_cast<int>(config.limite.count());
    WinHttpSetTimeouts(sessao.get(), limite, limite, limite, limite);
    Internet conexao(WinHttpConnect(sessao.get(), e.hostLargo.c_str(), e.porta, 0));
    if (!conexao) FalhaTransporte(host);
    Internet pedido(WinHttpOpenRequest(conexao.get(), L"POST", e.caminho.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!pedido) FalhaTransporte(host);
    DWORD politica = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(pedido.get(), WINHTTP_OPTION_REDIRECT_POLICY, &politica, sizeof politica);
    if (validador) {
        DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
        if (!WinHttpSetOption(pedido.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags)) FalhaTransporte(host);
    }

    const wchar_t* cabecalhos = L"Content-Type: application/x-www-form-urlencoded\r\nAccept: application/json\r\n";
    const auto inicio = Relogio::now();
    if (!WinHttpSendRequest(pedido.get(), cabecalhos, static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0,
                            static_cast<DWORD>(corpo.size()), 0))
        FalhaTransporte(host);
    if (validador) {
        const ResultadoCadeia r = validador->Verifica(CadeiaDoServidor(pedido.get(), host), host);
        if (r.tipo != ResultadoCadeia::Aceita)
            throw ErroTransporte("Certificado do servidor " + host + " recusado" + (r.motivo.empty() ? "" : ": " + r.motivo));
    }
    DWORD escritos = 0;
    if (!corpo.empty() && !WinHttpWriteData(pedido.get(), corpo.data(), static_cast<DWORD>(corpo.size()), &escritos))
        FalhaTransporte(host);
    if (!WinHttpReceiveResponse(pedido.get(), nullptr)) FalhaTransporte(host);

    DWORD status = 0, tamanho = sizeof status;
    if (!WinHttpQueryHeaders(pedido.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &tamanho, WINHTTP_NO_HEADER_INDEX))
        FalhaTransporte(host);

    RespostaHttps resposta;
    resposta.status = static_cast<int>(status);
    char bloco[8192];
    for (;;) {
        // Each read has its own time-out; a server that drips its answer is held to the whole call's.
        if (Relogio::now() - inicio > config.limite) throw ErroTransporte("Tempo esgotado aguardando " + host);
        DWORD lidos = 0;
        if (!WinHttpReadData(pedido.get(), bloco, sizeof bloco, &lidos)) FalhaTransporte(host);
        if (lidos == 0) break;
        if (resposta.corpo.size() + lidos > config.maxCorpo) LongaDemais(host);
        resposta.corpo.append(bloco, lidos);
    }
    return resposta;
}

namespace {

// One request with the company's certificate over OpenSSL on Winsock; the answer whatever its status.
RespostaHttps PedeComCertificado(const std::string& url, const std::string& metodo, const std::string& cabecalhos,
                                 const std::string* corpo, const CertificadoA1& cliente, const ConfiguracaoHttps& config) {
    const Endereco e = LeEndereco(url);
    // The system's authorities always count; the further ones when given.
    ValidadorCadeia validador(config.arquivoCa, config.autoridadesPem);
    IniciaWinsock();
    const Relogio::time_point limite = Relogio::now() + config.limite;

    ConexaoTls conexao(e, cliente, validador, limite);
    std::string hostCabecalho = e.host.find(':') != std::string::npos ? "[" + e.host + "]" : e.host;
    if (e.porta != INTERNET_DEFAULT_HTTPS_PORT) hostCabecalho += ":" + std::to_string(e.porta);
    std::string pedido = metodo + " " + Estreito(e.caminho) + " HTTP/1.1\r\nHost: " + hostCabecalho + "\r\nUser-Agent: Lumbra\r\n" +
                         cabecalhos;
    if (corpo) pedido += "Content-Length: " + std::to_string(corpo->size()) + "\r\n";
    pedido += "Connection: close\r\n\r\n";
    if (corpo) pedido += *corpo;
    conexao.Envia(pedido);
    return LeitorResposta(conexao, e.host, config.maxCorpo).Le();
}

}  // namespace

RespostaHttps PostSoap12(const std::string& url, const std::string& acao, const std::string& envelope, const CertificadoA1& cliente,
                         const ConfiguracaoHttps& config) {
    return PedeComCertificado(url, "POST", "Content-Type: application/soap+xml; charset=utf-8; action=\"" + acao + "\"\r\n", &envelope,
                              cliente, config);
}

RespostaHttps GetComCertificado(const std::string& url, const CertificadoA1& cliente, const ConfiguracaoHttps& config) {
    return PedeComCertificado(url, "GET", "Accept: application/json\r\n", nullptr, cliente, config);
}

}  // namespace lumbra
