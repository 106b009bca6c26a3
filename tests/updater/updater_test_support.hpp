/*
 * Test helpers for the updater. ScratchDir and EnvOverride undo their change when they leave
 * scope. valid_request, request_json and write_request build a request that passes every check and
 * write it as JSON into the apply folder of a given updates folder. write_request goes through
 * write_text, which creates the parent folders first, so a test needs only a ScratchDir path to
 * start from.
 */
#pragma once
// Scratch folders, environment overrides and journal files for the updater tests.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "updater/journal.hpp"

namespace lumacrest::updater_test {

// The helper copy writes its start record to the file this variable names.
inline constexpr std::string_view helper_record_variable = "LUMACREST_TEST_HELPER_RECORD";

// The request id every fixture uses; verdict_test builds its outcomes with the same 32-character
// text.
inline constexpr std::string_view request_id = "0123456789abcdef0123456789abcdef";

// A fresh folder below the system's temporary folder, deleted with everything in it.
struct ScratchDir {
    std::filesystem::path path;

    ScratchDir() {
        // The process id keeps parallel test processes apart and the counter keeps folders within
        // one process apart, e.g. process 812 gets lumacrest-updater-test-812-0, then -812-1.
        static std::atomic<int> counter{0};
        path = platform::temp_directory() / ("lumacrest-updater-test-" + std::to_string(platform::current_process_id()) +
                                             "-" + std::to_string(counter++));
        // Clears anything an earlier run with the same process id left behind, so the folder
        // starts empty.
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ignored;
        // The error_code overload keeps a failed delete from throwing out of the destructor.
        std::filesystem::remove_all(path, ignored);
    }
    // Copies are refused because each copy's destructor would delete the same folder.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

// Sets or unsets a variable for one test and puts the old value back afterwards.
struct EnvOverride {
    std::string name;
    std::optional<std::string> previous;

    EnvOverride(std::string_view variable, std::optional<std::string_view> value)
        : name(variable), previous(platform::env_get(variable)) {
        if (value) {
            platform::env_set(name, *value);
        } else {
            platform::env_unset(name);
        }
    }
    ~EnvOverride() {
        if (previous) {
            platform::env_set(name, *previous);
        } else {
            platform::env_unset(name);
        }
    }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;
};

inline std::string read_text(const std::filesystem::path& path) {
    auto bytes = platform::read_file(path);
    return bytes ? *bytes : std::string();
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    // ASSERT_TRUE in this helper ends only this function on failure, not the calling test.
    ASSERT_TRUE(platform::write_file(path, text)) << path;
}

// A request that passes every check against `updates_dir` once its installer exists.
inline updater::ApplyRequest valid_request(const std::filesystem::path& updates_dir) {
    updater::ApplyRequest request;
    request.schema = 1;
    request.request_id = std::string(request_id);
    request.from_version = "1.4.3";
    request.target_version = "1.5.0";
    request.channel = "stable";
    request.sequence = 1;
    request.installer_path = platform::display_text(updater::staging_dir(updates_dir) / "setup.exe");
    request.installer_sha256 = std::string(64, 'a');
    request.installer_size = 1024;
    request.sidecar_manifest_sha256 = std::string(64, 'b');
    request.created_at = "2026-12-15T10:00:00Z";
    return request;
}

inline nlohmann::json request_json(const updater::ApplyRequest& r) {
    return {{"schema", r.schema},
            {"request_id", r.request_id},
            {"from_version", r.from_version},
            {"target_version", r.target_version},
            {"channel", r.channel},
            {"sequence", r.sequence},
            {"installer_path", r.installer_path},
            {"installer_sha256", r.installer_sha256},
            {"installer_size", r.installer_size},
            {"sidecar_manifest_sha256", r.sidecar_manifest_sha256},
            {"created_at", r.created_at}};
}

inline void write_request(const std::filesystem::path& updates_dir, const updater::ApplyRequest& request) {
    write_text(updater::apply_dir(updates_dir) / "request.json", request_json(request).dump(2));
}

}  // namespace lumacrest::updater_test
