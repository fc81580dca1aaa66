#include "common/platform/HoraLocal.h"

namespace lumbra {

std::optional<std::tm> HoraLocal(std::chrono::system_clock::time_point instante) {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(instante));
    std::tm local{};
    if (localtime_s(&local, &t) != 0) return std::nullopt;
    return local;
}

}  // namespace lumbra
