// How long the Windows layer waits out another program that holds a file.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/fault_injection.hpp"
#include "platform/win32/retry.hpp"

namespace lumacrest::platform {
namespace {

using namespace std::chrono_literals;

// Checks how the Windows layer waits on files other programs hold. retry_pause gives the pause
// after a count of failures, doubling from 10 ms up to a cap of one second. retry_while repeats an
// attempt while held_elsewhere calls its answer a refusal, until the patience is spent. Pauses go
// to the pause hook instead of being slept, so the test can add them up.
TEST(Retry, PausesGrowFromTenMillisecondsToOneSecond) {
    const std::pair<unsigned, std::chrono::milliseconds> cases[] = {
        {1, 10ms}, {2, 20ms}, {3, 40ms}, {7, 640ms}, {8, 1000ms}, {9, 1000ms}, {200, 1000ms},
    };
    for (const auto& [failed, pause] : cases) {
        SCOPED_TRACE(failed);
        // For example, 7 failures give 10 ms doubled six times, which is 640 ms; 8 would give 1280
        // ms, so the cap makes it 1000 ms.
        EXPECT_EQ(win32::retry_pause(failed), pause);
    }
}

TEST(Retry, AttemptsGoOnWhileTheRefusalPassesAndThePatienceLasts) {
    struct Case {
        const char* name;
        std::vector<DWORD> answers;  // of the attempts in turn; the last one repeats
        std::chrono::milliseconds patience;
        DWORD result;
        std::size_t attempts;
    };
    const Case cases[] = {
        {"at once", {ERROR_SUCCESS}, 5s, ERROR_SUCCESS, 1},
        {"after two refusals", {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED, ERROR_SUCCESS}, 5s, ERROR_SUCCESS, 3},
        {"another error ends it", {ERROR_SHARING_VIOLATION, ERROR_DISK_FULL}, 5s, ERROR_DISK_FULL, 2},
        // 10 + 20 + ... + 640 ms, then a second a time: the patience is spent after 11 pauses.
        {"refused for good", {ERROR_LOCK_VIOLATION}, 5s, ERROR_LOCK_VIOLATION, 12},
        {"a minute", {ERROR_ACCESS_DENIED}, 60s, ERROR_ACCESS_DENIED, 67},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::chrono::milliseconds paused{0};
        set_pause_hook([&](std::chrono::milliseconds pause) { paused += pause; });
        std::size_t attempts = 0;
        const DWORD result = win32::retry_while(win32::held_elsewhere, c.patience, [&] {
            // std::min makes the last answer repeat, and attempts++ counts each call.
            return c.answers[std::min(attempts++, c.answers.size() - 1)];
        });
        // The hook captures the local paused by reference, so it must be cleared before that
        // variable goes out of scope.
        set_pause_hook({});
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(attempts, c.attempts);
        // Only a retry that ends on a refusal has used up its patience; success or another error
        // such as disk full ends it early.
        if (c.result != ERROR_SUCCESS && win32::held_elsewhere(c.result)) {
            EXPECT_GE(paused, c.patience);
            EXPECT_LT(paused, c.patience + 1s);
        }
    }
}

}  // namespace
}  // namespace lumacrest::platform
