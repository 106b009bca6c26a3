/*
 * Runs the updater's installer launch and installed-version query against a copied test installer
 * program, whose behaviour each case sets through keys in a JSON script placed beside it.
 * stage_installer lays out setup.exe, setup.script.json and a payload folder. installer_record
 * then reads back setup.record.json, which the tests compare against the arguments, install folder
 * and working directory they passed. FakeClock drives time, so heartbeats, the 900 s installer
 * time-out and the 30 s query limit are reached without real waiting, while the installer process
 * itself runs for real.
 */
#include "updater/installer.hpp"

#include <gtest/gtest.h>

#include "helper_fixtures.hpp"
#include "platform/args.hpp"
#include "updater/helper_files.hpp"

namespace lumacrest::updater_test {
namespace {

using updater::query_installed_version;
using updater::run_installer;

// setup.exe with its payload and script in `folder`; returns the installer's path.
fs::path stage_installer(const fs::path& folder, const nlohmann::json& script,
                         const std::vector<std::pair<std::string, std::string>>& payload = {{"app.txt", "new"}}) {
    fs::create_directories(folder / "payload");
    const fs::path installer = folder / "setup.exe";
    // overwrite_existing lets a folder be staged again without the copy failing on an existing
    // setup.exe.
    fs::copy_file(test_installer_program(), installer, fs::copy_options::overwrite_existing);
    write_text(folder / "setup.script.json", script.dump());
    for (const auto& [name, content] : payload) write_text(folder / "payload" / platform::path_from_utf8(name), content);
    return installer;
}

nlohmann::json installer_record(const fs::path& installer) {
    // Parsing with exceptions off (nullptr callback, false) gives a discarded value instead of
    // throwing when the record is missing or broken, so the is_object assertion reports it.
    return nlohmann::json::parse(read_text(installer.parent_path() / "setup.record.json"), nullptr, false);
}

TEST(RunInstaller, FolderWithABlankArrivesRawAndLast) {
    ScratchDir scratch;
    const fs::path updates = scratch.path / "updates";
    // The blanks in Program Files and My App are the point: the /D= argument must carry the folder
    // unquoted and as the final argument.
    const fs::path install = scratch.path / "Program Files" / "My App";
    fs::create_directories(updates);
    const fs::path installer = stage_installer(updater::staging_dir(updates), nlohmann::json::object());
    ASSERT_TRUE(run_installer(installer, install, updates, valid_request(updates)));

    const auto record = installer_record(installer);
    ASSERT_TRUE(record.is_object());
    EXPECT_TRUE(record["accepted"].get<bool>()) << record.dump(2);
    const std::string folder = platform::display_text(install);
    EXPECT_EQ(record["install_dir"], folder);
    // A record holding the whole command line as one string is checked by its tail; otherwise the
    // installer saw a split argument list and all three arguments are compared.
    if (record["command_line"].is_string()) {
        EXPECT_TRUE(record["command_line"].get<std::string>().ends_with(" /S /UPDATE /D=" + folder)) << record.dump(2);
    } else {
        EXPECT_EQ(record["arguments"], (nlohmann::json{"/S", "/UPDATE", "/D=" + folder}));
    }
    // fs::canonical evens out spelling differences in the scratch path before the two folders are
    // compared.
    EXPECT_EQ(fs::path(platform::path_from_utf8(record["working_dir"].get<std::string>())), fs::canonical(updates));
    EXPECT_EQ(read_text(install / "app.txt"), "new");
}

// Exit codes come out as signed 32-bit numbers; POSIX keeps only the low 8 bits of a status.
std::string exit_code_text(std::uint32_t code) {
    // With a raw command line available the whole 32-bit code survives and is shown signed, so
    // 0xC0000005 becomes -1073741819. Otherwise only the low byte survives, so 1223 becomes 199
    // and 0xC0000005 becomes 5.
    const bool whole_codes = platform::raw_command_line().has_value();
    return "INSTALLER_EXIT_" + std::to_string(whole_codes ? static_cast<std::int32_t>(code) : static_cast<int>(code & 0xff));
}

TEST(RunInstaller, ExitCodesAndStartFailures) {
    struct Case {
        const char* name;
        nlohmann::json script;
        bool installer_exists;
        std::string error;  // empty: success
    };
    const std::vector<Case> cases = {
        {"exit 0", nlohmann::json::object(), true, ""},
        {"exit 1", {{"exit_code", 1}}, true, "INSTALLER_EXIT_1"},
        {"exit 1223", {{"exit_code", 1223}}, true, exit_code_text(1223)},
        {"an access violation status", {{"exit_code", 0xC0000005u}}, true, exit_code_text(0xC0000005u)},
        {"no installer", nlohmann::json::object(), false, "INSTALLER_SPAWN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        fs::path installer = stage_installer(scratch.path / "staging", c.script);
        // Removing the staged program leaves a path that cannot be started, which must surface as
        // INSTALLER_SPAWN rather than as an exit code.
        if (!c.installer_exists) fs::remove(installer);
        const auto ran = run_installer(installer, scratch.path / "install", scratch.path, valid_request(scratch.path));
        // An empty expected error stands for success, so a successful result is mapped to the
        // empty string and one comparison covers both outcomes.
        EXPECT_EQ(ran ? std::string() : ran.error(), c.error);
    }
}

// The installer runs until the test lets it go: the helper's clock decides the heartbeats
// and the time-out, the installer's own end decides the result.
TEST(RunInstaller, HeartbeatsWhileRunningAndATimeOutThatLeavesItRunning) {
    struct Case {
        const char* name;
        std::chrono::milliseconds release_at;
        std::string error;
        std::size_t heartbeats;
    };
    const Case cases[] = {
        {"takes 12 s", 12s, "", 2},
        {"still running after 900 s", 901s, "INSTALLER_TIMEOUT", 180},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const fs::path release = scratch.path / "release";
        const fs::path installer =
            stage_installer(scratch.path / "staging", {{"wait_for", platform::display_text(release)}});
        FakeClock fake;
        bool released = false;
        fake.on_sleep = [&](std::chrono::milliseconds elapsed) {
            // Before release_at, or once the release file has been written, a sleep just lets fake
            // time move on.
            if (elapsed < c.release_at || released) return;
            write_text(release, "");
            released = true;
            // Time stands still until the installer has really ended.
            ASSERT_TRUE(wait_for([&] { return !updater::any_file_in_use({installer}); }));
        };
        const auto ran = run_installer(installer, scratch.path / "install", scratch.path, valid_request(scratch.path),
                                       fake.clock());
        EXPECT_EQ(ran ? std::string() : ran.error(), c.error);
        // The expected counts are 2 heartbeat lines for a run released at 12 s, and 180 when the
        // 900 s limit is reached first.
        EXPECT_EQ(count_entries(scratch.path, "INSTALLING RUNNING"), c.heartbeats);
        // In the time-out case release_at (901 s) lies past the limit, so the installer is still
        // waiting on its release file when run_installer returns.
        if (!c.error.empty()) {
            EXPECT_TRUE(updater::any_file_in_use({installer})) << "the installer was ended";
            // Releasing it afterwards shows the process was left alive and still completes its
            // install.
            write_text(release, "");
            EXPECT_TRUE(wait_for([&] { return read_text(scratch.path / "install" / "app.txt") == "new"; }));
        }
    }
}

TEST(QueryInstalledVersion, OnlyAFreshStringVersionCounts) {
    struct Case {
        const char* name;
        nlohmann::json script;
        bool stale_report;
        std::optional<std::string> version;
    };
    const Case cases[] = {
        {"a version", {{"version", "1.5.0"}}, false, "1.5.0"},
        {"a report, then exit code 1", {{"version", "1.5.0"}, {"query_exit_code", 1}}, false, "1.5.0"},
        {"no report over a stale one", nlohmann::json::object(), true, std::nullopt},
        {"a number", {{"version", 150}}, false, std::nullopt},
        {"null", {{"version", nullptr}}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const fs::path install = scratch.path / "install";
        make_install_dir(install, c.script);
        // A print-config.json left over from an earlier run must not be taken as this query's
        // answer.
        if (c.stale_report) write_text(updater::apply_dir(scratch.path) / "print-config.json", R"({"version":"1.5.0"})");
        FakeClock fake;
        fake.real_up_to = 200ms;
        EXPECT_EQ(query_installed_version(install, main_exe, scratch.path, fake.clock()), c.version);
        // Every polling pause the query asked the clock for must be 200 ms.
        for (const auto pause : fake.sleeps) EXPECT_EQ(pause, 200ms);
    }
}

TEST(QueryInstalledVersion, AHungExecutableIsEndedAfter30Seconds) {
    ScratchDir scratch;
    const fs::path install = scratch.path / "install";
    make_install_dir(install, {{"query_hang", true}, {"version", "1.5.0"}});
    FakeClock fake;
    EXPECT_EQ(query_installed_version(install, main_exe, scratch.path, fake.clock()), std::nullopt);
    // Exactly 30 s of fake time passed before the query gave up, and the next check shows the hung
    // executable was ended.
    EXPECT_EQ(fake.now - fake.start, 30s);
    EXPECT_FALSE(platform::file_in_use(install / std::string(main_exe)));
}

TEST(QueryInstalledVersion, NothingWithoutAnExecutable) {
    ScratchDir scratch;
    FakeClock fake;
    // With no install folder at all, the query yields nullopt.
    EXPECT_EQ(query_installed_version(scratch.path / "install", main_exe, scratch.path, fake.clock()), std::nullopt);
}

}  // namespace
}  // namespace lumacrest::updater_test
