#pragma once
// A pause that a request to end the program cuts short: SIGTERM and SIGINT on Linux (systemd's
// stop, Ctrl+C), the console's close and Ctrl+C and the system's shutdown on Windows. A request
// that arrives while the program works is kept until the next pause.

#include <chrono>
#include <memory>

namespace lumbra {

class EsperaEncerramento {
public:
    // Takes over the termination requests of the process; create one, early, on the main thread.
    EsperaEncerramento();
    ~EsperaEncerramento();
    EsperaEncerramento(const EsperaEncerramento&) = delete;
    EsperaEncerramento& operator=(const EsperaEncerramento&) = delete;

    // Pauses for `intervalo`; false when the end was asked for (at once or during the pause).
    bool Espera(std::chrono::milliseconds intervalo);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumbra
