#pragma once
// One update laid out in temporary folders, as the sidecar leaves it before "apply_update":
// an install folder holding the old version, the updates folder with the staged installer
// (the test installer, the new version's tree as its payload) and request.json; and the
// update helper run from its copy in the helper folder, as the shell's hand-over starts it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "install_folder.hpp"
#include "support/test_support.hpp"
#include "updater/helper_files.hpp"
#include "updater/journal.hpp"

namespace lumacrest::e2e {

using nlohmann::json;

inline constexpr std::string_view scene_request_id = "00112233445566778899aabbccddeeff";
inline constexpr std::string_view sidecar_folder = "sidecar/tovel-sidecar";

using test_support::tree_contents;
using test_support::TreeContents;

// Names the first difference, for a readable failure.
inline std::string first_difference(const TreeContents& got, const TreeContents& expected) {
    for (const auto& [path, content] : expected) {
        auto found = got.find(path);
        if (found == got.end()) return "missing " + path;
        if (found->second != content) return "differs " + path;
    }
    for (const auto& [path, content] : got) {
        if (!expected.contains(path)) return "extra " + path;
    }
    return "none";
}

// A version tree of test applications: the main executable and the sidecar, each with its
// script beside it, the sidecar's manifest and a few data files.
struct VersionTree {
    json app_script;               // test-app.json of the main executable
    json sidecar_script;           // test-app.json of the sidecar executable
    std::string manifest;          // sidecar/tovel-sidecar/install_manifest.json
    std::map<std::string, std::string> data;  // further files by relative path
};

inline void write_version_tree(const fs::path& folder, const VersionTree& tree, const fs::path& main_program) {
    const fs::path sidecar = folder / sidecar_folder;
    fs::create_directories(sidecar);
    fs::copy_file(main_program, folder / "lumacrest-desktop.exe", fs::copy_options::overwrite_existing);
    fs::copy_file(LUMACREST_TEST_APP, sidecar / "tovel-sidecar.exe", fs::copy_options::overwrite_existing);
    write_text(folder / "test-app.json", tree.app_script.dump());
    write_text(sidecar / "test-app.json", tree.sidecar_script.dump());
    write_text(sidecar / "install_manifest.json", tree.manifest);
    for (const auto& [path, bytes] : tree.data) write_text(folder / path, bytes);
}

inline VersionTree old_version_tree() {
    return {{{"version", "1.4.3"}}, json::object(), R"({"version":"1.4.3"})",
            {{"data/readme.txt", "old readme\n"}, {"data/old-only.txt", "only in the old version\n"}}};
}

inline VersionTree new_version_tree() {
    return {{{"version", "1.4.4"}, {"until_released", true}}, json::object(), R"({"version":"1.4.4","files":12})",
            {{"data/readme.txt", "new readme\n"}, {"data/new/only.txt", "only in the new version\n"}}};
}

using test_support::wait_for;

// A fresh folder below the system's temporary folder, one of many in a test, removed with
// everything in it.
class ScratchFolder {
public:
    ScratchFolder() {
        static std::atomic<int> counter{0};
        path_ = platform::temp_directory() /
                ("lumacrest-scene-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(counter++));
        (void)platform::remove_tree(path_);
        fs::create_directories(path_);
        path_ = fs::canonical(path_);
    }
    ~ScratchFolder() { (void)platform::remove_tree(path_); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct UpdateScene;
// Waits until the scene's processes, released, have gone, and stops those that stay, where
// the platform lets the test find them (scene_processes_*.cpp).
void end_scene_processes(const UpdateScene& scene);

struct UpdateScene {
    ScratchFolder root;
    fs::path install = root.path() / "Install Dir";
    fs::path updates = root.path() / "Lumacrest Updates";  // LOCALAPPDATA is the root
    fs::path staging = updates / "staging";
    fs::path app_log = root.path() / "app-starts.jsonl";
    TreeContents old_tree;
    TreeContents new_tree;  // the old tree with the payload installed over it
    json request;
    unsigned time_scale = 20;   // 1: the helper keeps the system clock
    bool with_display = false;  // whether started shells may open windows

    // `main_program` stands in for the shell in both trees: the test application, or a
    // build of the real shell.
    explicit UpdateScene(VersionTree old_version = old_version_tree(), VersionTree new_version = new_version_tree(),
                         const fs::path& old_main = LUMACREST_TEST_APP, const fs::path& new_main = LUMACREST_TEST_APP)
        : UpdateScene([&](const fs::path& folder, bool is_new) {
              write_version_tree(folder, is_new ? new_version : old_version, is_new ? new_main : old_main);
          }) {}

    // `write_tree(folder, is_new)` lays out the old version (the install folder) or the new
    // one (the installer's payload).
    explicit UpdateScene(const std::function<void(const fs::path&, bool)>& write_tree) {
        write_tree(install, false);
        write_tree(staging / "payload", true);
        fs::copy_file(LUMACREST_TEST_INSTALLER, staging / "setup.exe");
        old_tree = tree_contents(install);
        new_tree = old_tree;
        for (const auto& [path, content] : tree_contents(staging / "payload")) new_tree[path] = content;

        const auto installer = updater::sha256_file(staging / "setup.exe");
        const auto manifest = updater::sha256_file(staging / "payload" / sidecar_folder / "install_manifest.json");
        EXPECT_TRUE(installer && manifest);
        request = {{"schema", 1},
                   {"request_id", scene_request_id},
                   {"from_version", "1.4.3"},
                   {"target_version", "1.4.4"},
                   {"channel", "stable"},
                   {"sequence", 7},
                   {"installer_path", platform::display_text(staging / "setup.exe")},
                   {"installer_sha256", installer ? installer->sha256 : ""},
                   {"installer_size", installer ? installer->size : 0},
                   {"sidecar_manifest_sha256", manifest ? manifest->sha256 : ""},
                   {"created_at", "2026-12-15T21:00:00Z"}};
        write_request();
    }

    // Every process the scene starts carries this file's name in its environment; test
    // applications end once it exists. At the scene's end, whatever still carries it is
    // released, then stopped.
    fs::path release_file() const { return root.path() / "release-apps"; }
    void release_apps() const { write_text(release_file(), ""); }
    // The environment entry that marks the scene's processes.
    std::string tag() const { return "LUMACREST_TEST_APP_RELEASE=" + platform::display_text(release_file()); }
    ~UpdateScene() {
        release_apps();
        end_scene_processes(*this);
    }
    UpdateScene(const UpdateScene&) = delete;
    UpdateScene& operator=(const UpdateScene&) = delete;

    fs::path apply() const { return updates / "apply"; }
    void write_request() const { write_text(apply() / "request.json", request.dump(2)); }
    void write_installer_script(const json& script) const { write_text(staging / "setup.script.json", script.dump()); }
    void write_outcome(const json& outcome) const {
        write_text(apply() / "outcome.tmp", outcome.dump(2));
        ASSERT_TRUE(platform::rename_replace(apply() / "outcome.tmp", apply() / "outcome.json"));
    }

    platform::Environment environment() const {
        platform::Environment env = platform::current_environment();
        platform::environment_set(env, "LUMACREST_TEST_HELPER_TIME_SCALE", std::to_string(time_scale));
        platform::environment_set(env, "LUMACREST_TEST_APP_LOG", platform::display_text(app_log));
        platform::environment_set(env, "LUMACREST_TEST_APP_RELEASE", platform::display_text(release_file()));
        platform::environment_set(env, "LOCALAPPDATA", platform::display_text(root.path()));
        platform::environment_remove(env, "TOVEL_SIDECAR_EXE");
        if (!with_display) {
            platform::environment_remove(env, "DISPLAY");
            platform::environment_remove(env, "WAYLAND_DISPLAY");
        }
        return env;
    }

    // The shell's hand-over: the executable copied to U/helper/<id>/tovel-update-helper.exe
    // and started there in apply mode. Not detached, so that the test sees its exit code.
    platform::ProcessOptions helper_start(const fs::path& shell = built_executable(),
                                          std::string_view from_version = "1.4.3") const {
        const std::string id = request.value("request_id", "");
        const fs::path folder = updates / "helper" / id;
        fs::create_directories(folder);
        fs::copy_file(shell, folder / "tovel-update-helper.exe", fs::copy_options::overwrite_existing);
        platform::ProcessOptions options;
        options.program = folder / "tovel-update-helper.exe";
        options.arguments = {"--apply-update",   "--updates-dir", platform::display_text(updates),
                             "--install-dir",    platform::display_text(install),
                             "--main-exe",       "lumacrest-desktop.exe",
                             "--from-version",   std::string(from_version)};
        options.working_directory = folder;
        options.environment = environment();
        options.stdin_mode = platform::Stdio::Null;
        options.stdout_mode = platform::Stdio::Null;
        options.stderr_mode = platform::Stdio::Null;
        return options;
    }
    platform::Result<platform::Child> start_helper() const { return platform::spawn_process(helper_start()); }

    // Starts the installed sidecar (a test application with `script`: how long it runs)
    // detached, as a sidecar still ending its work, and waits until it has started.
    bool start_sidecar(const json& script) const {
        const int before = starts_of("tovel-sidecar.exe", false);
        write_text(install / sidecar_folder / "test-app.json", script.dump());
        platform::ProcessOptions options;
        options.program = install / sidecar_folder / "tovel-sidecar.exe";
        options.environment = environment();
        options.stdin_mode = options.stdout_mode = options.stderr_mode = platform::Stdio::Null;
        options.detach = platform::Detach::Detached;
        if (!platform::spawn_process(options)) return false;
        return wait_for([&] { return starts_of("tovel-sidecar.exe", false) > before; });
    }
    bool start_sidecar(double seconds) const { return start_sidecar(json{{"run_seconds", seconds}}); }

    std::optional<json> helper_state() const {
        auto text = read_text(apply() / "helper.json");
        if (!text) return std::nullopt;
        json state = json::parse(*text, nullptr, false);
        if (state.is_discarded()) return std::nullopt;
        return state;
    }
    // Plays the minutes that pass before the next start: the entry, 200 s older, is stale.
    void age_journal() const {
        auto state = helper_state();
        if (!state) return;
        (*state)["updated_unix"] = (*state)["updated_unix"].get<std::uint64_t>() - 200;
        write_text(apply() / "helper.aged", state->dump(2));
        ASSERT_TRUE(platform::rename_replace(apply() / "helper.aged", apply() / "helper.json"));
    }
    std::string phase() const {
        auto state = helper_state();
        return state ? state->value("phase", "") : "";
    }
    // helper.log without its time stamps.
    std::vector<std::string> log_entries() const {
        std::vector<std::string> entries;
        const std::string text = read_text(apply() / "helper.log").value_or("");
        std::size_t start = 0;
        for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
            const std::string line = text.substr(start, lf - start);
            const std::size_t blank = line.find(' ');
            entries.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
            start = lf + 1;
        }
        return entries;
    }
    // Log entries other than heartbeats.
    std::vector<std::string> steps() const {
        std::vector<std::string> kept;
        for (const auto& entry : log_entries()) {
            if (!entry.ends_with(" WAITING") && !entry.ends_with(" COPYING") && !entry.ends_with(" RUNNING") &&
                !entry.ends_with(" WAITING_FOR_NEW_VERSION")) {
                kept.push_back(entry);
            }
        }
        return kept;
    }
    // Starts of the installed main executable without arguments: launches and relaunches.
    int app_starts() const { return starts_of("lumacrest-desktop.exe", true); }
    // Starts of test applications named `program`, only those without arguments when asked.
    int starts_of(std::string_view program, bool without_arguments) const {
        return static_cast<int>(start_records(program, without_arguments).size());
    }
    // What those starts logged: "program", "arguments", "working_dir".
    std::vector<json> start_records(std::string_view program, bool without_arguments) const {
        std::vector<json> records;
        const std::string text = read_text(app_log).value_or("");
        std::size_t start = 0;
        for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
            json line = json::parse(text.substr(start, lf - start), nullptr, false);
            start = lf + 1;
            if (!line.is_object() || (without_arguments && !line["arguments"].empty())) continue;
            if (platform::path_from_utf8(line.value("program", "")).filename() == program) {
                records.push_back(std::move(line));
            }
        }
        return records;
    }
};

}  // namespace lumacrest::e2e
