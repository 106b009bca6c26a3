/*
 * Runs the launcher's wait for the sidecar's readiness: a 120 s window opens, each "starting"
 * signal moves the deadline 120 s past its arrival but never beyond 1800 s from the start, and the
 * wait ends on ready, failure, silence or a closed channel.
 */
#include "main/readiness_wait.hpp"

#include <algorithm>

namespace lumacrest::shell {

ReadinessWindow open_readiness_window(ReadinessClock::time_point start, ReadinessClock::time_point now) {
    return {.cap = start + readiness_cap, .deadline = now + readiness_wait};
}

void extend_readiness_window(ReadinessWindow& window, ReadinessClock::time_point now) {
    window.deadline = std::min(now + readiness_wait, window.cap);
}

std::optional<SidecarReady> wait_for_readiness(const ReadinessSeams& seams) {
    const auto start = seams.now();
    ReadinessWindow window = open_readiness_window(start, seams.now());
    while (seams.now() < window.deadline) {
        Received received = seams.receive_until(window.deadline);
        auto* signal = std::get_if<SidecarSignal>(&received);
        if (!signal) return std::nullopt;  // timed out, or the reader is gone
        if (auto* ready = std::get_if<SidecarReady>(signal)) return std::move(*ready);
        if (std::holds_alternative<SidecarFailed>(*signal)) return std::nullopt;
        // A "starting" signal at 1750 s sets the deadline to 1800 s, not 1870 s.
        extend_readiness_window(window, seams.now());
    }
    return std::nullopt;
}

}  // namespace lumacrest::shell
