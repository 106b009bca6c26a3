// The update helper against the file systems it meets: a disk without room for the snapshot,
// an installer that fills the disk before the rollback, entries of the install folder that
// are neither files, folders nor links. The small disks are real tmpfs mounts of this test.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "support/ordinary_user.hpp"
#include "helper_run.hpp"
#include "small_file_system.hpp"

namespace lumacrest::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t mebibyte = 1 << 20;

// Moves `folder` to `elsewhere` (copied where that is another file system) and leaves a link
// to it in its place: the staged installer and the helper's copy stay off the small disk.
// The request checks follow the link, as they follow any.
void keep_elsewhere(const fs::path& folder, const fs::path& elsewhere) {
    fs::create_directories(elsewhere.parent_path());
    if (fs::exists(folder)) {
        fs::copy(folder, elsewhere, fs::copy_options::recursive);
        fs::remove_all(folder);
    } else {
        fs::create_directories(elsewhere);
    }
    fs::create_directory_symlink(elsewhere, folder);
}

// TMPDIR pointed elsewhere while it lives: the scene's folders are made there.
class TemporaryFolderOverride {
public:
    explicit TemporaryFolderOverride(const fs::path& folder) {
        if (const char* value = std::getenv("TMPDIR")) saved_ = value;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TemporaryFolderOverride() {
        if (saved_) {
            ::setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    TemporaryFolderOverride(const TemporaryFolderOverride&) = delete;
    TemporaryFolderOverride& operator=(const TemporaryFolderOverride&) = delete;

private:
    std::optional<std::string> saved_;
};

json ok_outcome() {
    return {{"request_id", scene_request_id}, {"phase", "READY"}, {"status", "OK"}, {"schema", 1}};
}

// The updates folder on an 8 MiB disk, a larger install folder: the copy runs out of room.
// The failure is recorded, and the disk is as empty as before for whatever comes next (the
// next start's journal check writes to it too).
TEST(HelperOnAFullDisk, ASnapshotWithoutRoomGivesTheRoomBackAndRecordsTheFailure) {
    UpdateScene scene;
    scene.time_scale = 1;
    write_text(scene.install / "data" / "bulk.bin", std::string(12 * mebibyte, 'x'));
    scene.old_tree = tree_contents(scene.install);
    const fs::path on_disk = scene.root.path() / "on-disk";
    fs::create_directories(on_disk);
    fs::rename(scene.updates, on_disk / "updates");
    SmallFileSystem small(scene.updates, 8 * mebibyte);
    if (small.unavailable()) GTEST_SKIP() << "no small file system here: " << *small.unavailable();
    keep_elsewhere(scene.staging, on_disk / "updates" / "staging");
    keep_elsewhere(scene.updates / "helper", on_disk / "helper");
    write_text(scene.apply() / "request.json", *read_text(on_disk / "updates" / "apply" / "request.json"));
    const std::uint64_t free_before = small.free_bytes();

    const HelperEnd end = run_helper_to_end(scene, scene.helper_start());
    EXPECT_EQ(end.exit_code, 2);
    EXPECT_EQ(end.phase, "FAILED");
    EXPECT_EQ(end.reason, "SNAPSHOT_FAILED");
    auto steps = scene.steps();
    ASSERT_EQ(steps.size(), 4u);
    // The log says why.
    EXPECT_TRUE(steps[2].starts_with("snapshot failed: ") && steps[2].ends_with(std::strerror(ENOSPC))) << steps[2];
    steps.erase(steps.begin() + 2);
    EXPECT_EQ(steps, (std::vector<std::string>{"WAITING_FOR_EXIT ", "SNAPSHOT ", "FAILED SNAPSHOT_FAILED"}));
    EXPECT_FALSE(fs::exists(scene.updates / "rollback" / "snapshot.tmp"));
    EXPECT_GE(small.free_bytes() + mebibyte / 4, free_before) << "the partial copy still takes the disk";
    EXPECT_EQ(first_difference(tree_contents(scene.install), scene.old_tree), "none");
    expect_app_starts(scene, 1);
}

// The install folder and the updates folder on one disk, which the installer fills after it
// has replaced most files: no room is left for the fresh copy the rollback builds beside the
// snapshot, so the folder is restored in place, the installer's leftovers deleted first.
TEST(HelperOnAFullDisk, AnInstallerThatFillsTheDiskIsStillRolledBack) {
    TempFolder disk;
    const std::uint64_t program = fs::file_size(LUMACREST_TEST_APP);
    const std::uint64_t installer = fs::file_size(LUMACREST_TEST_INSTALLER);
    // The install folder is two programs and a few small files: once for itself, once for
    // the snapshot, and room for the installer to replace one program at a time.
    const std::uint64_t install_size = 2 * program + mebibyte;
    SmallFileSystem small(disk.path() / "small", 2 * install_size + std::max(program, installer) + 2 * mebibyte);
    if (small.unavailable()) GTEST_SKIP() << "no small file system here: " << *small.unavailable();
    std::optional<UpdateScene> scene;
    {
        TemporaryFolderOverride on_small(disk.path() / "small");
        scene.emplace();
    }
    scene->time_scale = 1;
    keep_elsewhere(scene->staging, disk.path() / "staging");
    keep_elsewhere(scene->updates / "helper", disk.path() / "helper");
    // Last in the installer's order, and larger than the room left after the snapshot.
    write_text(scene->staging / "payload" / "zz-big.bin", std::string(small.free_bytes() + 8 * mebibyte, 'x'));

    const HelperEnd end = run_helper_to_end(*scene, scene->helper_start());
    EXPECT_EQ(end.exit_code, 3);
    EXPECT_EQ(end.phase, "ROLLED_BACK");
    EXPECT_EQ(end.reason, "INSTALLER_FAILED");
    const auto steps = scene->steps();
    EXPECT_NE(std::find(steps.begin(), steps.end(), "INSTALLER_EXIT_65"), steps.end()) << "the installer had room";
    EXPECT_EQ(first_difference(tree_contents(scene->install), scene->old_tree), "none");
    EXPECT_FALSE(fs::exists(scene->updates / "rollback" / "restore.tmp"));
    expect_app_starts(*scene, 1);
}

// Fills the file system of `folder` until not one byte more fits.
void fill_disk(const fs::path& folder) {
    const int fd = ::open((folder / "filler.bin").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string chunk(mebibyte, 'f');
    for (std::size_t size = chunk.size(); size > 0; size /= 2) {
        while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
        }
    }
    ::close(fd);
}

// The disk fills up while the new version starts: the SUCCESS entry finds no room until the
// snapshot, which nothing needs once the update has succeeded, gives it back.
TEST(HelperOnAFullDisk, TheSuccessEntryIsWrittenWithTheSnapshotsRoom) {
    UpdateScene scene;
    scene.time_scale = 1;
    std::uint64_t install_bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(scene.install))
        if (entry.is_regular_file()) install_bytes += entry.file_size();
    const fs::path on_disk = scene.root.path() / "on-disk";
    fs::create_directories(on_disk);
    fs::rename(scene.updates, on_disk / "updates");
    SmallFileSystem small(scene.updates, install_bytes + 8 * mebibyte);
    if (small.unavailable()) GTEST_SKIP() << "no small file system here: " << *small.unavailable();
    keep_elsewhere(scene.staging, on_disk / "updates" / "staging");
    keep_elsewhere(scene.updates / "helper", on_disk / "helper");
    write_text(scene.apply() / "request.json", *read_text(on_disk / "updates" / "apply" / "request.json"));

    const HelperEnd end = run_helper_to_end(scene, scene.helper_start(), [&] {
        ASSERT_TRUE(wait_for([&] { return scene.phase() == "LAUNCHED"; }));
        write_text(scene.apply() / "outcome.tmp", ok_outcome().dump(2));
        fill_disk(scene.updates);
        fs::rename(scene.apply() / "outcome.tmp", scene.apply() / "outcome.json");
    });
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(end.phase + " " + end.reason, "SUCCESS OK");
    EXPECT_FALSE(fs::exists(scene.updates / "rollback" / "snapshot"));
    EXPECT_EQ(first_difference(tree_contents(scene.install), scene.new_tree), "none");
}

// The scene's install folder on a file system of its own, which no rename leaves: every swap
// of the rollback fails, and the folder is restored over in place.
std::unique_ptr<SmallFileSystem> install_on_own_disk(UpdateScene& scene) {
    const fs::path held = scene.root.path() / "install-held";
    fs::rename(scene.install, held);
    auto disk = std::make_unique<SmallFileSystem>(scene.install, 64 * mebibyte);
    if (!disk->unavailable()) {
        fs::copy(held, scene.install, fs::copy_options::recursive);
        fs::remove_all(held);
    } else {
        fs::remove_all(scene.install);
        fs::rename(held, scene.install);
    }
    return disk;
}

// An ordinary user's read-only file, which root would write whatever its mode: the restore
// writes it all the same and gives it its mode back.
TEST(HelperRestoringInPlace, AReadOnlyFileOfAnOrdinaryUser) {
    UpdateScene scene;
    const auto disk = install_on_own_disk(scene);
    if (disk->unavailable()) GTEST_SKIP() << "no file system of its own here: " << *disk->unavailable();
    const auto user = lumacrest::test_support::ordinary_user();
    if (!user) GTEST_SKIP() << "no ordinary user to run as";
    const fs::path read_only = scene.install / "data" / "old-only.txt";
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    scene.write_installer_script({{"stop_after_files", 2}, {"exit_code", 3}});
    platform::ProcessOptions start = scene.helper_start();
    lumacrest::test_support::hand_over(scene.root.path(), *user);
    const auto line = lumacrest::test_support::command_as(*user, start.program.string(), start.arguments);
    if (!line) GTEST_SKIP() << "no setpriv to start the helper as another user";
    start.program = line->front();
    start.arguments.assign(line->begin() + 1, line->end());

    const HelperEnd end = run_helper_to_end(scene, start);
    EXPECT_EQ(end.exit_code, 3);
    EXPECT_EQ(end.phase + " " + end.reason, "ROLLED_BACK INSTALLER_FAILED");
    EXPECT_EQ(first_difference(tree_contents(scene.install), scene.old_tree), "none");
    EXPECT_EQ(fs::status(read_only).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// A FIFO put where the snapshot has a file, after the snapshot: the restore replaces it with
// the file instead of waiting for a reader.
TEST(HelperRestoringInPlace, AFifoWhereTheSnapshotHasAFile) {
    UpdateScene scene;
    const auto disk = install_on_own_disk(scene);
    if (disk->unavailable()) GTEST_SKIP() << "no file system of its own here: " << *disk->unavailable();
    const fs::path gate = scene.root.path() / "installer-may-go";
    scene.write_installer_script(
        {{"wait_for", platform::display_text(gate)}, {"stop_after_files", 0}, {"exit_code", 3}});
    const fs::path fifo = scene.install / "data" / "old-only.txt";

    const HelperEnd end = run_helper_to_end(
        scene, scene.helper_start(),
        [&] {
            ASSERT_TRUE(wait_for([&] { return fs::exists(scene.staging / "setup.record.json"); }));
            fs::remove(fifo);
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            write_text(gate, "");
        },
        120s);
    EXPECT_EQ(end.exit_code, 3);
    EXPECT_EQ(end.phase + " " + end.reason, "ROLLED_BACK INSTALLER_FAILED");
    ASSERT_FALSE(fs::is_fifo(fs::symlink_status(fifo))) << "the FIFO is still there";  // reading it would wait
    EXPECT_EQ(first_difference(tree_contents(scene.install), scene.old_tree), "none");
}

bool make_socket(const fs::path& path) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const bool bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(listener);
    return bound;
}

// A FIFO and a socket in the install folder (left by some other program): the snapshot
// neither waits on them nor fails for them; it leaves them out, as it leaves out links.
TEST(HelperOnSpecialFiles, TheSnapshotLeavesOutFifosAndSockets) {
    UpdateScene scene;
    scene.time_scale = 1;
    ASSERT_EQ(::mkfifo((scene.install / "pipe").c_str(), 0600), 0);
    ASSERT_TRUE(make_socket(scene.install / "socket"));
    const HelperEnd end = run_helper_to_end(
        scene, scene.helper_start(),
        [&] {
            ASSERT_TRUE(wait_for([&] { return scene.phase() == "LAUNCHED"; }));
            scene.write_outcome(ok_outcome());
        },
        120s);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(end.phase, "SUCCESS");
    const fs::path snapshot = scene.updates / "rollback" / "snapshot";
    EXPECT_TRUE(fs::is_regular_file(snapshot / "lumacrest-desktop.exe"));
    for (const char* special : {"pipe", "socket"}) {
        SCOPED_TRACE(special);
        EXPECT_FALSE(fs::exists(fs::symlink_status(snapshot / special)));
        EXPECT_TRUE(fs::exists(fs::symlink_status(scene.install / special))) << "the install folder keeps it";
    }
}

}  // namespace
}  // namespace lumacrest::e2e
