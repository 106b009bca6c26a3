/*
 * Checks next_recovery over timed losses. A guard goes back to the last page until three losses
 * fall within one span, and then it shows the fallback. It stops once the fallback itself is lost
 * three times within the span, and shows the fallback again after the span has passed.
 */
#include "webview/recovery_guard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumacrest::webview {
namespace {

TEST(RecoveryGuard, GoesBackUntilTooOftenThenKeepsToTheFallbackUntilItSpins) {
    using L = std::vector<int>;  // seconds since the first loss
    using R = std::vector<Recovery>;
    constexpr Recovery last = Recovery::last_page, fallback = Recovery::fallback, none = Recovery::none;
    struct Case {
        std::string name;
        L losses;
        R expected;
    };
    // The cases put the span at 60 seconds, with both ends counted. Losses at 0, 30 and 60 give
    // up, while 0, 40 and 80 never hold three. After fallback losses at 3, 4 and 5, a loss at 70
    // is past the span.
    const std::vector<Case> cases{
        {"three within the span give up", {0, 1, 2}, {last, last, fallback}},
        {"the span's end still counts", {0, 30, 60}, {last, last, fallback}},
        {"spread out, never", {0, 40, 80, 120, 161}, {last, last, last, last, last}},
        {"after the fallback, every later loss shows it again", {0, 1, 2, 30, 3600, 7200}, {last, last, fallback, fallback, fallback, fallback}},
        {"a fallback lost three times in the span stops", {0, 1, 2, 3, 4, 5, 6}, {last, last, fallback, fallback, fallback, none, none}},
        {"a stopped fallback is shown again after the span", {0, 1, 2, 3, 4, 5, 70}, {last, last, fallback, fallback, fallback, none, fallback}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryGuard guard;
        const auto start = RecoveryGuard::Clock::time_point{} + std::chrono::hours(1);
        R seen;
        for (int at : c.losses) seen.push_back(next_recovery(guard, start + std::chrono::seconds(at)));
        EXPECT_EQ(seen, c.expected);
    }
}

}  // namespace
}  // namespace lumacrest::webview
