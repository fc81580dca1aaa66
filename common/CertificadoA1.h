#pragma once
// A company's A1 certificate: the PFX (PKCS#12) file a certification authority of ICP-Brasil
// issues, with its private key, protected by a password. Read with OpenSSL, the old Windows
// export (RC2-40) included, which OpenSSL 3 reads only through its "legacy" provider.
//
// ICP-Brasil puts the holder's CNPJ in the certificate's alternative names, as the other-name
// 2.16.76.1.3.3 (14 digits). Older or odd certificates also carry it after the ":" of the common
// name ("EMPRESA LTDA:11222333000181"), which is read when the other-name is missing.
//
// Error messages name what is wrong, never the password.

#include "common/Error.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

struct x509_st;
struct evp_pkey_st;
struct stack_st_X509;

namespace lumbra {

// The file could not be read as a certificate with its key: a wrong password, not a PFX, no key.
class ErroCertificado : public Error {
public:
    explicit ErroCertificado(const std::string& message) : Error(message) {}
};

struct DadosCertificado {
    std::string titular;   // the subject's common name
    std::string cnpj;      // 14 digits; empty when the certificate names no CNPJ
    std::string emissor;   // the issuer's common name
    std::chrono::system_clock::time_point validoDe, validoAte;
};

// The certificate, its private key and the authorities that came with it, open in memory.
class CertificadoA1 {
public:
    // Throws ErroCertificado as above.
    CertificadoA1(std::string_view pfx, const std::string& senha);
    ~CertificadoA1();
    CertificadoA1(const CertificadoA1&) = delete;
    CertificadoA1& operator=(const CertificadoA1&) = delete;

    const DadosCertificado& Dados() const { return dados_; }

    // For the TLS client: owned by this object, valid while it lives.
    x509_st* Certificado() const;
    evp_pkey_st* Chave() const;
    stack_st_X509* Cadeia() const;  // may be null

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    DadosCertificado dados_;
};

// Whether two CNPJ share the root (the first eight digits): a head office and its branches.
bool MesmaRaizCnpj(std::string_view a, std::string_view b);

// Days from `agora` until the certificate stops being valid (negative once it expired), rounded
// down.
long DiasDeValidade(const DadosCertificado& dados, std::chrono::system_clock::time_point agora);

// "dd/mm/aaaa" in local time.
std::string DataCurta(std::chrono::system_clock::time_point t);

}  // namespace lumbra
