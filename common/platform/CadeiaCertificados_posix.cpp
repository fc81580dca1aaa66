#include "common/platform/CadeiaCertificados.h"

#include "common/Error.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <cstdio>
#include <type_traits>
#include <utility>

namespace lumbra {

namespace {

struct LiberaTrustList {
    void operator()(gnutls_x509_trust_list_t list) const { gnutls_x509_trust_list_deinit(list, 1); }
};
struct LiberaCertificado {
    void operator()(gnutls_x509_crt_t crt) const { gnutls_x509_crt_deinit(crt); }
};
using TrustList = std::unique_ptr<std::remove_pointer_t<gnutls_x509_trust_list_t>, LiberaTrustList>;
using Certificado = std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, LiberaCertificado>;

std::string Motivos(unsigned status) {
    static const std::pair<unsigned, const char*> kMotivos[] = {
        {GNUTLS_CERT_SIGNER_NOT_FOUND, "emitido por uma autoridade certificadora não reconhecida"},
        {GNUTLS_CERT_UNEXPECTED_OWNER, "emitido para outro nome de servidor"},
        {GNUTLS_CERT_EXPIRED, "vencido"},
        {GNUTLS_CERT_NOT_ACTIVATED, "ainda não está em vigor"},
        {GNUTLS_CERT_REVOKED, "revogado"},
        {GNUTLS_CERT_SIGNATURE_FAILURE, "assinatura inválida"},
        {GNUTLS_CERT_INSECURE_ALGORITHM, "assinado com algoritmo inseguro"},
        {GNUTLS_CERT_SIGNER_NOT_CA, "emitido por um certificado que não é de autoridade certificadora"},
        {GNUTLS_CERT_PURPOSE_MISMATCH, "não é um certificado de servidor"},
    };
    std::string texto;
    unsigned conhecidos = 0;
    for (const auto& [bit, motivo] : kMotivos) {
        conhecidos |= bit;
        if (status & bit) texto += (texto.empty() ? "" : "; ") + std::string(motivo);
    }
    if ((status & ~(conhecidos | GNUTLS_CERT_INVALID)) != 0 || texto.empty()) {
        char codigo[16];
        std::snprintf(codigo, sizeof codigo, "0x%x", status);
        texto += (texto.empty() ? "" : "; ") + std::string("não verificado (código ") + codigo + ")";
    }
    return texto;
}

}  // namespace

struct ValidadorCadeia::Impl {
    TrustList confianca;
};

ValidadorCadeia::ValidadorCadeia(const std::string& arquivoCa, const std::string& autoridadesPem)
    : impl_(std::make_unique<Impl>()) {
    gnutls_x509_trust_list_t list = nullptr;
    if (gnutls_x509_trust_list_init(&list, 0) < 0) throw Error("Não foi possível preparar a verificação de certificados");
    impl_->confianca.reset(list);
    // A machine without the system's store can still trust the CA file.
    gnutls_x509_trust_list_add_system_trust(list, 0, 0);
    if (!arquivoCa.empty()) {
        int n = gnutls_x509_trust_list_add_trust_file(list, arquivoCa.c_str(), nullptr, GNUTLS_X509_FMT_PEM, 0, 0);
        if (n <= 0)
            throw Error("O arquivo de certificados " + arquivoCa + " (imap.ca) não pôde ser lido" +
                        (n < 0 ? std::string(": ") + gnutls_strerror(n) : std::string(": nenhum certificado")));
    }
    if (!autoridadesPem.empty()) {
        const gnutls_datum_t pem{reinterpret_cast<unsigned char*>(const_cast<char*>(autoridadesPem.data())),
                                 static_cast<unsigned>(autoridadesPem.size())};
        if (gnutls_x509_trust_list_add_trust_mem(list, &pem, nullptr, GNUTLS_X509_FMT_PEM, 0, 0) <= 0)
            throw Error("As autoridades certificadoras do programa não puderam ser lidas");
    }
}

ValidadorCadeia::~ValidadorCadeia() = default;

ResultadoCadeia ValidadorCadeia::Verifica(const std::vector<std::string>& der, const std::string& host) const {
    std::vector<Certificado> donos;
    std::vector<gnutls_x509_crt_t> lista;
    for (const std::string& bytes : der) {
        gnutls_x509_crt_t crt = nullptr;
        if (gnutls_x509_crt_init(&crt) < 0) return {ResultadoCadeia::Falhou, "sem memória"};
        donos.emplace_back(crt);
        gnutls_datum_t dado{reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                            static_cast<unsigned>(bytes.size())};
        if (gnutls_x509_crt_import(crt, &dado, GNUTLS_X509_FMT_DER) < 0) return {ResultadoCadeia::Ilegivel, ""};
        lista.push_back(crt);
    }
    gnutls_typed_vdata_st dados[2] = {};
    dados[0].type = GNUTLS_DT_DNS_HOSTNAME;
    dados[0].data = reinterpret_cast<unsigned char*>(const_cast<char*>(host.c_str()));
    dados[1].type = GNUTLS_DT_KEY_PURPOSE_OID;
    dados[1].data = reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_SERVER));
    unsigned status = 0;
    int rc = gnutls_x509_trust_list_verify_crt2(impl_->confianca.get(), lista.data(), static_cast<unsigned>(lista.size()),
                                                dados, 2, 0, &status, nullptr);
    if (rc < 0) return {ResultadoCadeia::Falhou, gnutls_strerror(rc)};
    if (status != 0) return {ResultadoCadeia::Recusada, Motivos(status)};
    return {};
}

}  // namespace lumbra
