#pragma once
// What the helper's sequences are tested against: a clock that only moves when the helper
// sleeps, install folders made of the test application, running copies of it that keep
// files busy, and readers of the journal the helper writes.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "support/test_support.hpp"
#include "updater/helper_args.hpp"
#include "updater/helper_clock.hpp"
#include "updater/helper_files.hpp"
#include "updater_test_support.hpp"

namespace lumacrest::updater_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline fs::path test_app_program() { return platform::path_from_utf8(LUMACREST_TEST_APP); }
inline fs::path test_installer_program() { return platform::path_from_utf8(LUMACREST_TEST_INSTALLER); }

inline constexpr std::string_view main_exe = "lumacrest-desktop.exe";

// Time stands still until the helper sleeps; each sleep moves it on at once. `on_sleep`
// runs after every sleep, with the time since the start, to change the world on cue;
// `on_reading` runs at every reading of the time (a tree copy reads it after each file).
// Pauses up to `real_up_to` also pass for real, so that a child process polled at that
// pace (the version query's 200 ms) has its real time to answer.
struct FakeClock {
    updater::HelperInstant start{std::chrono::hours(1000)};
    updater::HelperInstant now = start;
    std::chrono::milliseconds real_up_to{0};
    std::chrono::milliseconds tick_per_reading{0};  // moves time on at every reading too
    std::vector<std::chrono::milliseconds> sleeps;
    std::function<void(std::chrono::milliseconds elapsed)> on_sleep;
    std::function<void()> on_reading;

    updater::HelperClock clock() {
        return updater::HelperClock{
            .now =
                [this] {
                    if (on_reading) on_reading();
                    return now += tick_per_reading;
                },
            .sleep =
                [this](std::chrono::milliseconds pause) {
                    sleeps.push_back(pause);
                    if (pause <= real_up_to) std::this_thread::sleep_for(pause);
                    now += pause;
                    if (on_sleep) on_sleep(std::chrono::duration_cast<std::chrono::milliseconds>(now - start));
                },
        };
    }
};

// The install folder's main executable and sidecar as test applications answering
// `script` ("version" and the rest of the test application's keys), plus `files`.
inline void make_install_dir(const fs::path& install_dir, const nlohmann::json& script,
                             const std::vector<std::pair<std::string, std::string>>& files = {}) {
    const fs::path sidecar = install_dir / "sidecar" / "tovel-sidecar";
    fs::create_directories(sidecar);
    fs::copy_file(test_app_program(), install_dir / std::string(main_exe), fs::copy_options::overwrite_existing);
    fs::copy_file(test_app_program(), sidecar / "tovel-sidecar.exe", fs::copy_options::overwrite_existing);
    write_text(install_dir / "test-app.json", script.dump());
    write_text(sidecar / "test-app.json", script.dump());
    for (const auto& [name, content] : files) write_text(install_dir / platform::path_from_utf8(name), content);
}

using test_support::file_contents;

// A copy of the test application started from `folder` with `script`; ended and
// collected when the test ends.
struct RunningApp {
    platform::Child child;

    RunningApp(const fs::path& folder, const nlohmann::json& script, std::string_view name = "holder.exe") {
        fs::create_directories(folder);
        const fs::path program = folder / platform::path_from_utf8(name);
        fs::copy_file(test_app_program(), program, fs::copy_options::overwrite_existing);
        write_text(folder / "test-app.json", script.dump());
        start(program);
    }
    // Starts `program` as it is (an install folder's own executable).
    explicit RunningApp(const fs::path& program) { start(program); }

    void start(const fs::path& program) {
        platform::ProcessOptions options;
        options.program = program;
        options.stdin_mode = platform::Stdio::Null;
        auto started = platform::spawn_process(options);
        EXPECT_TRUE(started) << started.error().message;
        if (started) child = std::move(*started);
    }
    void stop() {
        if (child.pid != 0 && !child.reaped) {
            (void)platform::terminate(child, 1);
            (void)platform::wait(child);
        }
    }
    ~RunningApp() { stop(); }
    RunningApp(const RunningApp&) = delete;
    RunningApp& operator=(const RunningApp&) = delete;
};

using test_support::wait_for;

// helper.log entries without their time stamps.
inline std::vector<std::string> log_entries(const fs::path& updates_dir) {
    std::vector<std::string> entries;
    const std::string text = read_text(updater::apply_dir(updates_dir) / "helper.log");
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        const auto blank = line.find(' ');
        entries.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return entries;
}

inline std::size_t count_entries(const fs::path& updates_dir, std::string_view entry) {
    const auto entries = log_entries(updates_dir);
    return static_cast<std::size_t>(std::count(entries.begin(), entries.end(), entry));
}

// "<phase> <reason>" of helper.json, or "" when there is none.
inline std::string journal_state(const fs::path& updates_dir) {
    const auto text = read_text(updater::apply_dir(updates_dir) / "helper.json");
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_object()) return "";
    return value.value("phase", std::string()) + " " + value.value("reason", std::string());
}

// The starts the test applications logged: one JSON record each.
struct AppLog {
    fs::path file;
    EnvOverride variable;
    explicit AppLog(const fs::path& folder)
        : file(folder / "app-starts.log"), variable("LUMACREST_TEST_APP_LOG", platform::display_text(file)) {}

    std::vector<nlohmann::json> starts() const {
        std::vector<nlohmann::json> records;
        std::istringstream lines(read_text(file));
        for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line, nullptr, false));
        return records;
    }
    // Starts without arguments: relaunches, as opposed to version queries.
    std::size_t relaunches() const {
        std::size_t count = 0;
        for (const auto& record : starts()) count += record.value("arguments", nlohmann::json::array()).empty();
        return count;
    }
};

// Links need privileges on Windows; where one cannot be made the link cases are left out.
inline bool make_folder_link(const fs::path& target, const fs::path& link) {
    std::error_code error;
    fs::create_directory_symlink(target, link, error);
    return !error;
}

inline updater::HelperArgs helper_args(const fs::path& updates_dir, const fs::path& install_dir) {
    return updater::HelperArgs{updates_dir, install_dir, std::string(main_exe), "1.4.3"};
}

}  // namespace lumacrest::updater_test
