#pragma once
// Failures told at most once a day each. An archive that fails the same way at every cycle (it is
// damaged, unsafe, encrypted) is still tried at every cycle, since the same words may hide a cause
// that passes (a file still being copied, a lock), but it would otherwise fill the day's log and
// the server's events with the same line every minute.

#include <chrono>
#include <string>
#include <unordered_map>

namespace lumbra {

class AvisoDiario {
public:
    // Whether to tell now that `chave` failed with `texto`: the first time, on another local day
    // than it was last told, or when the text changed.
    bool Avisa(const std::string& chave, const std::string& texto, std::chrono::system_clock::time_point agora);
    // `chave` did not fail this time: a later failure is news again.
    void Esquece(const std::string& chave) { avisos_.erase(chave); }

private:
    struct Aviso {
        std::string texto;
        std::string dia;
    };
    std::unordered_map<std::string, Aviso> avisos_;
};

}  // namespace lumbra
