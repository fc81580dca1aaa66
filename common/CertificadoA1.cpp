#include "common/CertificadoA1.h"

#include "common/Rotinas.h"
#include "common/platform/HoraLocal.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace lumbra {
namespace {

// The old Windows export needs the legacy algorithms; loading a provider by name replaces the
// implicit default one, so both are loaded. Without the legacy module a modern PFX still reads.
// They are unloaded when the program ends: OpenSSL's own clean-up leaves the legacy provider's
// memory behind, which the sanitised builds report as a leak.
class Provedores {
public:
    Provedores() : legado_(OSSL_PROVIDER_load(nullptr, "legacy")), padrao_(OSSL_PROVIDER_load(nullptr, "default")) {
        ERR_clear_error();
    }
    ~Provedores() {
        if (padrao_) OSSL_PROVIDER_unload(padrao_);
        if (legado_) OSSL_PROVIDER_unload(legado_);
    }
    Provedores(const Provedores&) = delete;
    Provedores& operator=(const Provedores&) = delete;

private:
    OSSL_PROVIDER* legado_;
    OSSL_PROVIDER* padrao_;
};

void CarregaProvedores() { static const Provedores provedores; }

struct LiberaPkcs12 {
    void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct LiberaBio {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct LiberaNomes {
    void operator()(GENERAL_NAMES* n) const { GENERAL_NAMES_free(n); }
};

std::string TextoAsn1(const ASN1_STRING* s) {
    if (s == nullptr) return {};
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, s);
    if (n < 0) return {};
    std::string texto(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
    return texto;
}

std::string NomeComum(const X509_NAME* nome) {
    const int i = X509_NAME_get_index_by_NID(nome, NID_commonName, -1);
    if (i < 0) return {};
    return TextoAsn1(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(nome, i)));
}

// The bytes of an other-name's value, whatever string type the authority chose.
std::string ValorOutroNome(const ASN1_TYPE* valor) {
    if (valor == nullptr) return {};
    switch (valor->type) {
        case V_ASN1_OCTET_STRING:
        case V_ASN1_UTF8STRING:
        case V_ASN1_PRINTABLESTRING:
        case V_ASN1_IA5STRING:
        case V_ASN1_VISIBLESTRING:
        case V_ASN1_T61STRING: {
            const ASN1_STRING* s = valor->value.asn1_string;
            return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), static_cast<std::size_t>(ASN1_STRING_length(s)));
        }
        default:
            return {};
    }
}

std::string CnpjDoCertificado(X509* x509, const std::string& titular) {
    std::unique_ptr<GENERAL_NAMES, LiberaNomes> nomes(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x509, NID_subject_alt_name, nullptr, nullptr)));
    if (nomes) {
        const int oidCnpj = OBJ_txt2nid("2.16.76.1.3.3");
        ASN1_OBJECT* alvo = OBJ_txt2obj("2.16.76.1.3.3", 1);
        for (int i = 0; i < sk_GENERAL_NAME_num(nomes.get()); ++i) {
            const GENERAL_NAME* g = sk_GENERAL_NAME_value(nomes.get(), i);
            if (g->type != GEN_OTHERNAME) continue;
            const bool eCnpj = oidCnpj != NID_undef ? OBJ_obj2nid(g->d.otherName->type_id) == oidCnpj
                                                    : alvo != nullptr && OBJ_cmp(g->d.otherName->type_id, alvo) == 0;
            if (!eCnpj) continue;
            const std::string cnpj = SoNumeros(ValorOutroNome(g->d.otherName->value));
            if (cnpj.size() == 14) {
                ASN1_OBJECT_free(alvo);
                return cnpj;
            }
        }
        ASN1_OBJECT_free(alvo);
    }
    const auto doisPontos = titular.rfind(':');
    if (doisPontos != std::string::npos) {
        const std::string resto = titular.substr(doisPontos + 1);
        if (resto.size() == 14 && SoNumeros(resto) == resto) return resto;
    }
    return {};
}

std::chrono::system_clock::time_point Instante(const ASN1_TIME* t) {
    std::tm tm{};
    if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return {};
    // ASN1_TIME_to_tm gives UTC; timegm is not portable to mingw, so count the days.
    const int y = tm.tm_year + 1900 - (tm.tm_mon < 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned m = static_cast<unsigned>(tm.tm_mon + 1);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<unsigned>(tm.tm_mday) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long long dias = static_cast<long long>(era) * 146097 + static_cast<long long>(doe) - 719468;
    const long long segundos = dias * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    return std::chrono::system_clock::time_point(std::chrono::seconds(segundos));
}

}  // namespace

struct CertificadoA1::Impl {
    X509* x509 = nullptr;
    EVP_PKEY* chave = nullptr;
    STACK_OF(X509)* cadeia = nullptr;
    ~Impl() {
        X509_free(x509);
        EVP_PKEY_free(chave);
        sk_X509_pop_free(cadeia, X509_free);
    }
};

CertificadoA1::CertificadoA1(std::string_view pfx, const std::string& senha) : impl_(std::make_unique<Impl>()) {
    CarregaProvedores();
    ERR_clear_error();
    std::unique_ptr<BIO, LiberaBio> bio(BIO_new_mem_buf(pfx.data(), static_cast<int>(pfx.size())));
    std::unique_ptr<PKCS12, LiberaPkcs12> p12(bio ? d2i_PKCS12_bio(bio.get(), nullptr) : nullptr);
    if (!p12) {
        ERR_clear_error();
        throw ErroCertificado("O arquivo não é um certificado digital A1 (PFX ou P12)");
    }
    if (PKCS12_mac_present(p12.get()) && PKCS12_verify_mac(p12.get(), senha.c_str(), static_cast<int>(senha.size())) != 1) {
        ERR_clear_error();
        throw ErroCertificado("Senha do certificado incorreta");
    }
    if (PKCS12_parse(p12.get(), senha.c_str(), &impl_->chave, &impl_->x509, &impl_->cadeia) != 1) {
        const unsigned long erro = ERR_peek_last_error();
        ERR_clear_error();
        if (ERR_GET_REASON(erro) == ERR_R_UNSUPPORTED || ERR_GET_LIB(erro) == ERR_LIB_EVP)
            throw ErroCertificado("O certificado usa uma cifra antiga que não pôde ser aberta (provedor \"legacy\" do OpenSSL ausente)");
        throw ErroCertificado("O certificado não pôde ser aberto com esta senha");
    }
    if (impl_->x509 == nullptr || impl_->chave == nullptr)
        throw ErroCertificado("O arquivo não contém o certificado com a sua chave privada");
    if (X509_check_private_key(impl_->x509, impl_->chave) != 1) {
        ERR_clear_error();
        throw ErroCertificado("A chave privada do arquivo não corresponde ao certificado");
    }
    dados_.titular = NomeComum(X509_get_subject_name(impl_->x509));
    dados_.emissor = NomeComum(X509_get_issuer_name(impl_->x509));
    dados_.cnpj = CnpjDoCertificado(impl_->x509, dados_.titular);
    dados_.validoDe = Instante(X509_get0_notBefore(impl_->x509));
    dados_.validoAte = Instante(X509_get0_notAfter(impl_->x509));
}

CertificadoA1::~CertificadoA1() = default;

x509_st* CertificadoA1::Certificado() const { return impl_->x509; }
evp_pkey_st* CertificadoA1::Chave() const { return impl_->chave; }
stack_st_X509* CertificadoA1::Cadeia() const { return impl_->cadeia; }

bool MesmaRaizCnpj(std::string_view a, std::string_view b) {
    return a.size() == 14 && b.size() == 14 && a.substr(0, 8) == b.substr(0, 8);
}

long DiasDeValidade(const DadosCertificado& dados, std::chrono::system_clock::time_point agora) {
    const auto resta = std::chrono::duration_cast<std::chrono::seconds>(dados.validoAte - agora).count();
    return static_cast<long>(resta >= 0 ? resta / 86400 : -((-resta + 86399) / 86400));
}

std::string DataCurta(std::chrono::system_clock::time_point t) {
    const auto tm = HoraLocal(t);
    if (!tm) return "?";
    char texto[48];
    std::snprintf(texto, sizeof texto, "%02d/%02d/%04d", tm->tm_mday, tm->tm_mon + 1, tm->tm_year + 1900);
    return texto;
}

}  // namespace lumbra
