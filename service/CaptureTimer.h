#pragma once
// The capture timer: an interval and an on/off switch. Enabling it restarts its count, so the
// next cycle comes one whole interval after the end of the previous one.

#include <chrono>
#include <optional>

namespace lumbra {

class CaptureTimer {
public:
    using Clock = std::chrono::steady_clock;

    void SetInterval(std::chrono::milliseconds interval) { interval_ = interval; }
    std::chrono::milliseconds Interval() const { return interval_; }

    void SetEnabled(bool enabled) {
        enabled_ = enabled;
        if (enabled) armedAt_ = Clock::now();
    }
    bool Enabled() const { return enabled_; }

    std::optional<Clock::time_point> Due() const {
        if (!enabled_) return std::nullopt;
        return armedAt_ + interval_;
    }

private:
    std::chrono::milliseconds interval_{60000};
    bool enabled_ = false;
    Clock::time_point armedAt_{};
};

}  // namespace lumbra
