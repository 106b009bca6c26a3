/*
 * Tests the helper's file checks. app_file_paths names the shell and sidecar executables of an
 * install folder. any_file_in_use and files_stay_in_use report whether running copies of the test
 * application hold those files. wait_until_files_free polls under a FakeClock and writes heartbeat
 * lines to helper.log. sha256_file digests a file, and relaunch_app starts the installed
 * executable. Running copies keep files busy, and the clock's on_sleep stops them at a chosen
 * simulated time, so long waits take no real time.
 */
#include "updater/helper_files.hpp"

#include <gtest/gtest.h>

#include "helper_fixtures.hpp"

namespace lumacrest::updater_test {
namespace {

using updater::any_file_in_use;
using updater::app_file_paths;
using updater::wait_until_files_free;

TEST(AppFilePaths, ShellThenSidecarInTheInstallFolder) {
    // The shell comes first in the list and the sidecar second, under sidecar/tovel-sidecar.
    const fs::path install = fs::path("install");
    EXPECT_EQ(app_file_paths(install, "Lumacrest.exe"),
              (std::vector<fs::path>{install / "Lumacrest.exe", install / "sidecar" / "tovel-sidecar" / "tovel-sidecar.exe"}));
}

TEST(AnyFileInUse, RunningProgramsAndHeldFilesCountMissingFilesDoNot) {
    ScratchDir scratch;
    const fs::path idle = scratch.path / "idle.txt";
    const fs::path held = scratch.path / "held.txt";
    write_text(idle, "idle");
    write_text(held, "held");
    RunningApp runner(scratch.path / "runner", {{"run_seconds", 30}});
    RunningApp holder(scratch.path / "holder", {{"run_seconds", 30}, {"hold", platform::display_text(held)}});
    // The cases run only once the holder really holds the file, or "a file another program reads"
    // would depend on start-up timing.
    ASSERT_TRUE(wait_for([&] { return platform::file_in_use(held); }));

    struct Case {
        const char* name;
        std::vector<fs::path> files;
        bool in_use;
    };
    const Case cases[] = {
        {"nothing", {}, false},
        {"missing files", {scratch.path / "gone.exe", scratch.path / "no" / "such.exe"}, false},
        {"a file nobody holds", {idle}, false},
        {"a running program after a missing file", {scratch.path / "gone.exe", scratch.path / "runner" / "holder.exe"}, true},
        {"a file another program reads", {idle, held}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(any_file_in_use(c.files), c.in_use);
    }
}

TEST(WaitUntilFilesFree, FreeFilesCostNoWaitAndNoHeartbeat) {
    ScratchDir updates;
    FakeClock fake;
    const auto request = valid_request(updates.path);
    // Nothing holds these files, so the wait returns true without a single sleep and without
    // writing the journal.
    EXPECT_TRUE(wait_until_files_free(updates.path, request, "WAITING_FOR_EXIT",
                                      app_file_paths(updates.path / "install", "app.exe"), 90s, fake.clock()));
    EXPECT_TRUE(fake.sleeps.empty());
    EXPECT_FALSE(fs::exists(updater::apply_dir(updates.path) / "helper.json"));
}

// A sidecar that outlives the shell: polls every 500 ms, a heartbeat every 5 s, until the
// limit or the release.
TEST(WaitUntilFilesFree, HeartbeatsUntilTheLimitOrTheRelease) {
    struct Case {
        const char* name;
        std::chrono::seconds limit;
        std::optional<std::chrono::milliseconds> release_after;
        bool released;
        std::size_t heartbeats;
        std::chrono::milliseconds waited;
    };
    // The expected heartbeats match one per 5 s mark before the wait ends: 90 s gives 5, 10, ...
    // 85, which is 17, and 600 s gives 119. A release at 7 s passes only the 5 s mark, and one at
    // 12.5 s passes 5 and 10.
    const Case cases[] = {
        {"never released, 90 s", 90s, std::nullopt, false, 17, 90s},
        {"never released, 600 s", 600s, std::nullopt, false, 119, 600s},
        {"released after 7 s", 90s, 7s, true, 1, 7s},
        {"released after 12.5 s", 90s, 12500ms, true, 2, 12500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const fs::path install = scratch.path / "install";
        make_install_dir(install, {{"version", "1.4.3"}, {"run_seconds", 60}});
        RunningApp sidecar(install / "sidecar" / "tovel-sidecar" / "tovel-sidecar.exe");
        // The sidecar must be seen in use before the fake clock starts, or the wait could end at
        // once without a heartbeat.
        ASSERT_TRUE(wait_for([&] { return any_file_in_use(app_file_paths(install, main_exe)); }));
        FakeClock fake;
        fake.on_sleep = [&](std::chrono::milliseconds elapsed) {
            // stop runs at the first sleep that reaches the release time, so the next poll finds
            // the files free and the simulated wait equals release_after.
            if (c.release_after && elapsed >= *c.release_after) sidecar.stop();
        };
        const auto request = valid_request(scratch.path);
        EXPECT_EQ(wait_until_files_free(scratch.path, request, "WAITING_FOR_EXIT", app_file_paths(install, main_exe),
                                        c.limit, fake.clock()),
                  c.released);
        // count_entries compares log lines with their time stamps removed.
        EXPECT_EQ(count_entries(scratch.path, "WAITING_FOR_EXIT WAITING"), c.heartbeats);
        EXPECT_EQ(fake.now - fake.start, c.waited);
        for (const auto pause : fake.sleeps) EXPECT_EQ(pause, 500ms);
    }
}

// After the snapshot: a file held for a moment (a scanner) is let go of within the settle
// time and does not count; a running application still holds its file at the end of it.
TEST(FilesStayInUse, AMomentaryHoldDoesNotCountARunningProgramDoes) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> release_after;
        bool in_use;
        std::chrono::milliseconds looked;
    };
    const Case cases[] = {
        {"let go of after 1.5 s", 1500ms, false, 1500ms},
        {"held throughout", std::nullopt, true, 5s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const fs::path held = scratch.path / "tovel-sidecar.exe";
        write_text(held, "sidecar");
        RunningApp scanner(scratch.path / "scanner", {{"run_seconds", 60}, {"hold", platform::display_text(held)}});
        ASSERT_TRUE(wait_for([&] { return platform::file_in_use(held); }));
        FakeClock fake;
        fake.on_sleep = [&](std::chrono::milliseconds elapsed) {
            // After the first stop the child is reaped, so later sleeps return here and the
            // scanner is stopped only once.
            if (!c.release_after || elapsed < *c.release_after || !scanner.child.pid || scanner.child.reaped) return;
            scanner.stop();
            // Gone is not yet let go of everywhere (wine closes a dead process's handles
            // a moment later): the next look must find the file free.
            ASSERT_TRUE(wait_for([&] { return !platform::file_in_use(held); }));
        };
        // The settle time is 5 s. Letting go at 1.5 s ends the look at 1.5 s with false; a hold
        // that lasts keeps it going for the full 5 s.
        EXPECT_EQ(updater::files_stay_in_use({held}, 5s, fake.clock()), c.in_use);
        EXPECT_EQ(fake.now - fake.start, c.looked);
    }
    FakeClock fake;
    // A file that does not exist is not in use, so the answer comes without any sleep.
    EXPECT_FALSE(updater::files_stay_in_use({fs::path("missing.exe")}, 5s, fake.clock()));
    EXPECT_TRUE(fake.sleeps.empty());
}

TEST(Sha256File, DigestAndSizeOfTheWholeFile) {
    ScratchDir scratch;
    struct Case {
        const char* name;
        std::string content;
        const char* digest;
    };
    const Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"one byte past the buffer", std::string((1 << 20) + 1, 'a'),
         "4a3f0c0c213adea174f9a3d4c13177315b588bdb2e9c1012d3d0bf0453ca0f6a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = scratch.path / "file.bin";
        write_text(file, c.content);
        const auto digest = updater::sha256_file(file);
        ASSERT_TRUE(digest) << digest.error().message;
        EXPECT_EQ(digest->sha256, c.digest);
        EXPECT_EQ(digest->size, c.content.size());
    }
    // A missing file and a folder both yield an error instead of a digest.
    EXPECT_FALSE(updater::sha256_file(scratch.path / "missing.bin"));
    EXPECT_FALSE(updater::sha256_file(scratch.path));
}

TEST(RelaunchApp, StartsTheInstalledExecutableInItsFolder) {
    ScratchDir scratch;
    // AppLog sets the variable through which each started test application logs its start, so the
    // relaunch can be observed.
    AppLog log(scratch.path);
    const fs::path install = scratch.path / "install";
    make_install_dir(install, {{"version", "1.4.3"}});
    updater::relaunch_app(helper_args(scratch.path, install));
    ASSERT_TRUE(wait_for([&] { return log.starts().size() == 1; }));
    const auto start = log.starts().front();
    // A relaunch passes no arguments, which is how AppLog tells it from a version query.
    EXPECT_EQ(start["arguments"], nlohmann::json::array());
    EXPECT_EQ(fs::path(platform::path_from_utf8(start["working_dir"].get<std::string>())), install);
}

TEST(RelaunchApp, NothingStartsWithoutARegularFile) {
    ScratchDir scratch;
    AppLog log(scratch.path);
    const fs::path missing = scratch.path / "missing";
    const fs::path folder = scratch.path / "folder";
    // A folder bearing the main executable's name gives a path that exists but is no regular file.
    fs::create_directories(folder / std::string(main_exe));
    updater::relaunch_app(helper_args(scratch.path, missing));
    updater::relaunch_app(helper_args(scratch.path, folder));
    // No event marks that nothing started, so a fixed 300 ms pause gives a wrongly started program
    // time to log itself.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(log.starts().empty());
}

}  // namespace
}  // namespace lumacrest::updater_test
