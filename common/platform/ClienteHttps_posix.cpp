// HTTPS over libcurl (Debian's, over OpenSSL). libcurl verifies the chain and the host name during
// the handshake, before it sends the request.

#include "common/platform/ClienteHttps.h"

#include "common/CertificadoA1.h"
#include "common/TextCodec.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <vector>

namespace lumbra {
namespace {

void IniciaCurl() {
    static std::once_flag uma;
    std::call_once(uma, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw Error("Não foi possível iniciar a biblioteca HTTPS (libcurl)");
    });
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using Lista = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The host of an https address; Error for anything else.
std::string HostHttps(const std::string& url) {
    Url u(curl_url(), curl_url_cleanup);
    if (!u) throw Error("Sem memória para ler o endereço");
    char* esquema = nullptr;
    char* host = nullptr;
    std::string resultado;
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u.get(), CURLUPART_SCHEME, &esquema, 0) == CURLUE_OK &&
        curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && std::string(esquema) == "https")
        resultado = host;
    curl_free(esquema);
    curl_free(host);
    if (resultado.empty()) throw Error("Endereço inválido: '" + url + "' (use um endereço https://)");
    return resultado;
}

struct Recebido {
    std::string corpo;
    std::size_t max = kMaxCorpoHttps;
    bool excedeu = false;
};

size_t Recebe(char* dados, size_t tamanho, size_t n, void* contexto) {
    auto* r = static_cast<Recebido*>(contexto);
    const size_t total = tamanho * n;
    if (r->corpo.size() + total > r->max) {
        r->excedeu = true;
        return 0;  // ends the transfer
    }
    r->corpo.append(dados, total);
    return total;
}

// The system's authorities, the program's own and the installation's file together:
// CURLOPT_CAINFO alone would replace the system's.
std::string AutoridadesCom(CURL* curl, const std::string& arquivoCa, const std::string& autoridadesPem) {
    std::string pem;
    char* padrao = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &padrao) == CURLE_OK && padrao != nullptr) {
        try {
            pem = ReadFileBytes(padrao);
        } catch (const Error&) {
            // No system bundle: the installation's file alone.
        }
    }
    if (!autoridadesPem.empty()) pem += "\n" + autoridadesPem;
    if (arquivoCa.empty()) return pem;
    std::string extra;
    try {
        extra = ReadFileBytes(arquivoCa);
    } catch (const Error& e) {
        throw Error(std::string("Arquivo de autoridades HTTPS: ") + e.what());
    }
    if (extra.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
        throw Error("O arquivo de autoridades " + arquivoCa + " não contém certificados");
    return pem + "\n" + extra;
}

// The company's certificate as the TLS client's identity, set on the connection's context before
// the handshake.
CURLcode UsaCertificadoCliente(CURL*, void* contexto, void* parametro) {
    auto* ctx = static_cast<SSL_CTX*>(contexto);
    const auto* cliente = static_cast<const CertificadoA1*>(parametro);
    if (SSL_CTX_use_certificate(ctx, cliente->Certificado()) != 1 || SSL_CTX_use_PrivateKey(ctx, cliente->Chave()) != 1)
        return CURLE_SSL_CERTPROBLEM;
    if (STACK_OF(X509)* cadeia = cliente->Cadeia()) {
        for (int i = 0; i < sk_X509_num(cadeia); ++i)
            if (SSL_CTX_add1_chain_cert(ctx, sk_X509_value(cadeia, i)) != 1) return CURLE_SSL_CERTPROBLEM;
    }
    return CURLE_OK;
}

// A POST of `corpo`, or a GET when `corpo` is null.
RespostaHttps Pede(const std::string& url, const std::string* corpo, const std::vector<std::string>& cabecalhosTexto,
                   const CertificadoA1* cliente, const ConfiguracaoHttps& config) {
    IniciaCurl();
    const std::string host = HostHttps(url);
    Easy curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw Error("Não foi possível preparar a chamada HTTPS a " + host);

    std::string autoridades;
    if (!config.arquivoCa.empty() || !config.autoridadesPem.empty())
        autoridades = AutoridadesCom(curl.get(), config.arquivoCa, config.autoridadesPem);

    Lista cabecalhos(nullptr, curl_slist_free_all);
    for (const std::string& h : cabecalhosTexto) {
        curl_slist* nova = curl_slist_append(cabecalhos.get(), h.c_str());
        if (!nova) throw Error("Sem memória para a chamada HTTPS a " + host);
        cabecalhos.release();
        cabecalhos.reset(nova);
    }

    Recebido recebido;
    recebido.max = config.maxCorpo;
    char erro[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(config.limite.count()));
    if (corpo != nullptr) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, corpo->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo->size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, cabecalhos.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Lumbra");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Recebe);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &recebido);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, erro);
    if (!autoridades.empty()) {
        curl_blob blob{autoridades.data(), autoridades.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (cliente != nullptr) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, UsaCertificadoCliente);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, const_cast<CertificadoA1*>(cliente));
        // A session resumed from another company's handshake would present that company.
        curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }

    const CURLcode r = curl_easy_perform(c);
    if (recebido.excedeu) throw Error("A resposta de " + host + " é longa demais");
    if (r != CURLE_OK) {
        const std::string detalhe = erro[0] != '\0' ? erro : curl_easy_strerror(r);
        switch (r) {
            case CURLE_OPERATION_TIMEDOUT:
                throw ErroTransporte("Tempo esgotado aguardando " + host);
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CACERT_BADFILE:
                throw ErroTransporte("Certificado do servidor " + host + " recusado: " + detalhe);
            case CURLE_SSL_CERTPROBLEM:
                throw ErroTransporte("O certificado da empresa não pôde ser usado na conexão com " + host + ": " + detalhe);
            default:
                throw ErroTransporte("Falha na comunicação com " + host + ": " + detalhe);
        }
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return {static_cast<int>(status), std::move(recebido.corpo)};
}

}  // namespace

RespostaHttps PostFormulario(const std::string& url, const std::string& corpo, const ConfiguracaoHttps& config) {
    return Pede(url, &corpo, {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"}, nullptr, config);
}

RespostaHttps PostSoap12(const std::string& url, const std::string& acao, const std::string& envelope,
                         const CertificadoA1& cliente, const ConfiguracaoHttps& config) {
    return Pede(url, &envelope, {"Content-Type: application/soap+xml; charset=utf-8; action=\"" + acao + "\""}, &cliente, config);
}

RespostaHttps GetComCertificado(const std::string& url, const CertificadoA1& cliente, const ConfiguracaoHttps& config) {
    return Pede(url, nullptr, {"Accept: application/json"}, &cliente, config);
}

}  // namespace lumbra
