#pragma once
// The computer's local calendar date and time of a moment.

#include <chrono>
#include <ctime>

namespace lumbra {

inline std::tm HoraLocal(std::chrono::system_clock::time_point instante) {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(instante));
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    return local;
}

}  // namespace lumbra
