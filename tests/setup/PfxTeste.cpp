#include "setup/PfxTeste.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <stdexcept>

namespace lumbra::test {

namespace {

template <class T, void (*F)(T*)>
struct Libera {
    void operator()(T* p) const { F(p); }
};
using Chave = std::unique_ptr<EVP_PKEY, Libera<EVP_PKEY, EVP_PKEY_free>>;
using Certificado = std::unique_ptr<X509, Libera<X509, X509_free>>;
using Pkcs12 = std::unique_ptr<PKCS12, Libera<PKCS12, PKCS12_free>>;
using Extensao = std::unique_ptr<X509_EXTENSION, Libera<X509_EXTENSION, X509_EXTENSION_free>>;

void Descarrega(OSSL_PROVIDER* p) { OSSL_PROVIDER_unload(p); }
using Provedor = std::unique_ptr<OSSL_PROVIDER, Libera<OSSL_PROVIDER, Descarrega>>;

void Exige(bool ok, const char* passo) {
    if (!ok) throw std::runtime_error(std::string("OpenSSL: ") + passo);
}

void Nome(X509_NAME* nome, const std::string& cn) {
    Exige(X509_NAME_add_entry_by_txt(nome, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("BR"), -1, -1, 0) == 1, "C");
    Exige(X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0) == 1,
          "CN");
}

}  // namespace

std::string CriaPfx(const PedidoPfx& p) {
    // An elliptic-curve key: made at once, where an RSA key would slow every test down.
    Chave chave(EVP_EC_gen("P-256"));
    Exige(chave != nullptr, "key");
    Certificado x(X509_new());
    Exige(X509_set_version(x.get(), 2) == 1, "version");
    Exige(ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1) == 1, "serial");
    Exige(ASN1_TIME_set(X509_getm_notBefore(x.get()), std::chrono::system_clock::to_time_t(p.de)) != nullptr, "notBefore");
    Exige(ASN1_TIME_set(X509_getm_notAfter(x.get()), std::chrono::system_clock::to_time_t(p.ate)) != nullptr, "notAfter");
    Nome(X509_get_subject_name(x.get()), p.titular);
    Nome(X509_get_issuer_name(x.get()), "AC de teste");
    Exige(X509_set_pubkey(x.get(), chave.get()) == 1, "pubkey");
    const std::string nomes = p.cnpj.empty() ? "email:pessoa@teste.example" : "otherName:2.16.76.1.3.3;UTF8:" + p.cnpj;
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
    Extensao san(X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, nomes.c_str()));
    Exige(san != nullptr && X509_add_ext(x.get(), san.get(), -1) == 1, "subjectAltName");
    Exige(X509_sign(x.get(), chave.get(), EVP_sha256()) > 0, "sign");

    int cifraCert = 0, cifraChave = 0;
    // Unloaded when done: a provider left loaded at the end is reported as a leak.
    Provedor legado, padrao;
    if (p.legado) {
        legado.reset(OSSL_PROVIDER_load(nullptr, "legacy"));
        padrao.reset(OSSL_PROVIDER_load(nullptr, "default"));
        Exige(legado && padrao, "legacy provider");
        cifraCert = NID_pbe_WithSHA1And40BitRC2_CBC;
        cifraChave = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
    }
    // The old export's MAC is SHA-1; OpenSSL's own default is SHA-256.
    Pkcs12 pfx(PKCS12_create(p.senha.c_str(), nullptr, chave.get(), x.get(), nullptr, cifraChave, cifraCert, 0, p.legado ? -1 : 0, 0));
    Exige(pfx != nullptr, "PKCS12_create");
    if (p.legado)
        Exige(PKCS12_set_mac(pfx.get(), p.senha.c_str(), -1, nullptr, 0, PKCS12_DEFAULT_ITER, EVP_sha1()) == 1, "mac");
    unsigned char* der = nullptr;
    const int n = i2d_PKCS12(pfx.get(), &der);
    Exige(n > 0, "i2d_PKCS12");
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    return bytes;
}

std::chrono::system_clock::time_point MomentoLocal(int ano, int mes, int dia, int hora, int minuto) {
    std::tm tm{};
    tm.tm_year = ano - 1900;
    tm.tm_mon = mes - 1;
    tm.tm_mday = dia;
    tm.tm_hour = hora;
    tm.tm_min = minuto;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace lumbra::test
