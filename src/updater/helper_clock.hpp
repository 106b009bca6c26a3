#pragma once
// The helper's notion of time: a monotonic clock and a sleeper, swapped in tests so that
// minutes of waiting run in milliseconds. The product's limits stay as they are.

#include <chrono>
#include <cstdint>
#include <functional>

namespace lumacrest::updater {

using HelperInstant = std::chrono::steady_clock::time_point;

struct HelperClock {
    std::function<HelperInstant()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// steady_clock and std::this_thread::sleep_for.
const HelperClock& system_helper_clock();

// Whole seconds from `from` to `to`, truncated; negative never (a clock going back reads 0).
std::int64_t whole_seconds_between(HelperInstant from, HelperInstant to);

}  // namespace lumacrest::updater
