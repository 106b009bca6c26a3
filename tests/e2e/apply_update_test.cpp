// The update helper's apply mode through the real executable, started from its copy in the
// helper folder, against the test installer and test applications in temporary folders.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "helper_run.hpp"

namespace lumacrest::e2e {
namespace {

using namespace std::chrono_literals;

// Runs the helper to its end; `meanwhile` plays the other processes while it runs.
HelperEnd run_helper(const UpdateScene& scene, const std::function<void()>& meanwhile = {}) {
    return run_helper_to_end(scene, scene.helper_start(), meanwhile);
}

bool reaches_phase(const UpdateScene& scene, std::string_view phase) {
    return wait_for([&] { return scene.phase() == phase; });
}

json outcome(std::string_view phase, std::optional<std::string_view> status = {}, std::optional<bool> safe = {}) {
    json o = {{"request_id", scene_request_id}, {"phase", phase}, {"schema", 1}};
    if (status) o["status"] = *status;
    if (safe) o["rollback_safe"] = *safe;
    return o;
}

const std::vector<std::string> installed_steps = {"WAITING_FOR_EXIT ", "SNAPSHOT ", "INSTALLING ", "VERIFYING ",
                                                  "LAUNCHED "};

std::vector<std::string> with(std::vector<std::string> steps, const std::vector<std::string>& more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

TEST(ApplyUpdate, InstallsVerifiesAndLaunchesTheNewVersion) {
    UpdateScene scene;
    const HelperEnd end = run_helper(scene, [&] {
        ASSERT_TRUE(reaches_phase(scene, "LAUNCHED"));
        scene.write_outcome(outcome("STARTED"));
        std::this_thread::sleep_for(200ms);
        scene.write_outcome(outcome("READY", "OK"));
    });
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(end.phase, "SUCCESS");
    EXPECT_EQ(end.reason, "OK");
    EXPECT_EQ(scene.steps(), with(installed_steps, {"SUCCESS OK"}));
    EXPECT_EQ(first_difference(tree_contents(scene.install), scene.new_tree), "none");
    expect_app_starts(scene, 1);  // the launch, nothing more
    const auto files = std::count_if(scene.old_tree.begin(), scene.old_tree.end(),
                                     [](const auto& entry) { return entry.second.starts_with("file:"); });
    const auto snapshot_ok = read_text(scene.updates / "rollback" / "snapshot.ok");
    EXPECT_EQ(snapshot_ok, std::string(scene_request_id) + "\n" + std::to_string(files) + "\n");
}

TEST(ApplyUpdate, FailuresBeforeTheInstallLeaveTheFolderUntouched) {
    const struct {
        const char* name;
        std::function<void(UpdateScene&)> arrange;
        std::string reason;  // empty: no helper.json, only a log line
        std::vector<std::string> steps;
        int relaunches;
    } cases[] = {
        {"no request",
         [](UpdateScene& s) { fs::remove(s.apply() / "request.json"); },
         "",
         {"REQUEST_UNREADABLE"},
         0},
        {"request for another installed version",
         [](UpdateScene& s) {
             s.request["from_version"] = "1.4.2";
             s.write_request();
         },
         "REQUEST_FROM_VERSION_NOT_INSTALLED",
         {"FAILED REQUEST_FROM_VERSION_NOT_INSTALLED"},
         0},
        {"installer outside staging",
         [](UpdateScene& s) {
             fs::copy_file(s.staging / "setup.exe", s.updates / "setup.exe");
             s.request["installer_path"] = platform::display_text(s.updates / "setup.exe");
             s.write_request();
         },
         "REQUEST_INSTALLER_OUTSIDE_STAGING",
         {"FAILED REQUEST_INSTALLER_OUTSIDE_STAGING"},
         0},
        {"sidecar never exits",
         [](UpdateScene& s) {
             s.time_scale = 100;
             ASSERT_TRUE(s.start_sidecar(5));
             s.old_tree = tree_contents(s.install);
         },
         "APP_DID_NOT_EXIT",
         {"WAITING_FOR_EXIT ", "FAILED APP_DID_NOT_EXIT"},
         0},
        {"installer digest right, size wrong",
         [](UpdateScene& s) {
             s.request["installer_size"] = s.request["installer_size"].get<std::uint64_t>() + 1;
             s.write_request();
         },
         "INSTALLER_HASH_MISMATCH",
         {"WAITING_FOR_EXIT ", "FAILED INSTALLER_HASH_MISMATCH"},
         1},
        {"installer digest wrong",
         [](UpdateScene& s) {
             s.request["installer_sha256"] = std::string(64, 'e');
             s.write_request();
         },
         "INSTALLER_HASH_MISMATCH",
         {"WAITING_FOR_EXIT ", "FAILED INSTALLER_HASH_MISMATCH"},
         1},
        {"no room for the snapshot",
         [](UpdateScene& s) { write_text(s.updates / "rollback", "a file where the folder belongs"); },
         "SNAPSHOT_FAILED",
         {"WAITING_FOR_EXIT ", "SNAPSHOT ", "FAILED SNAPSHOT_FAILED"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateScene scene;
        c.arrange(scene);
        const HelperEnd end = run_helper(scene);
        EXPECT_EQ(end.exit_code, 2);
        if (c.reason.empty()) {
            EXPECT_FALSE(fs::exists(scene.apply() / "helper.json"));
        } else {
            EXPECT_EQ(end.phase, "FAILED");
            EXPECT_EQ(end.reason, c.reason);
        }
        EXPECT_EQ(scene.steps(), c.steps);
        EXPECT_EQ(first_difference(tree_contents(scene.install), scene.old_tree), "none");
        EXPECT_FALSE(fs::exists(scene.staging / "setup.record.json")) << "the installer ran";
        expect_app_starts(scene, c.relaunches);
    }
}

TEST(ApplyUpdate, WaitingForTheOldVersionWritesHeartbeats) {
    UpdateScene scene;
    scene.time_scale = 10;
    ASSERT_TRUE(scene.start_sidecar(2.5));
    const HelperEnd end = run_helper(scene, [&] {
        ASSERT_TRUE(reaches_phase(scene, "LAUNCHED"));
        scene.write_outcome(outcome("READY", "OK"));
    });
    EXPECT_EQ(end.exit_code, 0);
    // At most 25 s of scaled waiting, less by however long the helper took to start: a
    // heartbeat every 5 s gives four at most, and a slow start still leaves two.
    const auto entries = scene.log_entries();
    const auto heartbeats = std::count(entries.begin(), entries.end(), "WAITING_FOR_EXIT WAITING");
    EXPECT_GE(heartbeats, 2);
    EXPECT_LE(heartbeats, 4);
}

// Something started the application while the snapshot was taken: the update stops there.
TEST(ApplyUpdate, AnApplicationStartedDuringTheSnapshotStopsTheUpdate) {
    // Runs until the helper has ended, longer than any moment a scanner holds a file.
    std::optional<platform::Child> sidecar;
    const struct {
        const char* name;
        std::function<void(const UpdateScene&)> during_snapshot;
    } cases[] = {
        {"the sidecar runs again",
         [&](const UpdateScene& s) {
             sidecar = s.run_sidecar(120, platform::Detach::None);
             ASSERT_TRUE(sidecar);
         }},
        {"a shell closed the stale entry out",
         [](const UpdateScene& s) {
             json state = *s.helper_state();
             state["phase"] = "FAILED";
             state["reason"] = "INTERRUPTED_BEFORE_INSTALL";
             write_text(s.apply() / "helper.tmp", state.dump(2));
             fs::rename(s.apply() / "helper.tmp", s.apply() / "helper.json");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateScene scene;
        // The system clock: no "COPYING" heartbeat may overwrite the entry rewritten meanwhile.
        scene.time_scale = 1;
        // Enough to copy that the snapshot lasts a while.
        const std::string megabyte(1 << 20, 'x');
        for (int i = 0; i < 48; ++i) write_text(scene.install / "bulk" / (std::to_string(i) + ".bin"), megabyte);
        scene.old_tree = tree_contents(scene.install);
        const HelperEnd end = run_helper(scene, [&] {
            ASSERT_TRUE(reaches_phase(scene, "SNAPSHOT"));
            c.during_snapshot(scene);
        });
        if (sidecar) platform::terminate_and_reap(*sidecar, 1);
        sidecar.reset();
        EXPECT_EQ(end.exit_code, 2);
        EXPECT_EQ(end.phase, "FAILED");
        EXPECT_EQ(end.reason, "APP_RESTARTED_DURING_UPDATE");
        auto tree = tree_contents(scene.install);
        tree.erase("sidecar/tovel-sidecar/test-app.json");
        scene.old_tree.erase("sidecar/tovel-sidecar/test-app.json");
        EXPECT_EQ(first_difference(tree, scene.old_tree), "none");
        EXPECT_FALSE(fs::exists(scene.staging / "setup.record.json")) << "the installer ran";
        expect_app_starts(scene, 0);
    }
}

TEST(ApplyUpdate, FailedInstallOrVerificationIsRolledBack) {
    const struct {
        const char* name;
        std::function<void(UpdateScene&)> arrange;
        std::string reason;
        std::vector<std::string> extra_log;
    } cases[] = {
        {"installer fails half way",
         [](UpdateScene& s) { s.write_installer_script({{"stop_after_files", 3}, {"exit_code", 3}}); },
         "INSTALLER_FAILED",
         {"INSTALLER_EXIT_3"}},
        {"installed executable reports another version",
         [](UpdateScene& s) {
             write_text(s.staging / "payload" / "test-app.json", R"({"version":"1.4.5"})");
             s.new_tree["test-app.json"] = "file:" + std::string(R"({"version":"1.4.5"})");
         },
         "INSTALLED_VERSION_MISMATCH",
         {}},
        {"installed executable gives no report, manifest right",
         [](UpdateScene& s) { write_text(s.staging / "payload" / "test-app.json", R"({"run_seconds":0})"); },
         "INSTALLED_VERSION_MISMATCH",
         {}},
        {"both wrong: the version decides",
         [](UpdateScene& s) {
             write_text(s.staging / "payload" / "test-app.json", R"({"version":1})");
             s.request["sidecar_manifest_sha256"] = std::string(64, 'c');
             s.write_request();
         },
         "INSTALLED_VERSION_MISMATCH",
         {}},
        {"sidecar manifest differs",
         [](UpdateScene& s) {
             s.request["sidecar_manifest_sha256"] = std::string(64, 'c');
             s.write_request();
         },
         "SIDECAR_MANIFEST_MISMATCH",
         {}},
        {"sidecar manifest missing",
         [](UpdateScene& s) {
             fs::remove(s.install / sidecar_folder / "install_manifest.json");
             fs::remove(s.staging / "payload" / sidecar_folder / "install_manifest.json");
             s.old_tree = tree_contents(s.install);
         },
         "SIDECAR_MANIFEST_MISMATCH",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateScene scene;
        c.arrange(scene);
        const HelperEnd end = run_helper(scene);
        EXPECT_EQ(end.exit_code, 3);
        EXPECT_EQ(end.phase, "ROLLED_BACK");
        EXPECT_EQ(end.reason, c.reason);
        std::vector<std::string> expected = {"WAITING_FOR_EXIT ", "SNAPSHOT ", "INSTALLING "};
        expected.insert(expected.end(), c.extra_log.begin(), c.extra_log.end());
        if (c.reason != "INSTALLER_FAILED") expected.push_back("VERIFYING ");
        expected.push_back("ROLLING_BACK " + c.reason);
        expected.push_back("ROLLED_BACK " + c.reason);
        EXPECT_EQ(scene.steps(), expected);
        EXPECT_EQ(first_difference(tree_contents(scene.install), scene.old_tree), "none");
        expect_app_starts(scene, 1);  // the restored version
    }
}

// What the new version does once launched, and how the helper ends.
TEST(ApplyUpdate, VerdictOfTheNewVersion) {
    const struct {
        const char* name;
        double run_seconds;  // of the new version, real time
        std::function<void(const UpdateScene&)> play;
        int exit_code;
        std::string phase;
        std::string reason;
        bool new_tree_stays;
        int app_starts;
    } cases[] = {
        {"reports a failed start, not safe to go back", 5,
         [](const UpdateScene& s) { s.write_outcome(outcome("DB_GATE", "FAILED")); }, 4, "FAILED",
         "NEW_VERSION_STARTUP_FAILED", true, 1},
        {"reports a failed start and exits", 0.8,
         [](const UpdateScene& s) { s.write_outcome(outcome("STARTED", "FAILED", true)); }, 3, "ROLLED_BACK",
         "NEW_VERSION_FAILED", false, 2},
        {"exits without a word", 0, [](const UpdateScene&) {}, 3, "ROLLED_BACK", "NEW_VERSION_EXITED_EARLY", false,
         2},
        {"exits after a safe DB_READY", 0.5,
         [](const UpdateScene& s) { s.write_outcome(outcome("DB_READY", std::nullopt, true)); }, 3, "ROLLED_BACK",
         "NEW_VERSION_EXITED_EARLY", false, 2},
        {"exits at the database gate", 0.5,
         [](const UpdateScene& s) { s.write_outcome(outcome("DB_GATE")); }, 4, "FAILED",
         "NEW_VERSION_EXITED_DURING_DB", true, 2},
        {"reports a failed start, then the outcome turns unreadable", 1.5,
         [](const UpdateScene& s) {
             s.write_outcome(outcome("STARTED", "FAILED", true));
             std::this_thread::sleep_for(400ms);
             write_text(s.apply() / "outcome.json", "{\"request_id\":");
         },
         3, "ROLLED_BACK", "NEW_VERSION_FAILED", false, 2},
        {"touched the database, then said otherwise", 1.5,
         [](const UpdateScene& s) {
             json touched = outcome("STARTED");
             touched["db_touched"] = true;
             s.write_outcome(touched);
             std::this_thread::sleep_for(400ms);
             s.write_outcome(outcome("STARTED"));
         },
         4, "FAILED", "NEW_VERSION_EXITED_DURING_DB", true, 2},
        {"withdraws the request", 5,
         [](const UpdateScene& s) { fs::remove(s.apply() / "request.json"); }, 0, "LAUNCHED", "", true, 1},
        {"replaces the request", 5,
         [](const UpdateScene& s) {
             json next = json::parse(*read_text(s.apply() / "request.json"));
             next["request_id"] = "ffeeddccbbaa99887766554433221100";
             write_text(s.apply() / "request.json", next.dump());
         },
         0, "LAUNCHED", "", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VersionTree next = new_version_tree();
        next.app_script["run_seconds"] = c.run_seconds;
        UpdateScene scene(old_version_tree(), next);
        scene.time_scale = 10;
        const HelperEnd end = run_helper(scene, [&] {
            ASSERT_TRUE(reaches_phase(scene, "LAUNCHED"));
            c.play(scene);
        });
        EXPECT_EQ(end.exit_code, c.exit_code);
        EXPECT_EQ(end.phase, c.phase);
        EXPECT_EQ(end.reason, c.reason);
        const auto& expected_tree = c.new_tree_stays ? scene.new_tree : scene.old_tree;
        EXPECT_EQ(first_difference(tree_contents(scene.install), expected_tree), "none");
        expect_app_starts(scene, c.app_starts);
        if (c.exit_code == 0) {
            EXPECT_EQ(scene.log_entries().back(), "journal finalized by the new version");
        }
    }
}

// A new version that exits at once is given 10 s from its launch before the helper rolls back.
TEST(ApplyUpdate, AnEarlyExitIsWaitedOutToTenSeconds) {
    VersionTree next = new_version_tree();
    next.app_script["run_seconds"] = 0;
    UpdateScene scene(old_version_tree(), next);
    scene.time_scale = 4;
    std::chrono::steady_clock::time_point launched, rolling_back;
    const HelperEnd end = run_helper(scene, [&] {
        ASSERT_TRUE(reaches_phase(scene, "LAUNCHED"));
        launched = std::chrono::steady_clock::now();
        ASSERT_TRUE(reaches_phase(scene, "ROLLING_BACK"));
        rolling_back = std::chrono::steady_clock::now();
    });
    EXPECT_EQ(end.reason, "NEW_VERSION_EXITED_EARLY");
    EXPECT_EQ(end.exit_code, 3);
    // 10 s at four times the speed, less the first 1 s round already begun.
    EXPECT_GE(rolling_back - launched, 2400ms);
}

// 2400 s without a verdict: the helper gives up and leaves the new version running.
TEST(ApplyUpdate, NoVerdictInTimeLeavesTheNewVersionRunning) {
    VersionTree next = new_version_tree();
    next.app_script["run_seconds"] = 30;
    UpdateScene scene(old_version_tree(), next);
    scene.time_scale = 200;
    const HelperEnd end = run_helper(scene, [&] {
        ASSERT_TRUE(reaches_phase(scene, "LAUNCHED"));
        scene.write_outcome(outcome("DB_GATE"));
    });
    EXPECT_EQ(end.exit_code, 4);
    EXPECT_EQ(end.phase, "FAILED");
    EXPECT_EQ(end.reason, "OUTCOME_TIMEOUT");
    EXPECT_TRUE(platform::file_in_use(scene.install / "lumacrest-desktop.exe"));
    EXPECT_EQ(first_difference(tree_contents(scene.install), scene.new_tree), "none");
    // One heartbeat every 10 s or more of the 2400 s.
    const auto entries = scene.log_entries();
    const auto heartbeats = std::count(entries.begin(), entries.end(), "LAUNCHED WAITING_FOR_NEW_VERSION");
    EXPECT_LE(heartbeats, 240);
    EXPECT_GE(heartbeats, 100);
    expect_app_starts(scene, 1);
}

}  // namespace
}  // namespace lumacrest::e2e
