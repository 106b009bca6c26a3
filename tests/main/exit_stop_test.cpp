/*
 * Tests stop_sidecar through a SidecarStopper whose has_ended, sleep and terminate callbacks only
 * count calls. The expected counts show a 100 ms poll with a check before each sleep. On an
 * ordinary exit it sleeps up to 50 times and then terminates once; on an update exit it sleeps up
 * to 600 times and never terminates. The child slot is emptied and its lock released each time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "main/exit.hpp"

namespace lumacrest::shell {
namespace {

// Counts what the stop does to a sidecar that ends after a given number of checks.
struct FakeSidecar {
    std::optional<int> ends_at_check;  // none: ignores the closed standard input
    int checks = 0;
    int sleeps = 0;
    int terminations = 0;
    std::chrono::milliseconds slept{0};

    // The callbacks capture this, so the FakeSidecar must outlive every call made through the
    // returned stopper.
    SidecarStopper stopper() {
        return {
            .has_ended =
                [this](platform::Child&) {
                    ++checks;
                    return ends_at_check && checks >= *ends_at_check;
                },
            .sleep =
                [this](std::chrono::milliseconds duration) {
                    ++sleeps;
                    slept += duration;
                },
            .terminate = [this](platform::Child&) { ++terminations; },
        };
    }
};

TEST(SidecarStop, WaitsForTheSidecarOrKillsItOnlyOnAnOrdinaryExit) {
    const struct {
        const char* name;
        std::optional<int> ends_at_check;
        bool for_update;
        int sleeps;
        int terminations;
    } cases[] = {
        {"ends 250 ms after stdin closed", 4, false, 3, 0},
        {"ends at once", 1, false, 0, 0},
        {"ignores stdin", std::nullopt, false, 50, 1},
        {"ignores stdin on an update exit", std::nullopt, true, 600, 0},
        {"ends late on an update exit", 300, true, 299, 0},
    };
    // Ending at check n costs n - 1 sleeps: check 4 gives 3 sleeps, 300 ms in total, and check 300
    // gives 299.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SidecarState state;
        // A default Child stands for a ready sidecar, and the fake callbacks never touch it.
        state.child.emplace();
        FakeSidecar sidecar{.ends_at_check = c.ends_at_check};
        stop_sidecar(state, c.for_update, sidecar.stopper());
        EXPECT_EQ(sidecar.sleeps, c.sleeps);
        EXPECT_EQ(sidecar.slept, c.sleeps * std::chrono::milliseconds(100));
        EXPECT_EQ(sidecar.terminations, c.terminations);
        EXPECT_FALSE(state.child.has_value());
        EXPECT_TRUE(state.child_lock.try_lock());  // released after the wait
        state.child_lock.unlock();
    }
}

// With no child in the state, stop_sidecar calls none of the callbacks.
TEST(SidecarStop, WithoutAReadySidecarThereIsNothingToWaitFor) {
    SidecarState state;
    FakeSidecar sidecar;
    stop_sidecar(state, false, sidecar.stopper());
    EXPECT_EQ(sidecar.checks + sidecar.sleeps + sidecar.terminations, 0);
}

}  // namespace
}  // namespace lumacrest::shell
