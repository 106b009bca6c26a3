// The update helper's apply mode through the real executable, started from its copy in the
// helper folder, against the test installer and test applications in temporary folders.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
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

// Heartbeats of the helper's wait for the new version's verdict.
std::ptrdiff_t verdict_heartbeats(const UpdateScene& scene) {
    const auto entries = scene.log_entries();
    return std::count(entries.begin(), entries.end(), "LAUNCHED WAITING_FOR_NEW_VERSION");
}

// Waits until the helper has read what lies in outcome.json now. It reads the outcome once
// a round and writes a heartbeat in some rounds: the second heartbeat from now comes from
// a round that began after now.
void wait_until_outcome_read(const UpdateScene& scene) {
    const auto now = verdict_heartbeats(scene);
    ASSERT_TRUE(wait_for([&] { return verdict_heartbeats(scene) >= now + 2; }));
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
    const auto launches = scene.start_records("lumacrest-desktop.exe", true);
    ASSERT_EQ(launches.size(), 1u);
    std::error_code error;
    EXPECT_TRUE(fs::equivalent(platform::path_from_utf8(launches[0].value("program", "")),
                               scene.install / "lumacrest-desktop.exe", error))
        << launches[0].dump();
    EXPECT_TRUE(fs::equivalent(platform::path_from_utf8(launches[0].value("working_dir", "")), scene.install, error))
        << launches[0].dump();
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
             ASSERT_TRUE(s.start_sidecar({{"until_file", platform::display_text(s.root.path() / "never")}}));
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
         {"WAITING_FOR_EXIT ", "SNAPSHOT ", "snapshot failed: copy: cannot create folder", "FAILED SNAPSHOT_FAILED"},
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
        // The log's errors are compared up to the path they name.
        std::vector<std::string> steps = scene.steps();
        for (auto& step : steps) step = step.substr(0, step.find(" '"));
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(first_difference(tree_contents(scene.install), scene.old_tree), "none");
        EXPECT_FALSE(fs::exists(scene.staging / "setup.record.json")) << "the installer ran";
        expect_app_starts(scene, c.relaunches);
    }
}

TEST(ApplyUpdate, WaitingForTheOldVersionWritesHeartbeats) {
    UpdateScene scene;
    scene.time_scale = 10;
    const fs::path sidecar_done = scene.root.path() / "sidecar-done";
    ASSERT_TRUE(scene.start_sidecar({{"until_file", platform::display_text(sidecar_done)}}));
    const auto heartbeats = [&] {
        const auto entries = scene.log_entries();
        return std::count(entries.begin(), entries.end(), "WAITING_FOR_EXIT WAITING");
    };
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration waited{};
    const HelperEnd end = run_helper(scene, [&] {
        // The old version's sidecar ends its work once the helper has waited for it a while.
        ASSERT_TRUE(wait_for([&] { return heartbeats() >= 2; }));
        write_text(sidecar_done, "");
        ASSERT_TRUE(wait_for([&] { return scene.phase() != "WAITING_FOR_EXIT"; }));
        waited = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(reaches_phase(scene, "LAUNCHED"));
        scene.write_outcome(outcome("READY", "OK"));
    });
    EXPECT_EQ(end.exit_code, 0);
    // One heartbeat every 5 s of scaled waiting at most: the wait lasted no longer than
    // the time measured here, from before the helper started until it went on.
    const auto scaled_seconds = std::chrono::duration_cast<std::chrono::seconds>(waited * scene.time_scale).count();
    EXPECT_LE(heartbeats(), scaled_seconds / 5 + 1);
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

// The new version of a verdict case runs until the case plays its end.
fs::path new_version_end(const UpdateScene& scene) { return scene.root.path() / "new-version-ends"; }
void end_new_version(const UpdateScene& scene) { write_text(new_version_end(scene), ""); }

// What the new version does once launched, and how the helper ends. Each outcome that
// matters is read by the helper before the next step is played.
TEST(ApplyUpdate, VerdictOfTheNewVersion) {
    const struct {
        const char* name;
        std::optional<double> run_seconds;  // of the new version, real time; none: until its end is played
        std::function<void(const UpdateScene&)> play;
        int exit_code;
        std::string phase;
        std::string reason;
        bool new_tree_stays;
        int app_starts;
    } cases[] = {
        {"reports a failed start, not safe to go back", std::nullopt,
         [](const UpdateScene& s) { s.write_outcome(outcome("DB_GATE", "FAILED")); }, 4, "FAILED",
         "NEW_VERSION_STARTUP_FAILED", true, 1},
        {"reports a failed start and exits", std::nullopt,
         [](const UpdateScene& s) {
             s.write_outcome(outcome("STARTED", "FAILED", true));
             wait_until_outcome_read(s);
             end_new_version(s);
         },
         3, "ROLLED_BACK", "NEW_VERSION_FAILED", false, 2},
        {"exits without a word", 0, [](const UpdateScene&) {}, 3, "ROLLED_BACK", "NEW_VERSION_EXITED_EARLY", false,
         2},
        {"exits after a safe DB_READY", 0.5,
         [](const UpdateScene& s) { s.write_outcome(outcome("DB_READY", std::nullopt, true)); }, 3, "ROLLED_BACK",
         "NEW_VERSION_EXITED_EARLY", false, 2},
        {"exits at the database gate", std::nullopt,
         [](const UpdateScene& s) {
             s.write_outcome(outcome("DB_GATE"));
             wait_until_outcome_read(s);
             end_new_version(s);
         },
         4, "FAILED", "NEW_VERSION_EXITED_DURING_DB", true, 2},
        {"reports a failed start, then the outcome turns unreadable", std::nullopt,
         [](const UpdateScene& s) {
             s.write_outcome(outcome("STARTED", "FAILED", true));
             wait_until_outcome_read(s);
             write_text(s.apply() / "outcome.json", "{\"request_id\":");
             wait_until_outcome_read(s);
             end_new_version(s);
         },
         3, "ROLLED_BACK", "NEW_VERSION_FAILED", false, 2},
        {"touched the database, then said otherwise", std::nullopt,
         [](const UpdateScene& s) {
             json touched = outcome("STARTED");
             touched["db_touched"] = true;
             s.write_outcome(touched);
             wait_until_outcome_read(s);
             s.write_outcome(outcome("STARTED"));
             wait_until_outcome_read(s);
             end_new_version(s);
         },
         4, "FAILED", "NEW_VERSION_EXITED_DURING_DB", true, 2},
        {"withdraws the request", std::nullopt,
         [](const UpdateScene& s) { fs::remove(s.apply() / "request.json"); }, 0, "LAUNCHED", "", true, 1},
        {"replaces the request", std::nullopt,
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
        UpdateScene scene(old_version_tree(), next);
        // The payload's script, so that the new version's end lies in this scene's folder.
        json script = next.app_script;
        script.erase("until_released");
        if (c.run_seconds) {
            script["run_seconds"] = *c.run_seconds;
        } else {
            script["until_file"] = platform::display_text(new_version_end(scene));
        }
        write_text(scene.staging / "payload" / "test-app.json", script.dump());
        scene.new_tree["test-app.json"] = "file:" + script.dump();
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
    next.app_script.erase("until_released");
    UpdateScene scene(old_version_tree(), next);
    scene.time_scale = 2;
    // When the helper wrote each entry, not when this thread saw it.
    fs::file_time_type launched, rolling_back;
    const HelperEnd end = run_helper(scene, [&] {
        ASSERT_TRUE(reaches_phase(scene, "LAUNCHED"));
        launched = fs::last_write_time(scene.apply() / "helper.json");
        ASSERT_TRUE(reaches_phase(scene, "ROLLING_BACK"));
        rolling_back = fs::last_write_time(scene.apply() / "helper.json");
    });
    EXPECT_EQ(end.reason, "NEW_VERSION_EXITED_EARLY");
    EXPECT_EQ(end.exit_code, 3);
    // 10 s at twice the speed, less the first 1 s round already begun. Where the file clock
    // reads whole seconds (the Windows build's library), either stamp may have lost up to 1 s.
    const bool whole_seconds = launched.time_since_epoch() % 1s == 0ns && rolling_back.time_since_epoch() % 1s == 0ns;
    EXPECT_GE(rolling_back - launched, whole_seconds ? 3800ms : 4800ms);
}

// 2400 s without a verdict: the helper gives up and leaves the new version running.
TEST(ApplyUpdate, NoVerdictInTimeLeavesTheNewVersionRunning) {
    VersionTree next = new_version_tree();
    UpdateScene scene(old_version_tree(), next);
    scene.time_scale = 200;
    // When this thread saw the launch and the last heartbeat: each at or after the helper
    // wrote it.
    std::chrono::steady_clock::time_point launched, last_heartbeat;
    const HelperEnd end = run_helper(scene, [&] {
        ASSERT_TRUE(reaches_phase(scene, "LAUNCHED"));
        launched = last_heartbeat = std::chrono::steady_clock::now();
        scene.write_outcome(outcome("DB_GATE"));
        std::ptrdiff_t seen = 0;
        ASSERT_TRUE(wait_for([&] {
            if (const auto heartbeats = verdict_heartbeats(scene); heartbeats > seen) {
                seen = heartbeats;
                last_heartbeat = std::chrono::steady_clock::now();
            }
            return scene.phase() != "LAUNCHED";
        }));
    });
    EXPECT_EQ(end.exit_code, 4);
    EXPECT_EQ(end.phase, "FAILED");
    EXPECT_EQ(end.reason, "OUTCOME_TIMEOUT");
    EXPECT_TRUE(platform::file_in_use(scene.install / "lumacrest-desktop.exe"));
    EXPECT_EQ(first_difference(tree_contents(scene.install), scene.new_tree), "none");
    // One heartbeat every 10 s or more of the 2400 s. A round of the scaled clock can take
    // far longer than 10 s on a busy machine, where there is one heartbeat a round: fewer
    // than 240, but still heartbeats all the way, up to the round before the last. On the
    // helper's clock the last one came more than half the wait after the launch.
    EXPECT_LE(verdict_heartbeats(scene), 240);
    EXPECT_GE((last_heartbeat - launched) * scene.time_scale, 1200s);
    expect_app_starts(scene, 1);
}

}  // namespace
}  // namespace lumacrest::e2e
