#pragma once
// The computer's local calendar date and time of a moment (its time zone and daylight saving).

#include <chrono>
#include <ctime>
#include <optional>

namespace lumbra {

// Nothing when the system cannot place the moment in its calendar.
std::optional<std::tm> HoraLocal(std::chrono::system_clock::time_point instante);

}  // namespace lumbra
