/*
 * Runs a copy of the built executable with chosen command lines and tells which mode it took from
 * its exit code and error output. Command lines the helper cannot use start the shell, which
 * without a display fails while building the application with exit code 101 and a one-line error.
 * A full helper command line exits with 2 and prints nothing. A fresh INSTALLING journal entry
 * makes the shell exit with 0 before it builds anything.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "install_folder.hpp"

namespace lumacrest::e2e {
namespace {

// Prefix of the error output of a shell that failed while building the application.
const std::string build_failure = "error while building Lumacrest Desktop: ";

TEST(ExecutableModes, IncompleteHelperCommandLinesStartTheShell) {
    // The five lines are: no arguments; a flag with no value; a main executable inside a
    // subfolder; no --updates-dir; --print-config with no output path.
    const std::vector<std::vector<std::string>> command_lines{
        {},
        {"--apply-update", "--main-exe", "app.exe", "--updates-dir", "U", "--install-dir", "I", "--from-version"},
        {"--recover-update", "--main-exe", "sub/app.exe", "--updates-dir", "U", "--install-dir", "I",
         "--from-version", "1.4.2"},
        {"--apply-update", "--main-exe", "app.exe", "--install-dir", "I", "--from-version", "1.4.2"},
        {"--print-config"},
    };
    for (const auto& arguments : command_lines) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        // Fresh folders for each command line, so no run sees files left by the one before; `true`
        // installs the GUI backend so the shell can get as far as building.
        TempFolder install;
        TempFolder data("data");
        fs::path exe = install_executable(install.path(), true);
        // Without a display the shell gets as far as building the application.
        Finished run = run_to_end(exe, arguments, headless_environment(data.path()));
        EXPECT_EQ(run.exit_code, 101);
        EXPECT_TRUE(run.error_output.starts_with(build_failure)) << run.error_output;
        EXPECT_TRUE(run.error_output.ends_with("\n")) << run.error_output;
    }
}

TEST(ExecutableModes, HelperCommandLineRunsTheHelper) {
    TempFolder install;
    TempFolder data("data");
    fs::path exe = install_executable(install.path());
    // A complete helper command line without the GUI backend; the updates folder is the empty data
    // folder, so no request is there.
    Finished run = run_to_end(exe,
                              {"--apply-update", "--main-exe", "Lumacrest.EXE", "--updates-dir",
                               platform::display_text(data.path()), "--install-dir",
                               platform::display_text(install.path()), "--from-version", "1.4.2"},
                              headless_environment(data.path()));
    EXPECT_EQ(run.exit_code, 2) << run.error_output;
    EXPECT_EQ(run.error_output, "");
}

// A fresh journal entry of a running install: the shell steps aside before it builds anything.
TEST(ExecutableModes, JournalCheckComesBeforeTheApplication) {
    TempFolder install;
    TempFolder local_app_data("data");
    fs::path exe = install_executable(install.path(), true);
    fs::path apply = local_app_data.path() / "Lumacrest Updates" / "apply";
    // Seconds since the epoch, so the entry's updated_unix is current.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    write_text(apply / "request.json",
               R"({"schema":1,"request_id":"r-1","from_version":"1.4.2","target_version":"1.4.3","channel":"stable",)"
               R"("sequence":1,"installer_path":"x.exe","installer_sha256":"00","installer_size":1,)"
               R"("sidecar_manifest_sha256":"00","created_at":"2026-01-01T00:00:00Z"})");
    // The entry names the same request_id as request.json.
    write_text(apply / "helper.json",
               R"({"request_id":"r-1","phase":"INSTALLING","updated_unix":)" + std::to_string(now) + "}");

    // The updates folder is found through LOCALAPPDATA, under "Lumacrest Updates"; exit code 0
    // with no output, where a shell that went on to build would give 101.
    Finished run = run_to_end(exe, {"--apply-update", "--main-exe", "app.exe"}, headless_environment(local_app_data.path()));
    EXPECT_EQ(run.exit_code, 0) << run.error_output;
    EXPECT_EQ(run.error_output, "");
}

}  // namespace
}  // namespace lumacrest::e2e
