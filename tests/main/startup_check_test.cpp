/*
 * Tests the startup check that reads the updater's journal in the updates folder before the shell
 * goes on. Pure tests cover the staleness rule and the action chosen for each helper phase.
 * Process tests write request.json and helper.json under a temporary LOCALAPPDATA, run
 * startup_journal_check in a death-test child, and inspect its exit code, the journal and the log
 * afterwards. A last test starts the built shell without a display, to show the check runs before
 * the GUI is built. LocalAppData owns the temporary folder and restores LOCALAPPDATA, so each test
 * creates it before writing files.
 */
#include "main/startup_check.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "support/test_support.hpp"
#include "updater/journal.hpp"

namespace lumacrest::shell {
namespace {

using updater::HelperState;

// The id written into request.json; entries carrying other_id belong to another request and are
// ignored.
constexpr std::string_view request_id = "0123456789abcdef0123456789abcdef";
constexpr std::string_view other_id = "ffffffffffffffffffffffffffffffff";

// From the rows: an entry up to 180 s old or up to 60 s in the future is fresh; 181 s old or 61 s
// ahead is stale. Zero and UINT64_MAX are stale, and the last two checks show the comparison does
// not wrap near either end of the range.
TEST(StartupCheck, StalenessBoundaries) {
    constexpr std::uint64_t now = 1'800'000'000;
    const struct {
        std::uint64_t updated_unix;
        bool stale;
    } cases[] = {
        {now, false},       {now - 180, false}, {now - 181, true}, {now + 60, false},
        {now + 61, true},   {0, true},          {now - 1, false},  {UINT64_MAX, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.updated_unix);
        EXPECT_EQ(journal_entry_is_stale(c.updated_unix, now), c.stale);
    }
    EXPECT_FALSE(journal_entry_is_stale(UINT64_MAX - 10, UINT64_MAX - 70));
    EXPECT_TRUE(journal_entry_is_stale(0, 181));
}

// WAITING_FOR_EXIT and SNAPSHOT end the start while fresh, whatever the outcome, and are marked
// failed once stale; INSTALLING, VERIFYING and ROLLING_BACK end the start while fresh, and the
// last two start a recovery once stale; LAUNCHED starts a recovery only when stale with a failed
// outcome. Finished, lower-case or empty phases, no state, and a state for another request all go
// on.
TEST(StartupCheck, ActionForEachPhaseClass) {
    constexpr std::uint64_t now = 1'800'000'000;
    constexpr std::uint64_t fresh = now - 180;
    constexpr std::uint64_t stale = now - 181;
    using enum JournalAction;
    const struct {
        std::string_view phase;
        std::uint64_t updated_unix;
        bool outcome_failed;
        JournalAction action;
    } cases[] = {
        {"WAITING_FOR_EXIT", fresh, false, EndStart},
        {"SNAPSHOT", fresh, true, EndStart},
        {"SNAPSHOT", stale, false, MarkFailedAndGoOn},
        {"WAITING_FOR_EXIT", now + 61, false, MarkFailedAndGoOn},
        {"INSTALLING", now + 60, false, EndStart},
        {"VERIFYING", fresh, false, EndStart},
        {"ROLLING_BACK", fresh, false, EndStart},
        {"VERIFYING", stale, false, StartRecovery},
        {"ROLLING_BACK", 0, false, StartRecovery},
        {"LAUNCHED", fresh, true, GoOn},
        {"LAUNCHED", stale, false, GoOn},
        {"LAUNCHED", stale, true, StartRecovery},
        {"rolling_back", fresh, false, GoOn},
        {"FAILED", fresh, false, GoOn},
        {"SUCCESS", stale, true, GoOn},
        {"ROLLED_BACK", fresh, false, GoOn},
        {"", fresh, false, GoOn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.phase) + " at " + std::to_string(c.updated_unix));
        const HelperState state{std::string(request_id), std::string(c.phase), c.updated_unix};
        EXPECT_EQ(journal_action(state, request_id, c.outcome_failed, now), c.action);
    }
    EXPECT_EQ(journal_action(std::nullopt, request_id, true, now), GoOn);
    EXPECT_EQ(journal_action(HelperState{std::string(other_id), "INSTALLING", fresh}, request_id, true, now), GoOn);
}

// Where a death test re-runs the test body in a new process (Windows), that process must
// build the same folders as the test that started it, so the names derive from the
// starting process, whose id reaches the child through the environment.
std::string run_token() {
    constexpr std::string_view variable = "LUMACREST_STARTUP_TEST_RUN";
    // A child re-running the body finds the variable set by its parent and reuses the parent's id.
    if (auto token = platform::env_get(variable)) return *token;
    const std::string token = std::to_string(platform::current_process_id());
    // Set in this process's environment so children started later inherit it.
    platform::env_set(variable, token);
    return token;
}

// A fresh folder that stands in for LOCALAPPDATA, deleted afterwards.
struct LocalAppData {
    std::filesystem::path root;
    std::filesystem::path updates;
    // Read before the constructor body overrides LOCALAPPDATA, so the destructor can restore it,
    // or unset it if it was absent.
    std::optional<std::string> previous = platform::env_get("LOCALAPPDATA");

