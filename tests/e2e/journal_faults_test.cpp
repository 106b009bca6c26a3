// The update helper when helper.json cannot be written at one step or from one step on: the
// renames of the journal fail as a full disk or a file held by another program makes them
// fail (injected, so builds with the test hooks only). What the lost entry would do decides
// what the helper does, and the log says so.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "helper_run.hpp"

namespace lumacrest::e2e {
namespace {

constexpr std::string_view no_room = "28";  // ENOSPC

// A rule failing helper.json's renames: `skip` of them pass, then `count` fail (0: all).
std::string journal_rule(unsigned skip, unsigned count) {
    return "rename:" + std::string(no_room) + ":" + std::to_string(skip) + ":" + std::to_string(count) + ":helper.json";
}

std::vector<std::string> without_write_failures(std::vector<std::string> steps) {
    std::erase_if(steps, [](const std::string& step) { return step.starts_with("journal entry not written: "); });
    return steps;
}

// Entries in the order the helper writes them on the paths below, on the system clock and
// with no wait long enough for a heartbeat: WAITING_FOR_EXIT, SNAPSHOT, INSTALLING, then
// VERIFYING and LAUNCHED, or, after a failed install, ROLLING_BACK and ROLLED_BACK.
TEST(JournalFaults, ALostEntryIsDecidedByWhatItsLossWouldDo) {
    const struct {
        const char* name;
        std::string rule;
        bool installer_fails;
        int exit_code;
        std::string journal;  // phase and reason helper.json is left with
        std::vector<std::string> steps;
        bool installed;  // the installer ran
        int app_starts;
        bool moved_aside_kept;  // the install folder the rollback moved aside stays
        std::string after_recovery;  // a recovery run without faults then leaves; "": none run
    } cases[] = {
        {"INSTALLING lost: nothing is installed", journal_rule(2, 1), false, 2, "FAILED JOURNAL_WRITE_FAILED",
         {"WAITING_FOR_EXIT ", "SNAPSHOT ", "INSTALLING ", "FAILED JOURNAL_WRITE_FAILED"}, false, 1, false, ""},
        {"LAUNCHED lost: the new version is not started, the launch is rolled back", journal_rule(4, 1), false, 3,
         "ROLLED_BACK LAUNCH_FAILED",
         {"WAITING_FOR_EXIT ", "SNAPSHOT ", "INSTALLING ", "VERIFYING ", "LAUNCHED ", "ROLLING_BACK LAUNCH_FAILED",
          "ROLLED_BACK LAUNCH_FAILED"},
         true, 1, true, ""},
        {"ROLLED_BACK written at the second try, after making room", journal_rule(4, 1), true, 3,
         "ROLLED_BACK INSTALLER_FAILED",
         {"WAITING_FOR_EXIT ", "SNAPSHOT ", "INSTALLING ", "INSTALLER_EXIT_3", "ROLLING_BACK INSTALLER_FAILED",
          "ROLLED_BACK INSTALLER_FAILED", "ROLLED_BACK INSTALLER_FAILED"},
         true, 1, false, ""},
        // Not recorded, the rollback does not end as one; the entry before leads to a recovery,
        // which finds the snapshot still there.
        {"nothing written from LAUNCHED on: the entry before stays, the log tells", journal_rule(4, 0), false, 4,
         "VERIFYING ",
         {"WAITING_FOR_EXIT ", "SNAPSHOT ", "INSTALLING ", "VERIFYING ", "LAUNCHED ", "ROLLING_BACK LAUNCH_FAILED",
          "ROLLED_BACK LAUNCH_FAILED", "ROLLED_BACK LAUNCH_FAILED"},
         true, 1, false, "ROLLED_BACK INTERRUPTED_RESTORED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateScene scene;
        scene.time_scale = 1;
        if (c.installer_fails) scene.write_installer_script({{"stop_after_files", 2}, {"exit_code", 3}});
        platform::ProcessOptions start = scene.helper_start();
        platform::environment_set(*start.environment, "LUMACREST_TEST_FAULTS", c.rule);
        const HelperEnd end = run_helper_to_end(scene, start);
        EXPECT_EQ(end.exit_code, c.exit_code);
        EXPECT_EQ(end.phase + " " + end.reason, c.journal);
        const auto steps = scene.steps();
        EXPECT_EQ(without_write_failures(steps), c.steps);
        EXPECT_NE(std::find_if(steps.begin(), steps.end(),
                               [](const std::string& step) { return step.starts_with("journal entry not written: "); }),
                  steps.end());
        EXPECT_EQ(fs::exists(scene.staging / "setup.record.json"), c.installed);
        EXPECT_EQ(first_difference(tree_contents(scene.install), scene.old_tree), "none");
        expect_app_starts(scene, c.app_starts);
        const fs::path rollback = scene.updates / "rollback";
        EXPECT_TRUE(fs::exists(rollback / "snapshot")) << "no rollback's end frees the snapshot";
        bool moved_aside = false;
        for (const auto& entry : fs::directory_iterator(rollback))
            moved_aside = moved_aside || entry.path().filename().string().starts_with("failed-");
        EXPECT_EQ(moved_aside, c.moved_aside_kept);
        if (c.after_recovery.empty()) continue;

        platform::ProcessOptions recovery = scene.helper_start();
        recovery.arguments.front() = "--recover-update";
        const HelperEnd recovered = run_helper_to_end(scene, recovery);
        EXPECT_EQ(recovered.exit_code, 3);
        EXPECT_EQ(recovered.phase + " " + recovered.reason, c.after_recovery);
        EXPECT_EQ(first_difference(tree_contents(scene.install), scene.old_tree), "none");
    }
}

}  // namespace
}  // namespace lumacrest::e2e
