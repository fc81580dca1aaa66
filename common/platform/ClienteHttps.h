#pragma once
// HTTPS POST of a form (the calls to the token endpoints of the mail providers), of a SOAP 1.2
// envelope with a client certificate (the tax authority's web services) and a GET with a client
// certificate (the national NFS-e environment's JSON API). libcurl on POSIX
// (ClienteHttps_posix.cpp), WinHTTP on Windows (ClienteHttps_win.cpp).
//
// Only https addresses are taken, redirects are not followed, and the server's certificate is
// always verified for the address's host, against the system's authorities plus the optional CA
// file, before any byte of the body (which carries the secrets) is sent. The whole call, name
// look-up and connection included, ends after `limite`.

#include "common/Error.h"

#include <chrono>
#include <string>

namespace lumbra {

inline constexpr std::size_t kMaxCorpoHttps = 1 << 20;

struct ConfiguracaoHttps {
    std::string arquivoCa;  // PEM file of further trusted authorities; empty: the system's only
    std::chrono::milliseconds limite{std::chrono::seconds(30)};
    std::size_t maxCorpo = kMaxCorpoHttps;  // the longest answer taken
    std::string autoridadesPem{};  // further trusted authorities carried by the program (PEM text)
};

struct RespostaHttps {
    int status = 0;      // the HTTP status code
    std::string corpo;   // at most maxCorpo bytes
};

// No answer came: the name did not resolve, the connection or the TLS handshake failed, the
// certificate was refused, the time ran out. The message names the host, never the body.
class ErroTransporte : public Error {
public:
    explicit ErroTransporte(const std::string& message) : Error(message) {}
};

// Sends `corpo` as application/x-www-form-urlencoded to `url` and returns the answer, whatever
// its status. Throws ErroTransporte as above, and Error for an address that is not https or an
// answer longer than maxCorpo.
RespostaHttps PostFormulario(const std::string& url, const std::string& corpo, const ConfiguracaoHttps& config);

class CertificadoA1;

// Sends the SOAP 1.2 `envelope` for `acao` to `url`, presenting `cliente` (its certificate, key
// and the authorities that came with it) when the server asks for a client certificate, and
// returns the answer whatever its status. Throws as PostFormulario.
RespostaHttps PostSoap12(const std::string& url, const std::string& acao, const std::string& envelope,
                         const CertificadoA1& cliente, const ConfiguracaoHttps& config);

// GETs `url` asking for JSON, presenting `cliente` as PostSoap12 does, and returns the answer
// whatever its status. Throws as PostFormulario.
RespostaHttps GetComCertificado(const std::string& url, const CertificadoA1& cliente, const ConfiguracaoHttps& config);

}  // namespace lumbra
