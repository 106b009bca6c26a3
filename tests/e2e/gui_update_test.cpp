// The whole update cycle with the real shell on a virtual display: the installed 1.4.3
// receives "apply_update" from its sidecar, hands over to the helper and exits; the helper
// installs a build of the same shell that reports 1.4.4, launches it and waits for its
// sidecar's verdict.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "linux_processes.hpp"

namespace lumacrest::e2e {
namespace {

using namespace std::chrono_literals;

const char* const production_config =
    R"({"environment":"production","cloudUrl":"https://cloud.lumacrest.example","healthPath":"/api/health",)"
    R"("updateUrl":"https://updates.lumacrest.example/desktop"})";

// An install folder as the product installs it: the shell, its GUI backend, the
// configuration and the sidecar (here the test sidecar) with its manifest.
void write_shell_tree(const fs::path& folder, const fs::path& shell, std::string_view version) {
    fs::create_directories(folder / sidecar_folder);
    fs::copy_file(shell, folder / "lumacrest-desktop.exe");
    install_gui_backend(folder);
    write_text(folder / "config" / "env.production.json", production_config);
    fs::copy_file(LUMACREST_TEST_SIDECAR, folder / sidecar_folder / "tovel-sidecar.exe");
    write_text(folder / sidecar_folder / "install_manifest.json", R"({"version":")" + std::string(version) + "\"}");
}

std::optional<int> exit_code_within(platform::Child& child, std::chrono::milliseconds limit) {
    std::optional<int> code;
    wait_for(
        [&] {
            auto status = platform::try_wait(child);
            if (status && status->has_value()) code = **status;
            return code.has_value();
        },
        limit);
    return code;
}

class ShellUpdate {
public:
    // `new_version_steps`: what the 1.4.4 sidecar does once started.
    explicit ShellUpdate(const json& new_version_steps)
        : scene_([](const fs::path& folder, bool is_new) {
              write_shell_tree(folder, is_new ? fs::path(LUMACREST_NEXT_EXE) : built_executable(),
                               is_new ? "1.4.4" : "1.4.3");
          }) {
        scene_.time_scale = 1;
        scene_.with_display = true;
        // The old version's sidecar asks for the update once, when its session page has
        // been asked for; started again after a rollback, it only gets ready.
        const json script = {
            {"steps_for_version",
             {{"1.4.3",
               {{{"ready", true}},
                {{"once", platform::display_text(scene_.root.path() / "asked-once")}},
                {{"wait_for_request", "/__session"}},
                {{"print", R"({"event":"apply_update"})"}}}},
              {"1.4.4", new_version_steps}}}};
        write_text(script_path(), script.dump());
    }
    ~ShellUpdate() {
        // Whatever shell runs at the end, and its sidecar, are ours to stop.
        for (const json& entry : records()) {
            if (entry.value("kind", "") != "started") continue;
            signal_if_it_runs(entry.value("parent_pid", 0), scene_.root.path(), SIGTERM);
            signal_if_it_runs(entry.value("pid", 0), scene_.root.path(), SIGKILL);
        }
        stop_helper(scene_.updates, scene_request_id);
    }

    const UpdateScene& scene() const { return scene_; }
    fs::path script_path() const { return scene_.root.path() / "sidecar-script.json"; }
    fs::path record_path() const { return scene_.root.path() / "sidecar-record.jsonl"; }

    // Starts the installed old version as the user does.
    std::optional<platform::Child> start_old_version() const {
        platform::Environment env = scene_.environment();
        platform::environment_set(env, "TOVEL_TEST_SIDECAR_SCRIPT", platform::display_text(script_path()));
        platform::environment_set(env, "TOVEL_TEST_SIDECAR_RECORD", platform::display_text(record_path()));
        platform::ProcessOptions options;
        options.program = scene_.install / "lumacrest-desktop.exe";
        options.environment = std::move(env);
        options.stdin_mode = options.stdout_mode = options.stderr_mode = platform::Stdio::Null;
        auto child = platform::spawn_process(options);
        EXPECT_TRUE(child) << child.error().message;
        if (!child) return std::nullopt;
        return std::move(*child);
    }

