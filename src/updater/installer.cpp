/*
 * Runs the helper's two child processes: the silent installer, and the installed main executable
 * in its --print-config mode, whose JSON report supplies the installed version. Both children
 * start through quiet_child, with null standard streams and no console window. The installer gets
 * up to 900 s and writes RUNNING heartbeats to the journal, and it is never killed. A version
 * query that runs 30 s or cannot be waited on is terminated and reaped. Any failure in the query
 * yields no version rather than an error text.
 */
#include "updater/installer.hpp"

#include <cstdint>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"

namespace lumacrest::updater {

namespace {

constexpr std::chrono::milliseconds installer_poll_interval{500};
constexpr std::chrono::seconds installer_limit{900};
constexpr std::int64_t installer_heartbeat_seconds = 5;
constexpr std::chrono::milliseconds query_poll_interval{200};
constexpr std::int64_t query_limit_seconds = 30;
constexpr int terminated_exit_code = 1;

using Failure = std::unexpected<std::string>;

platform::ProcessOptions quiet_child(const Path& program, const Path& working_dir) {
    platform::ProcessOptions options;
    options.program = program;
    options.working_directory = working_dir;
    options.stdin_mode = platform::Stdio::Null;
    options.stdout_mode = platform::Stdio::Null;
    options.stderr_mode = platform::Stdio::Null;
    options.no_console_window = true;
    return options;
}

std::optional<std::string> version_member(const std::string& report) {
    // Parsed without exceptions: malformed text gives a discarded value, which is not an object,
    // so nothing is returned.
    const auto value = nlohmann::json::parse(report, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    const auto found = value.find("version");
    if (found == value.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

std::expected<void, std::string> run_installer(const Path& installer, const Path& install_dir,
                                               const Path& updates_dir, const ApplyRequest& request,
                                               const HelperClock& clock) {
    auto options = quiet_child(installer, updates_dir);
    options.arguments = {"/S", "/UPDATE"};
    options.raw_last_argument = "/D=" + platform::display_text(install_dir);
    auto child = platform::spawn_process(options);
    if (!child) return Failure("INSTALLER_SPAWN");

    // The child's handle is released when `child` goes, on every way out; the installer
    // itself is never ended from here.
    const HelperInstant start = clock.now();
    HelperInstant heartbeat = start;
    for (;;) {
        auto exited = platform::try_wait(*child);
        if (!exited) return Failure("INSTALLER_WAIT");
        if (*exited) {
            // Only exit code 0 succeeds; code 1 becomes INSTALLER_EXIT_1, and the signed cast
            // makes codes above 2^31 print negative.
            if (**exited == 0) return {};
            return Failure("INSTALLER_EXIT_" + std::to_string(static_cast<std::int32_t>(**exited)));
        }
        const HelperInstant now = clock.now();
        // Compares the raw duration, so the timeout needs strictly more than 900 s.
        if (now - start > installer_limit) return Failure("INSTALLER_TIMEOUT");
        if (whole_seconds_between(heartbeat, now) >= installer_heartbeat_seconds) {
            (void)write_helper_state(updates_dir, request, "INSTALLING", "RUNNING");
            heartbeat = now;
        }
        clock.sleep(installer_poll_interval);
    }
}

std::optional<std::string> query_installed_version(const Path& install_dir, std::string_view main_exe,
                                                   const Path& updates_dir, const HelperClock& clock) {
    const Path report = apply_dir(updates_dir) / "print-config.json";
    std::error_code ignored;
    // Removed first so that a report left by an earlier query cannot pass as this one; a failed
    // removal is ignored.
    std::filesystem::remove(report, ignored);
    // The report lands in U\apply, which the diagnostic mode does not create.
    (void)platform::create_directories(report.parent_path());

    auto options = quiet_child(install_dir / platform::path_from_utf8(main_exe), install_dir);
    // The child runs in the install folder: a relative updates folder must reach it in full.
    Path absolute_report = std::filesystem::absolute(report, ignored);
    // absolute() with an error code returns an empty path on failure, so the relative path is used
    // then.
    if (absolute_report.empty()) absolute_report = report;
    options.arguments = {"--print-config", platform::display_text(absolute_report)};
    auto child = platform::spawn_process(options);
    if (!child) return std::nullopt;

    const HelperInstant start = clock.now();
    for (;;) {
        auto exited = platform::try_wait(*child);
        // A failed wait, or a child still running after 30 whole seconds, is killed with exit code
        // 1 and reaped, and no version is returned.
        if (!exited || (!*exited && whole_seconds_between(start, clock.now()) >= query_limit_seconds)) {
            platform::terminate_and_reap(*child, terminated_exit_code);
            return std::nullopt;
        }
        if (*exited) break;
        clock.sleep(query_poll_interval);
    }

    // Read once the child has exited, whatever its exit code. A missing report, text that is not
    // JSON, or a report without a string "version" gives nothing.
    auto text = platform::read_file(report);
    if (!text) return std::nullopt;
    return version_member(*text);
}

}  // namespace lumacrest::updater
