#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "helper_run.hpp"
#include "install_folder.hpp"

namespace lumacrest::e2e {
namespace {

constexpr std::string_view request_id = "0123456789abcdef0123456789abcdef";

// The old and the new version as test applications answering their version.
void install_version(const fs::path& folder, std::string_view version, std::string_view marker_file) {
    const fs::path app = platform::path_from_utf8(LUMACREST_TEST_APP);
    const fs::path sidecar = folder / "sidecar" / "tovel-sidecar";
    fs::create_directories(sidecar);
    fs::copy_file(app, folder / "lumacrest-desktop.exe", fs::copy_options::overwrite_existing);
    fs::copy_file(app, sidecar / "tovel-sidecar.exe", fs::copy_options::overwrite_existing);
    const std::string script = nlohmann::json{{"version", version}}.dump();
    write_text(folder / "test-app.json", script);
    write_text(sidecar / "test-app.json", script);
    write_text(folder / platform::path_from_utf8(marker_file), std::string(version));
}

// The executable in recovery mode, after a helper that ended during the install: the
// snapshot comes back, the old version answers, the journal says so and the exit code is 3.
TEST(RecoverUpdateMode, RollsAnInterruptedUpdateBackFromTheSnapshot) {
    TempFolder root;
    const fs::path install = root.path() / "install";
    const fs::path updates = root.path() / "updates";
    const fs::path rollback = updates / "rollback";
    install_version(install, "1.4.3", "old.txt");
    fs::create_directories(rollback);
    fs::copy(install, rollback / "snapshot", fs::copy_options::recursive);
    write_text(rollback / "snapshot.ok", std::string(request_id) + "\n5\n");
    install_version(install, "1.5.0", "new.txt");
    const nlohmann::json request = {
        {"schema", 1}, {"request_id", request_id}, {"from_version", "1.4.3"}, {"target_version", "1.5.0"},
        {"channel", "stable"}, {"sequence", 1},
        {"installer_path", platform::display_text(updates / "staging" / "setup.exe")},
        {"installer_sha256", std::string(64, 'a')}, {"installer_size", 1024},
        {"sidecar_manifest_sha256", std::string(64, 'b')}, {"created_at", "2026-12-15T10:00:00Z"}};
    write_text(updates / "apply" / "request.json", request.dump(2));

    const fs::path helper = root.path() / "helper" / "tovel-update-helper.exe";
    fs::create_directories(helper.parent_path());
    fs::copy_file(built_executable(), helper);
    const Finished run = run_to_end(helper,
                                    {"--recover-update", "--updates-dir", platform::display_text(updates), "--install-dir",
                                     platform::display_text(install), "--main-exe", "lumacrest-desktop.exe",
                                     "--from-version", "1.4.3"},
                                    headless_environment(root.path() / "data"), helper.parent_path());
    EXPECT_EQ(run.exit_code, 3) << run.error_output;

    const auto journal = nlohmann::json::parse(read_text(updates / "apply" / "helper.json").value_or(""), nullptr, false);
    ASSERT_TRUE(journal.is_object());
    EXPECT_EQ(journal["phase"], "ROLLED_BACK");
    EXPECT_EQ(journal["reason"], "INTERRUPTED_RESTORED");
    EXPECT_EQ(read_text(install / "old.txt"), "1.4.3");
    EXPECT_FALSE(fs::exists(install / "new.txt"));
    EXPECT_EQ(read_text(install / "test-app.json"), R"({"version":"1.4.3"})");
}

// A helper ended while its installer wrote the new version, and the installer, outliving
// it, left the install folder half new. The next start of the shell finds the entry stale
// and hands over to a recovery helper, which puts the snapshot back.
TEST(RecoverUpdateMode, TheNextStartAfterAHelperEndedDuringTheInstallRecovers) {
    // The shell in both trees, so that however far the installer got, a shell starts.
    UpdateScene scene(old_version_tree(), new_version_tree(), built_executable(), built_executable());
    const fs::path installer_goes_on = scene.root.path() / "installer-goes-on";
    scene.write_installer_script({{"wait_for", platform::display_text(installer_goes_on)}, {"stop_after_files", 3}});
    auto helper = scene.start_helper();
    ASSERT_TRUE(helper) << helper.error().message;
    ASSERT_TRUE(wait_for([&] { return fs::exists(scene.staging / "setup.record.json"); })) << "no installer ran";
    ASSERT_EQ(scene.phase(), "INSTALLING");
    ASSERT_TRUE(platform::terminate(*helper, 1));
    ASSERT_TRUE(platform::wait(*helper));
    write_text(installer_goes_on, "");
    ASSERT_TRUE(wait_for([&] { return !platform::file_in_use(scene.staging / "setup.exe"); }));
    ASSERT_NE(first_difference(tree_contents(scene.install), scene.old_tree), "none") << "nothing was installed";

    scene.age_journal();
    const auto journal_before = read_text(scene.apply() / "helper.json");
    const Finished start = run_to_end(scene.install / "lumacrest-desktop.exe", {}, scene.environment());
    EXPECT_EQ(start.exit_code, 0) << "the start went on instead of handing over: " << start.error_output;
    const fs::path copy = scene.updates / "helper" / std::string(scene_request_id) / "tovel-update-helper.exe";
    // Started detached, the recovery helper may come up after the shell has gone: its first
    // entry says it runs, and it has ended when its copy is let go.
    ASSERT_TRUE(wait_for([&] { return read_text(scene.apply() / "helper.json") != journal_before; }));
    ASSERT_TRUE(wait_for([&] { return !platform::file_in_use(copy); }));
    EXPECT_EQ(scene.phase(), "ROLLED_BACK");
    EXPECT_EQ(scene.helper_state().value_or(json::object()).value("reason", ""), "INTERRUPTED_RESTORED");
    EXPECT_EQ(first_difference(tree_contents(scene.install), scene.old_tree), "none");
    const auto steps = scene.steps();
    EXPECT_NE(std::find(steps.begin(), steps.end(), "helper started (--recover-update)"), steps.end());
}

}  // namespace
}  // namespace lumacrest::e2e