    LocalAppData() {
        // Keeps the folders of several instances in one process apart.
        static std::atomic<int> counter{0};
        root = platform::temp_directory() / ("lumacrest-startup-test-" + run_token() + "-" + std::to_string(counter++));
        // Cleared first so leftovers of an earlier run with the same process id cannot affect the
        // test.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        updates = root / "Lumacrest Updates";
        platform::env_set("LOCALAPPDATA", platform::display_text(root));
    }
    ~LocalAppData() {
        // A recovery helper started from here, and the shell it starts again, run detached:
        // the folder goes once they have ended, not under them.
        for (const auto& program : {helper_copy(), installed_shell()}) {
            // Waits up to three minutes per program, polling every 10 ms, and then goes on
            // regardless.
            const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
            while (platform::file_in_use(program) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (previous) {
            platform::env_set("LOCALAPPDATA", *previous);
        } else {
            platform::env_unset("LOCALAPPDATA");
        }
        // The error_code overload reports failures instead of throwing, which a destructor must
        // not do.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    LocalAppData(const LocalAppData&) = delete;
    LocalAppData& operator=(const LocalAppData&) = delete;

    std::filesystem::path apply() const { return updater::apply_dir(updates); }

    void write(std::string_view name, const nlohmann::json& value) const {
        // ASSERT in a void helper returns only from the helper; the test itself goes on after a
        // failed write.
        ASSERT_TRUE(updater::write_json_atomically(apply() / name, value));
    }
    // Schema 1 gives a well-formed request; the recovery test passes 2 to get one that is read but
    // rejected.
    void write_request(std::uint32_t schema = 1) const {
        write("request.json", {{"schema", schema},
                               {"request_id", request_id},
                               {"from_version", "1.4.3"},
                               {"target_version", "1.5.0"},
                               {"channel", "stable"},
                               {"sequence", 1},
                               {"installer_path", "setup.exe"},
                               {"installer_sha256", std::string(64, 'a')},
                               {"installer_size", 1},
                               {"sidecar_manifest_sha256", std::string(64, 'b')},
                               {"created_at", "2026-12-15T10:00:00Z"}});
    }
    // Ages are given relative to now: positive values lie in the past.
    void write_helper_state(std::string_view phase, std::int64_t age, std::string_view id = request_id) const {
        // Signed arithmetic lets a negative age give a time in the future without wrapping.
        const auto now = static_cast<std::int64_t>(updater::unix_now());
        write("helper.json", {{"request_id", id},
                              {"phase", phase},
                              {"reason", ""},
                              {"updated_unix", static_cast<std::uint64_t>(now - age)}});
    }
    std::string helper_json() const {
        // A missing file yields an empty string.
        auto text = platform::read_file(apply() / "helper.json");
        return text ? *text : std::string();
    }
    std::string helper_log() const {
        auto text = platform::read_file(apply() / "helper.log");
        return text ? *text : std::string();
    }
    std::filesystem::path helper_copy() const {
        // Where the check is expected to copy the recovery helper, in a folder named after the
        // request id.
        return updater::helper_dir(updates) / request_id / "tovel-update-helper.exe";
    }
    bool helper_copy_exists() const { return std::filesystem::exists(helper_copy()); }
    // Where a shell run for a recovery is installed: the recovery works on its folder.
    std::filesystem::path installed_shell() const { return root / "install" / "lumacrest-desktop.exe"; }
};

// Exit code of the death-test child when startup_journal_check returns; 0 means the check ended
// the start itself.
constexpr int went_on = 42;

// Runs the check in a child process (on Windows a new process that runs the test body up
// to this point again, so checks before it must not throw): exit code 0 when it ended the start, `went_on` when
// it returned. The recovery helper is a copy of this test binary; the filter keeps that
// copy from running any test.
#define EXPECT_CHECK_EXITS(code)                                                   \
    EXPECT_EXIT(                                                                   \
        {                                                                          \
            platform::env_set("GTEST_FILTER", "NoTestIsNamedLikeThis");            \
            startup_journal_check();                                               \
            std::exit(went_on);                                                    \
        },                                                                         \
        testing::ExitedWithCode(code), "^$")

// A fresh SNAPSHOT entry counts as a helper still at work: the check exits with 0 and leaves the
// entry as it was.
TEST(StartupCheckProcess, FreshEntryBeforeTheInstallEndsTheStartAndWritesNothing) {
    LocalAppData local;
    local.write_request();
    local.write_helper_state("SNAPSHOT", 0);
    EXPECT_CHECK_EXITS(0);
    // Every journal write also logs a line, so an empty log means nothing was written.
    EXPECT_EQ(nlohmann::json::parse(local.helper_json()).at("phase"), "SNAPSHOT");
    EXPECT_EQ(local.helper_log(), "");
}

// 181 s is one second past the staleness limit. The rewritten entry keeps the request id, takes
// the target version from request.json, has nine members, and one log line with a UTC timestamp
// records it.
TEST(StartupCheckProcess, StaleEntryBeforeTheInstallIsMarkedFailed) {
    LocalAppData local;
    local.write_request();
    local.write_helper_state("WAITING_FOR_EXIT", 181);
    EXPECT_CHECK_EXITS(went_on);

    const auto entry = nlohmann::json::parse(local.helper_json());
    EXPECT_EQ(entry.value("phase", ""), "FAILED");
    EXPECT_EQ(entry.value("reason", ""), "INTERRUPTED_BEFORE_INSTALL");
    EXPECT_EQ(entry.value("request_id", ""), request_id);
    EXPECT_EQ(entry.value("target_version", ""), "1.5.0");
    EXPECT_EQ(entry.size(), 9u);
    const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ FAILED INTERRUPTED_BEFORE_INSTALL\n)");
    EXPECT_TRUE(std::regex_match(local.helper_log(), line)) << local.helper_log();
}

// A stale install phase: the check copies the helper, starts it in recovery mode and ends the
// start; the phase itself is left unchanged.
TEST(StartupCheckProcess, StaleInstallHandsOverToARecoveryHelper) {
    LocalAppData local;
    local.write_request();
    local.write_helper_state("VERIFYING", 181);
    EXPECT_CHECK_EXITS(0);
    EXPECT_TRUE(local.helper_copy_exists());
    const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ helper started \(--recover-update\)\n)");
    EXPECT_TRUE(std::regex_match(local.helper_log(), line)) << local.helper_log();
    EXPECT_EQ(nlohmann::json::parse(local.helper_json()).at("phase"), "VERIFYING");
}

// A rejected request prevents the recovery: no helper copy, no log line, and the start goes on.
TEST(StartupCheckProcess, RecoveryThatCannotStartLetsTheStartGoOn) {
    LocalAppData local;
    local.write_request(2);  // read, but not well formed
    local.write_helper_state("ROLLING_BACK", 1000);
    EXPECT_CHECK_EXITS(went_on);
    EXPECT_FALSE(local.helper_copy_exists());
    EXPECT_EQ(local.helper_log(), "");
}

// A stale LAUNCHED entry leads to recovery only when outcome.json belongs to this request, is
// FAILED and is explicitly rollback safe; otherwise the start goes on.
TEST(StartupCheckProcess, StaleLaunchWithAFailedVerdict) {
    const struct {
        std::string_view name;
        nlohmann::json outcome;
        int exit_code;
    } cases[] = {
        {"rollback safe", {{"request_id", request_id}, {"status", "FAILED"}, {"rollback_safe", true}}, 0},
        {"rollback unsafe", {{"request_id", request_id}, {"status", "FAILED"}, {"rollback_safe", false}}, went_on},
        {"rollback safety unknown", {{"request_id", request_id}, {"status", "FAILED"}}, went_on},
        {"verdict of another request", {{"request_id", other_id}, {"status", "FAILED"}, {"rollback_safe", true}},
         went_on},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalAppData local;
        local.write_request();
        local.write_helper_state("LAUNCHED", 181);
        local.write("outcome.json", c.outcome);
        EXPECT_CHECK_EXITS(c.exit_code);
        // A helper copy exists exactly when the check ended the start by handing over.
        EXPECT_EQ(local.helper_copy_exists(), c.exit_code == 0);
    }
}

// In each case the check goes on without touching helper.json, writing the log or creating the
// helper folder. Without a request file even INSTALLING is ignored, and a fresh LAUNCHED entry is
// left alone despite a failed, rollback-safe verdict.
TEST(StartupCheckProcess, NothingToDoLeavesTheJournalAlone) {
    const struct {
        std::string_view name;
        bool request;
        std::string_view phase;
        std::string_view id;
    } cases[] = {
        {"installing without a request", false, "INSTALLING", request_id},
        {"entry of another request", true, "INSTALLING", other_id},
        {"fresh launch", true, "LAUNCHED", request_id},
        {"other letter case", true, "installing", request_id},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalAppData local;
        if (c.request) local.write_request();
        local.write_helper_state(c.phase, 0, c.id);
        if (c.phase == "LAUNCHED") {
            local.write("outcome.json", {{"request_id", request_id}, {"status", "FAILED"}, {"rollback_safe", true}});
        }
        EXPECT_CHECK_EXITS(went_on);
        EXPECT_EQ(nlohmann::json::parse(local.helper_json()).value("phase", ""), c.phase);
        EXPECT_EQ(local.helper_log(), "");
        EXPECT_FALSE(std::filesystem::exists(updater::helper_dir(local.updates)));
    }
}

// The shell executable is built into the same folder as this test binary.
std::optional<std::filesystem::path> shell_executable() {
    auto self = platform::current_executable_path();
    if (!self) return std::nullopt;
    auto shell = self->parent_path() / "lumacrest-desktop.exe";
    // Returning nullopt here lets the shell test skip instead of fail.
    if (!platform::is_regular_file(shell)) return std::nullopt;
    return shell;
}

struct ShellRun {
    int exit_code = -1;
    std::string output;  // standard output and error
};

using test_support::read_all;

// A GUI start without any display: it fails fatally once it gets past the journal check.
ShellRun run_shell_without_display(const std::filesystem::path& shell, const LocalAppData& local) {
    platform::ProcessOptions options;
    options.program = shell;
    // Starts from this process's environment so only LOCALAPPDATA and the display variables
    // differ.
    options.environment = platform::current_environment();
    platform::environment_set(*options.environment, "LOCALAPPDATA", platform::display_text(local.root));
    // With the display variables removed the GUI cannot come up, so a run that gets past the check
    // fails while building it.
    platform::environment_remove(*options.environment, "DISPLAY");
    platform::environment_remove(*options.environment, "WAYLAND_DISPLAY");
    options.working_directory = local.root;
    options.stdin_mode = platform::Stdio::Null;
    options.stdout_mode = platform::Stdio::Pipe;
    options.stderr_mode = platform::Stdio::Pipe;
    auto child = platform::spawn_process(options);
    if (!child) {
        ADD_FAILURE() << child.error().message;
        return {};
    }
    ShellRun run;
    // Output holds all of stderr followed by all of stdout.
    run.output = read_all(child->stderr_pipe);
    run.output += read_all(child->stdout_pipe);
    auto code = platform::wait(*child);
    // -1 marks a failed wait, matching the default in ShellRun.
    run.exit_code = code ? *code : -1;
    return run;
}

// A helper entry dated a minute ahead is still fresh, so the shell exits 0 silently; a stale
// snapshot is marked failed and the shell goes on to fail the GUI build with exit code 101; a
// stale rollback starts a recovery from a copy of the shell, which exits 0 silently.
TEST(StartupCheckShell, EndsSilentlyOrGoesOnToTheGuiBuild) {
    const auto shell = shell_executable();
    if (!shell) GTEST_SKIP() << "lumacrest-desktop.exe is not built beside the tests";

    {
        SCOPED_TRACE("helper at work, dated a minute ahead");
        LocalAppData local;
        local.write_request();
        // An age of -60 puts updated_unix 60 s in the future, the largest offset that is still
        // fresh.
        local.write_helper_state("INSTALLING", -60);
        const auto run = run_shell_without_display(*shell, local);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.output, "");
    }
    {
        SCOPED_TRACE("stale snapshot");
        LocalAppData local;
        local.write_request();
        local.write_helper_state("SNAPSHOT", 181);
        const auto run = run_shell_without_display(*shell, local);
        EXPECT_EQ(run.exit_code, 101);
        EXPECT_NE(run.output.find("error while building Lumacrest Desktop"), std::string::npos) << run.output;
        EXPECT_EQ(nlohmann::json::parse(local.helper_json()).at("reason"), "INTERRUPTED_BEFORE_INSTALL");
    }
    {
        SCOPED_TRACE("stale rollback starts the shell's own copy in recovery mode");
        LocalAppData local;
        local.write_request();
        local.write_helper_state("ROLLING_BACK", 181);
        // Installed in a folder of its own: the recovery works on the shell's folder and
        // starts the shell there again.
        std::filesystem::create_directories(local.installed_shell().parent_path());
        // copy_file fails if the target exists; each LocalAppData gets a new folder, so it does
        // not.
        std::filesystem::copy_file(*shell, local.installed_shell());
        const auto run = run_shell_without_display(local.installed_shell(), local);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.output, "");
        EXPECT_TRUE(local.helper_copy_exists());
        EXPECT_NE(local.helper_log().find(" helper started (--recover-update)\n"), std::string::npos);
    }
}

}  // namespace
}  // namespace lumacrest::shell
