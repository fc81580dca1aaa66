#pragma once
// A listening socket on 127.0.0.1, on a port the system picks, for the one HTTP request that a
// browser makes when a sign-in sends it back to this computer. POSIX sockets
// (EscutaLocal_posix.cpp), Winsock on Windows (EscutaLocal_win.cpp).
//
// Only the loopback address is bound, so nothing outside this computer can reach it.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

class EscutaLocal {
public:
    // Binds and listens. Throws Error.
    EscutaLocal();
    ~EscutaLocal();
    EscutaLocal(const EscutaLocal&) = delete;
    EscutaLocal& operator=(const EscutaLocal&) = delete;

    int Porta() const;

    // Waits up to `espera` for a connection and reads what it sends up to the blank line that ends
    // an HTTP request's headers (at most kMaxRequisicaoLocal bytes, for at most
    // kTempoRequisicaoLocal). Returns those bytes, the connection staying open for Responde;
    // nullopt when no connection came in time. A connection that says nothing, or too much,
    // gives what it sent until then. Throws Error when the socket fails.
    std::optional<std::string> Recebe(std::chrono::milliseconds espera);

    // Writes `bytes` to the connection of the last Recebe and closes it. Never throws.
    void Responde(std::string_view bytes);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

inline constexpr std::size_t kMaxRequisicaoLocal = 16 * 1024;
inline constexpr std::chrono::seconds kTempoRequisicaoLocal{5};

}  // namespace lumbra