    std::vector<json> records() const {
        std::vector<json> entries;
        const std::string text = read_text(record_path()).value_or("");
        std::size_t start = 0;
        for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
            entries.push_back(json::parse(text.substr(start, lf - start), nullptr, false));
            start = lf + 1;
        }
        return entries;
    }
    // The shell versions whose sidecars showed the session page, in order.
    std::vector<std::string> sessions_shown() const {
        std::map<int, std::string> version_of;
        std::vector<std::string> shown;
        for (const json& entry : records()) {
            const int pid = entry.value("pid", 0);
            if (entry.value("kind", "") == "started") {
                version_of[pid] = entry["environment"].value("TOVEL_APP_VERSION", "");
            } else if (entry.value("kind", "") == "request" && entry.value("path", "") == "/__session") {
                shown.push_back(version_of[pid]);
            }
        }
        return shown;
    }

    // The user starts the old version; it exits for the update, and the helper ends in
    // `phase` / `reason`.
    void run_to(std::string_view phase, std::string_view reason) const {
        auto old_shell = start_old_version();
        ASSERT_TRUE(old_shell);
        EXPECT_EQ(exit_code_within(*old_shell, 180s), 0) << "the old shell did not exit for the update";
        ASSERT_TRUE(wait_for([&] { return scene_.phase() == phase; })) << scene_.phase();
        EXPECT_EQ(scene_.helper_state()->value("reason", ""), reason);
    }

private:
    UpdateScene scene_;
};

TEST(GuiUpdate, TheOldShellHandsOverAndTheNewVersionComesUp) {
    const json outcome = {{"request_id", scene_request_id}, {"phase", "READY"}, {"status", "OK"},
                          {"rollback_safe", false}, {"db_touched", true}};
    ShellUpdate update(
        json::array({{{"ready", true}}, {{"wait_for_request", "/__session"}}, {{"outcome", outcome}}}));
    ASSERT_NO_FATAL_FAILURE(update.run_to("SUCCESS", "OK"));
    EXPECT_EQ(first_difference(tree_contents(update.scene().install), update.scene().new_tree), "none");
    EXPECT_EQ(update.sessions_shown(), (std::vector<std::string>{"1.4.3", "1.4.4"}));
    // The shell logs the hand-over once the helper runs, so the helper's first entry may
    // come before that line.
    std::vector<std::string> steps = update.scene().steps();
    EXPECT_EQ(std::erase(steps, "helper started (--apply-update)"), 1u);
    EXPECT_EQ(steps, (std::vector<std::string>{"WAITING_FOR_EXIT ", "SNAPSHOT ", "INSTALLING ", "VERIFYING ",
                                               "LAUNCHED ", "SUCCESS OK"}));
}

TEST(GuiUpdate, ANewVersionWhoseSidecarFailsIsRolledBackAndTheOldOneStartsAgain) {
    ShellUpdate update(json::array({{{"print", R"({"event":"failed"})"}}}));
    ASSERT_NO_FATAL_FAILURE(update.run_to("ROLLED_BACK", "NEW_VERSION_FAILED"));
    EXPECT_EQ(first_difference(tree_contents(update.scene().install), update.scene().old_tree), "none");
    // The shell of 1.4.4 recorded its sidecar's failed start for the helper.
    const json written = json::parse(read_text(update.scene().apply() / "outcome.json").value_or("{}"));
    EXPECT_EQ(written.value("reason", ""), "SIDECAR_START_FAILED");
    EXPECT_EQ(written.value("version", ""), "1.4.4");
    // The relaunched old version shows its session again.
    EXPECT_TRUE(wait_for([&] { return update.sessions_shown().size() == 2; }));
    EXPECT_EQ(update.sessions_shown(), (std::vector<std::string>{"1.4.3", "1.4.3"}));
}

}  // namespace
}  // namespace lumacrest::e2e
