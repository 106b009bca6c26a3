/*
 * Supplies the real clock, built once and shared, and the truncated seconds gap that the helper's
 * waits use.
 */
#include "updater/helper_clock.hpp"

#include <thread>

namespace lumacrest::updater {

const HelperClock& system_helper_clock() {
    static const HelperClock clock{
        .now = [] { return std::chrono::steady_clock::now(); },
        .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
    };
    return clock;
}

std::int64_t whole_seconds_between(HelperInstant from, HelperInstant to) {
    if (to <= from) return 0;
    // Truncation: 4.9 s reads 4, so a 5 s heartbeat fires only after a full 5 s.
    return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

}  // namespace lumacrest::updater
