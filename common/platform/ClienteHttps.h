#pragma once
// HTTPS POST of a form: the calls to the token endpoints of the mail providers. libcurl on POSIX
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

struct ConfiguracaoHttps {
    std::string arquivoCa;  // PEM file of further trusted authorities; empty: the system's only
    std::chrono::milliseconds limite{std::chrono::seconds(30)};
};

struct RespostaHttps {
    int status = 0;      // the HTTP status code
    std::string corpo;   // at most kMaxCorpoHttps bytes
};

inline constexpr std::size_t kMaxCorpoHttps = 1 << 20;

// No answer came: the name did not resolve, the connection or the TLS handshake failed, the
// certificate was refused, the time ran out. The message names the host, never the body.
class ErroTransporte : public Error {
public:
    explicit ErroTransporte(const std::string& message) : Error(message) {}
};

// Sends `corpo` as application/x-www-form-urlencoded to `url` and returns the answer, whatever
// its status. Throws ErroTransporte as above, and Error for an address that is not https or an
// answer longer than kMaxCorpoHttps.
RespostaHttps PostFormulario(const std::string& url, const std::string& corpo, const ConfiguracaoHttps& config);

}  // namespace lumbra
