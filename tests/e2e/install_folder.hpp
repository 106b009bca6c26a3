#pragma once
// A temporary install folder holding a copy of the built executable, and a way to run it.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace lumacrest::e2e {

namespace fs = std::filesystem;

// A folder below the system's temporary folder, unique to this process and test, removed
// when the test ends.
class TempFolder {
public:
    explicit TempFolder(std::string_view leaf = {}) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "lumacrest-e2e-" + std::to_string(platform::current_process_id()) + "-" +
                           (test ? std::string(test->test_suite_name()) + "." + test->name() : "x");
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        root_ = platform::temp_directory() / name;
        (void)platform::remove_tree(root_);
        path_ = leaf.empty() ? root_ : root_ / platform::path_from_utf8(leaf);
        EXPECT_TRUE(platform::create_directories(path_));
        path_ = fs::canonical(path_);
    }
    ~TempFolder() { (void)platform::remove_tree(root_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path root_;
    fs::path path_;
};

inline fs::path built_executable() { return platform::path_from_utf8(LUMACREST_EXE); }
inline fs::path build_bin_dir() { return platform::path_from_utf8(LUMACREST_BIN_DIR); }

// Copies the build's GUI backend module and the folder of the engine's extensions beside it
// into `folder`.
inline void install_gui_backend(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(build_bin_dir())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("lumacrest-webview")) {
            fs::copy(entry.path(), folder / name, fs::copy_options::overwrite_existing | fs::copy_options::recursive);
        }
    }
}

// Copies the executable into `folder` as lumacrest-desktop.exe and returns its path. With
// `with_backend`, the GUI backend comes along.
inline fs::path install_executable(const fs::path& folder, bool with_backend = false) {
    fs::path exe = folder / "lumacrest-desktop.exe";
    fs::copy_file(built_executable(), exe, fs::copy_options::overwrite_existing);
    if (with_backend) install_gui_backend(folder);
    return exe;
}

inline void write_text(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(platform::write_file(file, bytes));
}

inline std::optional<std::string> read_text(const fs::path& file) {
    auto bytes = platform::read_file(file);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// This process's environment without a display, the updates folder pointed at `local_app_data`.
inline platform::Environment headless_environment(const fs::path& local_app_data) {
    platform::Environment env = platform::current_environment();
    for (std::string_view name : {"DISPLAY", "WAYLAND_DISPLAY", "TOVEL_ENV", "TOVEL_SIDECAR_EXE"}) {
        platform::environment_remove(env, name);
    }
    platform::environment_set(env, "LOCALAPPDATA", platform::display_text(local_app_data));
    return env;
}

struct Finished {
    int exit_code = -1;
    std::string error_output;
};

// Runs the program to its end and collects its error output.
inline Finished run_to_end(const fs::path& program, std::vector<std::string> arguments, platform::Environment env,
                           std::optional<fs::path> working_directory = std::nullopt) {
    platform::ProcessOptions options;
    options.program = program;
    options.arguments = std::move(arguments);
    options.environment = std::move(env);
    options.working_directory = std::move(working_directory);
    options.stdin_mode = platform::Stdio::Null;
    options.stdout_mode = platform::Stdio::Null;
    options.stderr_mode = platform::Stdio::Pipe;
    Finished finished;
    auto child = platform::spawn_process(options);
    if (!child) {
        ADD_FAILURE() << "cannot start " << program << ": " << child.error().message;
        return finished;
    }
    std::array<char, 4096> buffer{};
    while (true) {
        auto got = platform::read_pipe(child->stderr_pipe, buffer);
        if (!got || *got == 0) break;
        finished.error_output.append(buffer.data(), *got);
    }
    auto code = platform::wait(*child);
    if (!code) {
        ADD_FAILURE() << "cannot wait for " << program << ": " << code.error().message;
        return finished;
    }
    finished.exit_code = *code;
    return finished;
}

}  // namespace lumacrest::e2e
