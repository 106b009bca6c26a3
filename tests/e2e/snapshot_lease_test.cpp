// The update helper's snapshot held at a file by a Linux write lease, so that the test
// acts while the snapshot is taken.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>

#include "helper_run.hpp"

namespace lumacrest::e2e {
namespace {

// Holds `file` under a write lease: whoever opens it next waits until release(), or until
// the system's lease-break time (45 s unless changed) has passed. A copy of the folder then
// cannot get past this file before the test lets it.
class LeasedFile {
public:
    explicit LeasedFile(const fs::path& file) {
        previous_ = std::signal(SIGIO, SIG_IGN);  // the notice that an opener waits
        fd_ = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        held_ = fd_ >= 0 && ::fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
    }
    ~LeasedFile() { release(); }
    LeasedFile(const LeasedFile&) = delete;
    LeasedFile& operator=(const LeasedFile&) = delete;

    bool held() const { return held_; }
    void release() {
        if (fd_ < 0) return;
        ::fcntl(fd_, F_SETLEASE, F_UNLCK);
        ::close(fd_);
        fd_ = -1;
        std::signal(SIGIO, previous_);
    }

private:
    int fd_ = -1;
    bool held_ = false;
    void (*previous_)(int) = SIG_DFL;
};

// Something started the application while the snapshot was taken: the update stops there.
// The snapshot waits at a leased file until the application has been started.
TEST(ApplyUpdate, AnApplicationStartedDuringTheSnapshotStopsTheUpdate) {
    const struct {
        const char* name;
        std::function<void(const UpdateScene&)> during_snapshot;
    } cases[] = {
        {"the sidecar runs again",
         [](const UpdateScene& s) {
             ASSERT_TRUE(s.start_sidecar({{"until_file", platform::display_text(s.root.path() / "never")}}));
         }},
        {"a shell closed the stale entry out",
         [](const UpdateScene& s) {
             json state = *s.helper_state();
             state["phase"] = "FAILED";
             state["reason"] = "INTERRUPTED_BEFORE_INSTALL";
             write_text(s.apply() / "helper.tmp", state.dump(2));
             fs::rename(s.apply() / "helper.tmp", s.apply() / "helper.json");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateScene scene;
        // The system clock: no "COPYING" heartbeat may overwrite the entry rewritten meanwhile.
        scene.time_scale = 1;
        LeasedFile held(scene.install / "data" / "readme.txt");
        ASSERT_TRUE(held.held());
        const HelperEnd end = run_helper_to_end(scene, scene.helper_start(), [&] {
            // Let go however this ends, so that the helper goes on.
            const std::unique_ptr<LeasedFile, void (*)(LeasedFile*)> let_go(&held, [](LeasedFile* f) { f->release(); });
            ASSERT_TRUE(reaches_phase(scene, "SNAPSHOT"));
            c.during_snapshot(scene);
        });
        EXPECT_EQ(end.exit_code, 2);
        EXPECT_EQ(end.phase, "FAILED");
        EXPECT_EQ(end.reason, "APP_RESTARTED_DURING_UPDATE");
        auto tree = tree_contents(scene.install);
        tree.erase("sidecar/tovel-sidecar/test-app.json");
        scene.old_tree.erase("sidecar/tovel-sidecar/test-app.json");
        EXPECT_EQ(first_difference(tree, scene.old_tree), "none");
        EXPECT_FALSE(fs::exists(scene.staging / "setup.record.json")) << "the installer ran";
        expect_app_starts(scene, 0);
    }
}

}  // namespace
}  // namespace lumacrest::e2e
