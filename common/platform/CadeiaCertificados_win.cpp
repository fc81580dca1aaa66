#include "common/platform/CadeiaCertificados.h"

#include "common/Error.h"

#include <windows.h>
#include <wincrypt.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace lumbra {

namespace {

struct LiberaStore {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct LiberaX509 {
    void operator()(X509* c) const { X509_free(c); }
};
struct LiberaPilha {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct LiberaContexto {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct FechaRepositorio {
    void operator()(HCERTSTORE h) const { CertCloseStore(h, 0); }
};
using Store = std::unique_ptr<X509_STORE, LiberaStore>;
using X509Ptr = std::unique_ptr<X509, LiberaX509>;
using Pilha = std::unique_ptr<STACK_OF(X509), LiberaPilha>;
using Contexto = std::unique_ptr<X509_STORE_CTX, LiberaContexto>;
using Repositorio = std::unique_ptr<void, FechaRepositorio>;

X509Ptr LeDer(const std::string& bytes) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
}

// The authorities that Windows itself trusts (the machine's and the user's "ROOT" store).
void AdicionaRaizesDoSistema(X509_STORE* store) {
    Repositorio raizes(CertOpenSystemStoreW(0, L"ROOT"));
    if (!raizes) return;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(raizes.get(), nullptr); c;
         c = CertEnumCertificatesInStore(raizes.get(), c)) {
        const unsigned char* p = c->pbCertEncoded;
        X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(c->cbCertEncoded)));
        if (x) X509_STORE_add_cert(store, x.get());
    }
    ERR_clear_error();  // duplicates between the stores are not errors
}

// The certificates of a PEM text; how many.
int AdicionaPem(X509_STORE* store, const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    int n = 0;
    while (bio) {
        X509Ptr x(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!x) break;
        if (X509_STORE_add_cert(store, x.get()) == 1) ++n;
    }
    ERR_clear_error();  // the end of the text, or a duplicate of a system authority
    return n;
}

std::string Motivo(int erro) {
    switch (erro) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return "emitido por uma autoridade certificadora não reconhecida";
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "emitido para outro nome de servidor";
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return "vencido";
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "ainda não está em vigor";
        case X509_V_ERR_CERT_REVOKED:
            return "revogado";
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
            return "assinatura inválida";
        case X509_V_ERR_EE_KEY_TOO_SMALL:
        case X509_V_ERR_CA_KEY_TOO_SMALL:
        case X509_V_ERR_CA_MD_TOO_WEAK:
            return "assinado com algoritmo inseguro";
        case X509_V_ERR_INVALID_CA:
            return "emitido por um certificado que não é de autoridade certificadora";
        case X509_V_ERR_INVALID_PURPOSE:
            return "não é um certificado de servidor";
        default: {
            char codigo[16];
            std::snprintf(codigo, sizeof codigo, "%d", erro);
            return std::string("não verificado (código ") + codigo + ": " + X509_verify_cert_error_string(erro) + ")";
        }
    }
}

}  // namespace

struct ValidadorCadeia::Impl {
    Store store;
};

ValidadorCadeia::ValidadorCadeia(const std::string& arquivoCa, const std::string& autoridadesPem)
    : impl_(std::make_unique<Impl>()) {
    impl_->store.reset(X509_STORE_new());
    if (!impl_->store) throw Error("Não foi possível preparar a verificação de certificados");
    // A machine without the authority in its store can still trust the CA file.
    AdicionaRaizesDoSistema(impl_->store.get());
    if (!arquivoCa.empty()) {
        // OpenSSL opens UTF-8 names through the wide-character API on Windows.
        if (X509_STORE_load_file(impl_->store.get(), arquivoCa.c_str()) != 1) {
            unsigned long erro = ERR_get_error();
            ERR_clear_error();
            char texto[256] = "nenhum certificado";
            if (erro) ERR_error_string_n(erro, texto, sizeof texto);
            throw Error("O arquivo de certificados " + arquivoCa + " (imap.ca) não pôde ser lido: " + texto);
        }
    }
    if (!autoridadesPem.empty() && AdicionaPem(impl_->store.get(), autoridadesPem) == 0)
        throw Error("As autoridades certificadoras do programa não puderam ser lidas");
}

ValidadorCadeia::~ValidadorCadeia() = default;

ResultadoCadeia ValidadorCadeia::Verifica(const std::vector<std::string>& der, const std::string& host) const {
    if (der.empty()) return {ResultadoCadeia::Ilegivel, ""};
    X509Ptr servidor = LeDer(der.front());
    Pilha intermediarios(sk_X509_new_null());
    if (!servidor) return {ResultadoCadeia::Ilegivel, ""};
    if (!intermediarios) return {ResultadoCadeia::Falhou, "sem memória"};
    for (std::size_t i = 1; i < der.size(); ++i) {
        X509Ptr c = LeDer(der[i]);
        if (!c) return {ResultadoCadeia::Ilegivel, ""};
        if (sk_X509_push(intermediarios.get(), c.get()) <= 0) return {ResultadoCadeia::Falhou, "sem memória"};
        c.release();
    }
    Contexto ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), impl_->store.get(), servidor.get(), intermediarios.get()) != 1)
        return {ResultadoCadeia::Falhou, "sem memória"};
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    // A numeric address is checked against the certificate's IP entries, a name against its DNS ones.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
        ERR_clear_error();
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    }
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
    int ok = X509_verify_cert(ctx.get());
    int erro = X509_STORE_CTX_get_error(ctx.get());
    ERR_clear_error();
    if (ok == 1) return {};
    if (ok < 0) return {ResultadoCadeia::Falhou, X509_verify_cert_error_string(erro)};
    return {ResultadoCadeia::Recusada, Motivo(erro)};
}

}  // namespace lumbra
