#pragma once
// The companies' A1 certificates, as the wizard or the technician imported them, one file per
// company in the folder LMCert beside the programs: LMCert/<CNPJ>.cfg, "key=value" lines written
// as a whole (a temporary renamed over the old file):
//
//   cnpj=11222333000181        the company's CNPJ (the name of the file says the same)
//   uf=35                      IBGE code of the company's state (cUFAutor of the requests)
//   pasta=C:\NFE\EMPRESA       where its documents are written; absent: the company's first
//                              publishing folder
//   senha=LMP1:...             the certificate's password, protected (SecretStore.h)
//   pfx=LMP1:...               the PFX file's bytes in base64, protected the same way
//   nfse=0                     its service invoices are not asked of the national NFS-e
//                              environment (its municipality does not share them); absent: asked
//
// Neither the password nor the file is ever in clear on disk, in a log or in a message.

#include "common/CertificadoA1.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumbra {

inline constexpr const char* kPastaCertificados = "LMCert";

struct CertificadoEmpresa {
    std::string cnpj;   // 14 digits
    std::string uf;     // two digits
    std::string pasta;  // empty: the company's first publishing folder
    std::string pfx;    // the file's bytes, in memory only
    std::string senha;  // in memory only
    bool nfse = true;   // whether its NFS-e are fetched
};

// Whether `uf` is the IBGE code of a Brazilian state.
bool UfValida(const std::string& uf);

// Opens the certificate and checks that it can serve the company: the password opens it, it names
// a CNPJ of the company's root (a head office and its branches share one certificate) and it has
// not expired. Throws ErroCertificado naming what is wrong.
DadosCertificado ConfereCertificado(const CertificadoEmpresa& c, std::chrono::system_clock::time_point agora);

// Writes the company's file (after ConfereCertificado, which the caller runs). Throws Error.
void GravaCertificadoEmpresa(const std::string& pastaPrograma, const CertificadoEmpresa& c);
// Turns the fetching of the company's NFS-e on or off, keeping the rest of its file. Throws Error,
// also when the company has no certificate.
void DefineNfseEmpresa(const std::string& pastaPrograma, const std::string& cnpj, bool ligada);
// Removes it; false when there was none.
bool RemoveCertificadoEmpresa(const std::string& pastaPrograma, const std::string& cnpj);

// Every company's certificate found in the folder. A file that cannot be read or opened is left
// out and its problem given to `erro` (named by the file, never by its content).
std::vector<CertificadoEmpresa> CertificadosEmpresas(const std::string& pastaPrograma,
                                                     const std::function<void(const std::string&)>& erro);
// One company's; nothing when it has none. Throws Error when its file cannot be read.
std::optional<CertificadoEmpresa> CertificadoDaEmpresa(const std::string& pastaPrograma, const std::string& cnpj);

}  // namespace lumbra
