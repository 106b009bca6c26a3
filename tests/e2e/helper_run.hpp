#pragma once
// The update helper of an UpdateScene run to its end as the shell's hand-over starts it,
// with the environment and the program a test chooses, and what it left in the journal.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "update_scene.hpp"

namespace lumacrest::e2e {

struct HelperEnd {
    int exit_code = -1;
    std::string phase;
    std::string reason;
};

// Starts the helper with `options` (UpdateScene::helper_start, changed as the test needs),
// lets `meanwhile` play the other processes, and waits for the helper's end. A helper that
// has not ended after `limit` (a hang is a fault) is ended and the test fails.
inline HelperEnd run_helper_to_end(const UpdateScene& scene, const platform::ProcessOptions& options,
                                   const std::function<void()>& meanwhile = {},
                                   std::chrono::seconds limit = std::chrono::seconds(300)) {
    HelperEnd end;
    auto child = platform::spawn_process(options);
    if (!child) {
        ADD_FAILURE() << "cannot start the helper: " << child.error().message;
        return end;
    }
    if (meanwhile) meanwhile();
    const bool ended = wait_for(
        [&] {
            auto exited = platform::try_wait(*child);
            return !exited || exited->has_value();
        },
        limit);
    if (!ended) {
        platform::terminate_and_reap(*child, 1);
        ADD_FAILURE() << "the helper did not end within " << limit.count() << " s";
        return end;
    }
    end.exit_code = child->exit_code;
    if (auto state = scene.helper_state()) {
        end.phase = state->value("phase", "");
        end.reason = state->value("reason", "");
    }
    return end;
}

inline bool reaches_phase(const UpdateScene& scene, std::string_view phase) {
    return wait_for([&] { return scene.phase() == phase; });
}

// Relaunches are detached: waits until `expected` starts are logged, then a moment more for
// any start too many.
inline void expect_app_starts(const UpdateScene& scene, int expected) {
    wait_for([&] { return scene.app_starts() >= expected; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(scene.app_starts(), expected);
}

}  // namespace lumacrest::e2e
