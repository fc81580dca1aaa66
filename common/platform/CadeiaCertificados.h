#pragma once
// Path validation of a server's certificate chain (signatures of every link, validity dates, the
// server purpose, the host name) against the system's authorities plus an optional PEM file of
// the installation and the authorities a program carries (PEM text). GnuTLS on Linux
// (CadeiaCertificados_posix.cpp); OpenSSL over the Windows certificate store on Windows
// (CadeiaCertificados_win.cpp).

#include <memory>
#include <string>
#include <vector>

namespace lumbra {

struct ResultadoCadeia {
    enum Tipo { Aceita, Ilegivel, Falhou, Recusada };
    Tipo tipo = Aceita;
    std::string motivo;  // for Falhou and Recusada: why, in the user's language
};

class ValidadorCadeia {
public:
    // Throws Error when `arquivoCa` (not empty) cannot be read or holds no certificate, or when
    // `autoridadesPem` (not empty) holds no certificate.
    explicit ValidadorCadeia(const std::string& arquivoCa, const std::string& autoridadesPem = {});
    ~ValidadorCadeia();
    ValidadorCadeia(const ValidadorCadeia&) = delete;
    ValidadorCadeia& operator=(const ValidadorCadeia&) = delete;

    // `der`: the certificates as the server sent them, its own first.
    ResultadoCadeia Verifica(const std::vector<std::string>& der, const std::string& host) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumbra
