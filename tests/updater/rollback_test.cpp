#include <gtest/gtest.h>

#include <atomic>

#include "helper_fixtures.hpp"
#include "platform/fault_injection.hpp"
#include "updater/installer.hpp"
#include "updater/rollback.hpp"

namespace lumacrest::updater_test {
namespace {

using updater::roll_back_update;
using updater::run_recover_update;

// A folder for an install folder on another file system than the temporary folder (a
// memory file system), or nothing where there is none.
fs::path other_file_system_folder() {
    const fs::path shm = "/dev/shm";
    std::error_code error;
    if (!fs::is_directory(shm, error)) return {};
    const fs::path probe = shm / ("lumacrest-probe-" + std::to_string(platform::current_process_id()));
    ScratchDir scratch;
    fs::create_directories(probe, error);
    if (error) return {};
    fs::rename(probe, scratch.path / "probe", error);
    fs::remove_all(probe);
    if (error != std::errc::cross_device_link) return {};
    const fs::path folder = shm / ("lumacrest-rollback-test-" + std::to_string(platform::current_process_id()));
    fs::remove_all(folder);
    return folder;
}

const std::map<std::string, std::string> new_files = {{"data/new.txt", "new"}, {"plugins/extra.dll", "extra"}};

// An update half-way: the old version (answering `old_version`) snapshotted for the
// request, then the new version's files put over it.
struct UpdateScene {
    ScratchDir scratch;
    fs::path updates = scratch.path / "updates";
    fs::path install = scratch.path / "install";
    fs::path rollback = updater::rollback_dir(updates);
    updater::ApplyRequest request = valid_request(updates);
    updater::HelperArgs args = helper_args(updates, install);
    std::map<std::string, std::string> old_content;

    explicit UpdateScene(std::string_view old_version = "1.4.3", const fs::path& install_dir = {}) {
        if (!install_dir.empty()) {
            install = install_dir;
            args.install_dir = install_dir;
        }
        make_install_dir(install, {{"version", old_version}}, {{"data/old.txt", "old"}});
        FakeClock fake;
        const auto snapshot = updater::take_snapshot(install, updates, request, fake.clock());
        EXPECT_TRUE(snapshot) << snapshot.error();
        old_content = file_contents(install);
        make_install_dir(install, {{"version", "1.5.0"}}, {new_files.begin(), new_files.end()});
        write_request(updates, request);
    }

    // Fresh per sequence: only pauses of the version query pass for real.
    static FakeClock helper_clock() {
        FakeClock fake;
        fake.real_up_to = 200ms;
        return fake;
    }

    fs::path fresh_copy() const { return rollback / "restore.tmp"; }

    std::vector<fs::path> moved_aside() const {
        std::vector<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(rollback)) {
            if (entry.path().filename().string().starts_with("failed-")) folders.push_back(entry.path());
        }
        return folders;
    }
};

// Whenever the helper looks at the clock (after each file it copies, among others), the
// install folder is whole, the new tree or the old: a helper killed at that moment leaves
// a shell that can start.
TEST(RollBackUpdate, PutsTheSnapshotBackAndStartsTheVerifiedOldVersion) {
    UpdateScene scene;
    AppLog log(scene.scratch.path);
    const auto new_content = file_contents(scene.install);
    write_text(scene.fresh_copy() / "left-by-a-killed-rollback.txt", "stale");
    auto fake = UpdateScene::helper_clock();
    int partial_sightings = 0;
    fake.on_reading = [&] {
        const auto seen = fs::exists(scene.install) ? file_contents(scene.install) : decltype(new_content){};
        partial_sightings += seen != new_content && seen != scene.old_content;
    };
    EXPECT_EQ(roll_back_update(scene.args, scene.request, "INSTALLER_FAILED", fake.clock()), 3);

    EXPECT_EQ(partial_sightings, 0) << "the install folder was seen neither old nor new";
    EXPECT_EQ(file_contents(scene.install), scene.old_content);
    EXPECT_FALSE(fs::exists(scene.fresh_copy()));
    ASSERT_EQ(scene.moved_aside().size(), 1u);
    EXPECT_EQ(file_contents(scene.moved_aside().front()), new_content);
    EXPECT_EQ(file_contents(scene.rollback / "snapshot"), scene.old_content) << "the snapshot stays as it was";
    const auto entries = log_entries(scene.updates);
    EXPECT_EQ(entries.front(), "ROLLING_BACK INSTALLER_FAILED");
    EXPECT_EQ(entries.back(), "ROLLED_BACK INSTALLER_FAILED");
    EXPECT_TRUE(wait_for([&] { return log.relaunches() == 1; }));
}

// The snapshot.ok check, and what the restored folder answers.
TEST(RollBackUpdate, SnapshotCheckAndVersionCheck) {
    struct Case {
        const char* name;
        std::string old_version;
        std::optional<std::string> marker;  // snapshot.ok written over the real one
        bool remove_snapshot;
        int exit_code;
        std::string journal;
        bool restored;
    };
    const std::string id(request_id);
    const Case cases[] = {
        {"first line ended by CR LF", "1.4.3", id + "\r\n12\n", false, 3, "ROLLED_BACK NEW_VERSION_FAILED", true},
        {"only the id, no line feed", "1.4.3", id, false, 3, "ROLLED_BACK NEW_VERSION_FAILED", true},
        {"trailing blank", "1.4.3", id + " \n12\n", false, 4, "FAILED ROLLBACK_NO_SNAPSHOT", false},
        {"empty snapshot.ok", "1.4.3", "", false, 4, "FAILED ROLLBACK_NO_SNAPSHOT", false},
        {"another request's snapshot", "1.4.3", "fedcba9876543210fedcba9876543210\n12\n", false, 4,
         "FAILED ROLLBACK_NO_SNAPSHOT", false},
        {"snapshot folder gone", "1.4.3", std::nullopt, true, 4, "FAILED ROLLBACK_NO_SNAPSHOT", false},
        {"old version answers otherwise", "9.9.9", std::nullopt, false, 4, "ROLLED_BACK ROLLBACK_VERSION_UNVERIFIED",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateScene scene(c.old_version);
        AppLog log(scene.scratch.path);
        if (c.marker) write_text(scene.rollback / "snapshot.ok", *c.marker);
        if (c.remove_snapshot) fs::remove_all(scene.rollback / "snapshot");
        const auto new_content = file_contents(scene.install);
        auto fake = UpdateScene::helper_clock();
        EXPECT_EQ(roll_back_update(scene.args, scene.request, "NEW_VERSION_FAILED", fake.clock()), c.exit_code);
        EXPECT_EQ(journal_state(scene.updates), c.journal);
        EXPECT_EQ(file_contents(scene.install), c.restored ? scene.old_content : new_content);
        // Whatever is installed afterwards is started again.
        EXPECT_TRUE(wait_for([&] { return log.relaunches() == 1; }));
    }
}

// The restored version's report finds no room while a leftover of an earlier rollback takes
// it: the leftovers go, and the version is asked again. The snapshot stays.
TEST(RollBackUpdate, AVersionQueryWithoutRoomIsAskedAgainOnceTheLeftoversAreGone) {
    UpdateScene scene;
    const fs::path leftover = scene.rollback / "failed-1700000000";
    write_text(leftover / "app.exe", "an earlier rollback's");
    write_text(scene.rollback / "snapshot" / "test-app.json",
               nlohmann::json{{"version", "1.4.3"}, {"no_report_while", platform::display_text(leftover)}}.dump());
    AppLog log(scene.scratch.path);
    auto fake = UpdateScene::helper_clock();
    EXPECT_EQ(roll_back_update(scene.args, scene.request, "NEW_VERSION_FAILED", fake.clock()), 3);
    EXPECT_EQ(journal_state(scene.updates), "ROLLED_BACK NEW_VERSION_FAILED");
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(scene.moved_aside().empty());
    EXPECT_TRUE(fs::is_directory(scene.rollback / "snapshot"));
    EXPECT_TRUE(wait_for([&] { return log.relaunches() == 1; }));
}

// The wait covers both application files and the installer, which a timed-out install
// may leave running.
TEST(RollBackUpdate, FilesStillBusyAfterTenMinutesLeaveTheFolderAlone) {
    struct Case {
        const char* name;
        bool installer_runs;
    };
    const Case cases[] = {{"the shell runs", false}, {"the installer runs", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateScene scene;
        std::optional<RunningApp> busy;
        if (c.installer_runs) {
            busy.emplace(updater::staging_dir(scene.updates), nlohmann::json{{"run_seconds", 60}}, "setup.exe");
            scene.request.installer_path = platform::display_text(updater::staging_dir(scene.updates) / "setup.exe");
        } else {
            write_text(scene.install / "test-app.json", R"({"run_seconds": 60})");
            busy.emplace(scene.install / std::string(main_exe));
        }
        const fs::path busy_file = c.installer_runs ? updater::staging_dir(scene.updates) / "setup.exe"
                                                    : scene.install / std::string(main_exe);
        ASSERT_TRUE(wait_for([&] { return platform::file_in_use(busy_file); }));
        AppLog log(scene.scratch.path);
        const auto new_content = file_contents(scene.install);
        FakeClock fake;
        EXPECT_EQ(roll_back_update(scene.args, scene.request, "LAUNCH_FAILED", fake.clock()), 4);
        EXPECT_EQ(journal_state(scene.updates), "ROLLING_BACK ROLLBACK_FILES_BUSY");
        EXPECT_EQ(fake.now - fake.start, 600s);
        EXPECT_EQ(count_entries(scene.updates, "ROLLING_BACK WAITING"), 119u);
        EXPECT_EQ(file_contents(scene.install), new_content);
        busy->stop();
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(log.relaunches(), 0u);
    }
}

// When the folder cannot be moved aside, the snapshot is copied over it and whatever the
// snapshot lacks is deleted; links go as links, and what they point to outside stays.
TEST(RollBackUpdate, RestoreOverTheFolderPrunesWithoutFollowingLinks) {
    struct Case {
        const char* name;
        bool other_file_system;
    };
    const Case cases[] = {{"every failed-<seconds> name taken", false}, {"install folder on another file system", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ScratchDir> elsewhere;
        fs::path install_dir;
        if (c.other_file_system) {
            install_dir = other_file_system_folder();
            if (install_dir.empty()) continue;
        }
        UpdateScene scene("1.4.3", install_dir);
        struct Cleanup {
            fs::path path;
            ~Cleanup() {
                std::error_code ignored;
                if (!path.empty()) fs::remove_all(path, ignored);
            }
        } cleanup{install_dir};
        if (!c.other_file_system) {
            const auto now = updater::unix_now();
            for (std::uint64_t s = now - 2; s < now + 60; ++s)
                write_text(scene.rollback / ("failed-" + std::to_string(s)) / "keep.txt", "taken");
        }
        const fs::path outside = scene.scratch.path / "outside";
        write_text(outside / "precious.txt", "precious");
        (void)make_folder_link(outside, scene.install / "outside-link");
        // A folder of the snapshot replaced by a link: the restore must not write through it.
        const fs::path decoy = scene.scratch.path / "decoy";
        write_text(decoy / "old.txt", "decoy");
        fs::remove_all(scene.install / "data");
        (void)make_folder_link(decoy, scene.install / "data");

        auto fake = UpdateScene::helper_clock();
        EXPECT_EQ(roll_back_update(scene.args, scene.request, "INSTALLED_VERSION_MISMATCH", fake.clock()), 3);
        EXPECT_EQ(journal_state(scene.updates), "ROLLED_BACK INSTALLED_VERSION_MISMATCH");
        EXPECT_EQ(file_contents(scene.install), scene.old_content);
        EXPECT_FALSE(fs::exists(scene.fresh_copy())) << "the copy that could not be swapped in is gone";
        EXPECT_FALSE(fs::exists(scene.install / "plugins")) << "pruned";
        EXPECT_FALSE(fs::exists(fs::symlink_status(scene.install / "outside-link")));
        EXPECT_EQ(read_text(outside / "precious.txt"), "precious");
        EXPECT_EQ(read_text(decoy / "old.txt"), "decoy");
        // Five attempts to move the folder, a second apart.
        EXPECT_EQ(std::count(fake.sleeps.begin(), fake.sleeps.end(), 1000ms), 4);
    }
}

// A file of the install folder held open by another program for 3 s: on Windows the
// renames fail until it lets go; everywhere the snapshot ends up in a fresh folder.
TEST(RollBackUpdate, AFileHeldForThreeSecondsDuringTheMoveAside) {
    UpdateScene scene;
    RunningApp holder(scene.scratch.path / "holder",
                      {{"run_seconds", 3}, {"hold", platform::display_text(scene.install / "data" / "new.txt")}});
    ASSERT_TRUE(wait_for([&] { return platform::file_in_use(scene.install / "data" / "new.txt"); }));
    EXPECT_EQ(roll_back_update(scene.args, scene.request, "NEW_VERSION_EXITED_EARLY"), 3);
    EXPECT_EQ(file_contents(scene.install), scene.old_content);
    ASSERT_EQ(scene.moved_aside().size(), 1u);
    EXPECT_EQ(read_text(scene.moved_aside().front() / "data" / "new.txt"), "new");
}

// A shell started from the install folder while the fresh copy is made (its journal entry
// gone stale meanwhile): the folder it runs from is not swapped out under it. The rollback
// waits as its first wait does, and goes on only once the files are free.
TEST(RollBackUpdate, AnApplicationStartedDuringTheCopyKeepsTheFolderItRunsFrom) {
    struct Case {
        const char* name;
        bool ends_during_the_wait;
        int exit_code;
        std::string journal;
    };
    const Case cases[] = {
        {"runs on", false, 4, "ROLLING_BACK ROLLBACK_FILES_BUSY"},
        {"ends a moment later", true, 3, "ROLLED_BACK NEW_VERSION_FAILED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateScene scene;
        AppLog log(scene.scratch.path);
        write_text(scene.install / "test-app.json", R"({"version": "1.5.0", "run_seconds": 60})");
        const auto new_content = file_contents(scene.install);
        std::optional<RunningApp> shell;
        auto fake = UpdateScene::helper_clock();
        fake.on_reading = [&] {
            std::error_code none;
            if (shell || !fs::exists(scene.fresh_copy() / std::string(main_exe), none)) return;
            shell.emplace(scene.install / std::string(main_exe));
            // Running, and counted in the log before anything can end it.
            ASSERT_TRUE(wait_for([&] { return log.relaunches() == 1; }));
            ASSERT_TRUE(wait_for([&] { return platform::file_in_use(scene.install / std::string(main_exe)); }));
        };
        fake.on_sleep = [&](std::chrono::milliseconds) {
            if (shell && c.ends_during_the_wait) shell->stop();
        };
        EXPECT_EQ(roll_back_update(scene.args, scene.request, "NEW_VERSION_FAILED", fake.clock()), c.exit_code);
        ASSERT_TRUE(shell) << "the copy never began";
        EXPECT_EQ(journal_state(scene.updates), c.journal);
        EXPECT_FALSE(fs::exists(scene.fresh_copy()));
        EXPECT_EQ(file_contents(scene.rollback / "snapshot"), scene.old_content);
        if (c.ends_during_the_wait) {
            EXPECT_EQ(file_contents(scene.install), scene.old_content);
            ASSERT_EQ(scene.moved_aside().size(), 1u);
            EXPECT_EQ(file_contents(scene.moved_aside().front()), new_content);
            // The test's own start of the shell, then the relaunch of the restored version.
            EXPECT_TRUE(wait_for([&] { return log.relaunches() == 2; }));
        } else {
            EXPECT_EQ(file_contents(scene.install), new_content);
            EXPECT_TRUE(scene.moved_aside().empty());
            EXPECT_GE(fake.now - fake.start, 600s);
            shell->stop();
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(log.relaunches(), 1u) << "only the test's own start";
        }
    }
}

#if LUMACREST_TEST_HOOKS
// A link in the place of a snapshot folder that cannot be removed: the restore stops rather
// than write the snapshot's files through it.
TEST(RollBackUpdate, ALinkThatCannotBeRemovedStopsTheRestore) {
    // The removal fails as the platform's own call would, whichever that call is.
    const auto fail_removals_of = [](const fs::path& path) {
        for (const char* site : {"unlink", "DeleteFileW", "RemoveDirectoryW"})
            platform::add_fault_rule({site, 5, 0, 0, platform::display_text(path)});
    };
    {
        ScratchDir probe;
        write_text(probe.path / "probe.txt", "x");
        platform::clear_fault_rules();
        fail_removals_of(probe.path / "probe.txt");
        const bool injected = !platform::remove_file_or_link(probe.path / "probe.txt");
        platform::clear_fault_rules();
        if (!injected) GTEST_SKIP() << "this platform's removal has no injection point";
    }
    UpdateScene scene;
    const fs::path decoy = scene.scratch.path / "decoy";
    write_text(decoy / "old.txt", "decoy");
    fs::remove_all(scene.install / "data");
    if (!make_folder_link(decoy, scene.install / "data")) GTEST_SKIP() << "no links here";
    // Every failed-<seconds> name taken: the folder cannot be moved aside, the restore goes in place.
    const auto now = updater::unix_now();
    for (std::uint64_t t = now - 2; t < now + 60; ++t)
        write_text(scene.rollback / ("failed-" + std::to_string(t)) / "keep.txt", "taken");
    fail_removals_of(scene.install / "data");
    auto fake = UpdateScene::helper_clock();
    const int exit_code = roll_back_update(scene.args, scene.request, "INSTALLED_VERSION_MISMATCH", fake.clock());
    platform::clear_fault_rules();
    EXPECT_EQ(exit_code, 4);
    EXPECT_EQ(journal_state(scene.updates), "ROLLING_BACK ROLLBACK_INCOMPLETE");
    EXPECT_EQ(read_text(decoy / "old.txt"), "decoy");
    EXPECT_TRUE(fs::is_symlink(scene.install / "data"));
}

// Where one swap waits out holders of files (Windows: about a minute for each of its first
// folder moves), the journal entry stays fresh meanwhile: each of the OS layer's pauses waits
// for a heartbeat written since the one before.
TEST(RollBackUpdate, ASwapThatWaitsKeepsTheEntryFresh) {
    UpdateScene scene;
    auto fake = UpdateScene::helper_clock();
    // While the swap pauses, 5 s pass at every reading of the clock.
    std::atomic<bool> pausing{false};
    fake.on_reading = [&] {
        if (pausing) fake.now += 5s;
    };
    const auto heartbeats = [&] { return count_entries(scene.updates, "ROLLING_BACK COPYING"); };
    int pauses = 0;
    bool fresh = true;
    platform::clear_fault_rules();
    platform::add_fault_rule({"MoveFileExW", 5 /* ERROR_ACCESS_DENIED */, 0, 3, "restore.tmp"});
    platform::set_pause_hook([&](std::chrono::milliseconds) {
        ++pauses;
        const auto before = heartbeats();
        pausing = true;
        fresh = fresh && wait_for([&] { return heartbeats() > before; });
        pausing = false;
    });
    const int exit_code = roll_back_update(scene.args, scene.request, "INSTALLER_FAILED", fake.clock());
    platform::set_pause_hook({});
    platform::clear_fault_rules();
    if (pauses == 0) GTEST_SKIP() << "this platform's swap does not wait";
    EXPECT_EQ(exit_code, 3);
    EXPECT_TRUE(fresh) << "a pause of the swap saw no heartbeat";
    EXPECT_EQ(file_contents(scene.install), scene.old_content);
}

// The swap fails once, and a shell starts from the install folder in the pause before the
// next attempt: that attempt tests the files again and leaves the folder it runs from.
TEST(RollBackUpdate, AnApplicationStartedBetweenTwoSwapAttemptsKeepsItsFolder) {
    UpdateScene scene;
    AppLog log(scene.scratch.path);
    write_text(scene.install / "test-app.json", R"({"version": "1.5.0", "run_seconds": 60})");
    const auto new_content = file_contents(scene.install);
    // The first move of the fresh copy fails, as the platform's own call would (an error
    // that no layer below retries).
    platform::clear_fault_rules();
    platform::add_fault_rule({"rename", EIO, 0, 1, "failed-"});
    platform::add_fault_rule({"MoveFileExW", 87, 0, 1, "restore.tmp"});
    std::optional<RunningApp> shell;
    auto fake = UpdateScene::helper_clock();
    fake.on_sleep = [&](std::chrono::milliseconds) {
        if (shell || fake.sleeps.back() != 1000ms) return;
        shell.emplace(scene.install / std::string(main_exe));
        ASSERT_TRUE(wait_for([&] { return platform::file_in_use(scene.install / std::string(main_exe)); }));
    };
    EXPECT_EQ(roll_back_update(scene.args, scene.request, "NEW_VERSION_FAILED", fake.clock()), 4);
    platform::clear_fault_rules();
    ASSERT_TRUE(shell) << "no second attempt";
    EXPECT_EQ(journal_state(scene.updates), "ROLLING_BACK ROLLBACK_FILES_BUSY");
    EXPECT_EQ(file_contents(scene.install), new_content);
    EXPECT_TRUE(scene.moved_aside().empty());
    EXPECT_FALSE(fs::exists(scene.fresh_copy()));
    // One wait of the rollback's 600 s for the busy files, not one more before giving up.
    EXPECT_LT(fake.now - fake.start, 1200s);
    shell->stop();
}
#endif

// A final entry that cannot be written frees, for a second try, what no later step needs:
// the partial copies and moved-aside folders always, the request's snapshot only when asked.
TEST(RecordFinalEntry, MakesRoomOnlyWithWhatNoLaterStepNeeds) {
    using updater::Spare;
    struct Case {
        const char* name;
        Spare spare;
        std::string snapshot_of;
        bool snapshot_stays;
    };
    const std::string id(request_id);
    const Case cases[] = {
        {"leftovers only", Spare::Leftovers, id, true},
        {"the request's own snapshot too", Spare::LeftoversAndSnapshot, id, false},
        {"another request's snapshot stays", Spare::LeftoversAndSnapshot, "fedcba9876543210fedcba9876543210", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const auto request = valid_request(scratch.path);
        const fs::path rollback = updater::rollback_dir(scratch.path);
        write_text(rollback / "snapshot" / "app.exe", "old");
        write_text(rollback / "snapshot.ok", c.snapshot_of + "\n1\n");
        for (const char* leftover : {"snapshot.tmp", "restore.tmp", "failed-1700000000"})
            write_text(rollback / leftover / "app.exe", "leftover");
        // Written at once: nothing is freed.
        EXPECT_TRUE(updater::record_final_entry(scratch.path, request, "ROLLED_BACK", "NEW_VERSION_FAILED", c.spare));
        EXPECT_TRUE(fs::exists(rollback / "failed-1700000000"));
        // A folder in helper.json's place: no second try can write it either.
        fs::remove(updater::apply_dir(scratch.path) / "helper.json");
        write_text(updater::apply_dir(scratch.path) / "helper.json" / "in-the-way.txt", "x");
        EXPECT_FALSE(updater::record_final_entry(scratch.path, request, "ROLLED_BACK", "NEW_VERSION_FAILED", c.spare));
        for (const char* leftover : {"snapshot.tmp", "restore.tmp", "failed-1700000000"})
            EXPECT_FALSE(fs::exists(rollback / leftover)) << leftover;
        EXPECT_EQ(fs::exists(rollback / "snapshot"), c.snapshot_stays);
        EXPECT_EQ(fs::exists(rollback / "snapshot.ok"), c.snapshot_stays);
        EXPECT_EQ(count_entries(scratch.path, "ROLLED_BACK NEW_VERSION_FAILED"), 3u);
    }
}

TEST(RollBackUpdate, AMissingInstallFolderIsBuiltFromTheSnapshot) {
    UpdateScene scene;
    fs::remove_all(scene.install);
    auto fake = UpdateScene::helper_clock();
    EXPECT_EQ(roll_back_update(scene.args, scene.request, "LAUNCH_FAILED", fake.clock()), 3);
    EXPECT_EQ(file_contents(scene.install), scene.old_content);
    EXPECT_TRUE(scene.moved_aside().empty());
    EXPECT_FALSE(fs::exists(scene.fresh_copy()));
}

// The disk fills up, say, half-way through the copy: the install folder is left as it was.
TEST(RollBackUpdate, ACopyThatFailsHalfWayLeavesTheInstallFolderUntouched) {
    UpdateScene scene;
    AppLog log(scene.scratch.path);
    const auto new_content = file_contents(scene.install);
    auto fake = UpdateScene::helper_clock();
    fake.on_reading = [&] {
        std::error_code error;
        if (!fs::is_directory(scene.fresh_copy(), error) || fs::is_empty(scene.fresh_copy(), error)) return;
        fs::remove_all(scene.fresh_copy());
        write_text(scene.fresh_copy(), "in the way");
    };
    EXPECT_EQ(roll_back_update(scene.args, scene.request, "NEW_VERSION_FAILED", fake.clock()), 4);
    EXPECT_EQ(journal_state(scene.updates), "ROLLING_BACK ROLLBACK_INCOMPLETE");
    EXPECT_EQ(file_contents(scene.install), new_content);
    EXPECT_TRUE(scene.moved_aside().empty());
    EXPECT_FALSE(fs::exists(scene.fresh_copy()));
    EXPECT_EQ(file_contents(scene.rollback / "snapshot"), scene.old_content);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.relaunches(), 0u);
}

TEST(RollBackUpdate, ARestoreThatCannotWriteIsIncomplete) {
    UpdateScene scene;
    AppLog log(scene.scratch.path);
    // The install folder's place is taken by a file: no folder can be made there.
    fs::remove_all(scene.install);
    write_text(scene.install, "not a folder");
    scene.args.install_dir = scene.install / "app";
    auto fake = UpdateScene::helper_clock();
    EXPECT_EQ(roll_back_update(scene.args, scene.request, "LAUNCH_FAILED", fake.clock()), 4);
    EXPECT_EQ(journal_state(scene.updates), "ROLLING_BACK ROLLBACK_INCOMPLETE");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.relaunches(), 0u);
}

TEST(RunRecoverUpdate, WithoutAUsableRequestTheApplicationIsStartedAgain) {
    struct Case {
        const char* name;
        std::optional<std::string> request;
    };
    const Case cases[] = {
        {"no request.json", std::nullopt},
        {"a request that is not well formed", R"({"schema":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateScene scene;
        AppLog log(scene.scratch.path);
        fs::remove(updater::apply_dir(scene.updates) / "request.json");
        fs::remove(updater::apply_dir(scene.updates) / "helper.json");
        if (c.request) write_text(updater::apply_dir(scene.updates) / "request.json", *c.request);
        FakeClock fake;
        EXPECT_EQ(run_recover_update(scene.args, fake.clock()), 2);
        EXPECT_FALSE(fs::exists(updater::apply_dir(scene.updates) / "helper.json"));
        EXPECT_TRUE(wait_for([&] { return log.relaunches() == 1; }));
    }
}

TEST(RunRecoverUpdate, AnApplicationThatKeepsRunningIsLeftAlone) {
    UpdateScene scene;
    write_text(scene.install / "test-app.json", R"({"run_seconds": 60})");
    RunningApp shell(scene.install / std::string(main_exe));
    ASSERT_TRUE(wait_for([&] { return platform::file_in_use(scene.install / std::string(main_exe)); }));
    AppLog log(scene.scratch.path);
    FakeClock fake;
    EXPECT_EQ(run_recover_update(scene.args, fake.clock()), 4);
    EXPECT_EQ(journal_state(scene.updates), "FAILED RECOVERY_FILES_BUSY");
    EXPECT_EQ(fake.now - fake.start, 90s);
    EXPECT_EQ(count_entries(scene.updates, "ROLLING_BACK WAITING"), 17u);
    shell.stop();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.relaunches(), 0u);
}

// An installer that stopped half-way, and a helper that never recorded an end.
TEST(RunRecoverUpdate, RollsAnInterruptedInstallBack) {
    UpdateScene scene;
    // Back to the old version, then a partial install of the new one over it.
    fs::remove_all(scene.install);
    fs::copy(scene.rollback / "snapshot", scene.install, fs::copy_options::recursive);
    const fs::path staging = updater::staging_dir(scene.updates);
    make_install_dir(staging / "payload", {{"version", "1.5.0"}}, {new_files.begin(), new_files.end()});
    fs::copy_file(test_installer_program(), staging / "setup.exe");
    write_text(staging / "setup.script.json", R"({"stop_after_files": 3, "exit_code": 1})");
    scene.request.installer_path = platform::display_text(staging / "setup.exe");
    write_request(scene.updates, scene.request);
    ASSERT_EQ(updater::run_installer(staging / "setup.exe", scene.install, scene.updates, scene.request).error(),
              "INSTALLER_EXIT_1");
    ASSERT_NE(file_contents(scene.install), scene.old_content);

    auto fake = UpdateScene::helper_clock();
    EXPECT_EQ(run_recover_update(scene.args, fake.clock()), 3);
    EXPECT_EQ(journal_state(scene.updates), "ROLLED_BACK INTERRUPTED_RESTORED");
    EXPECT_EQ(file_contents(scene.install), scene.old_content);
}

}  // namespace
}  // namespace lumacrest::updater_test
