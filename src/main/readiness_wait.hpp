#pragma once
// How long the launcher waits for the sidecar to become ready, as a function of a clock.

#include <chrono>
#include <functional>
#include <optional>

#include "main/sidecar_channel.hpp"

namespace lumacrest::shell {

using ReadinessClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds readiness_wait{120};
// No "starting" line extends the wait beyond this, counted from the start of the wait.
inline constexpr std::chrono::seconds readiness_cap{1800};

struct ReadinessWindow {
    ReadinessClock::time_point cap;
    ReadinessClock::time_point deadline;
};
ReadinessWindow open_readiness_window(ReadinessClock::time_point start, ReadinessClock::time_point now);
// A "starting" line at `now` gives the sidecar another full wait, but never past the cap.
void extend_readiness_window(ReadinessWindow& window, ReadinessClock::time_point now);

struct ReadinessSeams {
    std::function<ReadinessClock::time_point()> now;
    // Waits for the next signal no longer than until the deadline.
    std::function<Received(ReadinessClock::time_point deadline)> receive_until;
};

// The readiness signal, or nothing when the sidecar failed, went silent past the deadline
// or stopped talking.
std::optional<SidecarReady> wait_for_readiness(const ReadinessSeams& seams);

}  // namespace lumacrest::shell
