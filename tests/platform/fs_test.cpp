/*
 * Exercises the file-system wrappers inside a temporary folder that the TempFolder fixture exposes
 * as root. Most tests create files with put, call a wrapper, and then inspect the disk through
 * std::filesystem or raw POSIX calls, so each result and errno can be checked against what
 * actually happened. Several tests build links, FIFOs and sockets to show which calls refuse
 * special entries and which never follow links. Some tests spawn processes or switch to an
 * ordinary user, because the behaviour they check depends on other holders of a file or on
 * permissions.
 */
#include "platform/fs.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/ordinary_user.hpp"
#include "temp_folder.hpp"

namespace lumacrest::platform {
namespace {

namespace fs = std::filesystem;
using Files = testing::TempFolder;

// A failed ASSERT here returns only from this helper, so the calling test keeps running after the
// failure is recorded.
void put(const Path& path, std::string_view bytes) {
    ASSERT_TRUE(write_file(path, bytes)) << path;
}

void put_tree_file(const Path& path, std::string_view bytes) {
    // Missing parent folders are created first, so a nested file can be written in a single call.
    ASSERT_TRUE(platform::create_directories(path.parent_path()));
    put(path, bytes);
}

TEST_F(Files, WriteReadAppendAndRename) {
    const Path file = root / "a.json";
    put(file, "first");
    ASSERT_TRUE(write_file(file, "xy"));  // truncates
    EXPECT_EQ(read_file(file).value(), "xy");
    // A 200000-byte payload checks that the durable writer stores the whole content, not just its
    // first part.
    ASSERT_TRUE(write_file_durably(file, std::string(200000, 'z')));
    EXPECT_EQ(read_file(file).value().size(), 200000u);

    const Path log = root / "helper.log";
    // The first append creates the file, and the second adds to its end in order.
    ASSERT_TRUE(append_file_shared(log, "one\n"));
    ASSERT_TRUE(append_file_shared(log, "two\n"));
    EXPECT_EQ(read_file(log).value(), "one\ntwo\n");

    const Path tmp = root / "a.123.tmp";
    put(tmp, "new");
    // The temp file is renamed over an existing target, and the temp name no longer exists
    // afterwards.
    ASSERT_TRUE(rename_replace(tmp, file));
    EXPECT_EQ(read_file(file).value(), "new");
    EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(Files, ReadFileChunksStreamsThroughTheBuffer) {
    std::string content;
    // The content is "0,1,...,999,": 10×2 + 90×3 + 900×4 = 3890 bytes. Since 3890 is not a
    // multiple of 7, the last piece is short.
    for (int i = 0; i < 1000; ++i) content += std::to_string(i) + ",";
    const Path file = root / "installer.exe";
    put(file, content);
    // A 7-byte buffer forces many callbacks, and no piece may be longer than the buffer.
    char buffer[7];
    std::string seen;
    std::size_t largest = 0;
    const auto total = read_file_chunks(file, buffer, [&](std::string_view piece) {
        seen += piece;
        largest = std::max(largest, piece.size());
    });
    ASSERT_TRUE(total) << total.error().message;
    EXPECT_EQ(*total, content.size());
    EXPECT_EQ(seen, content);
    EXPECT_LE(largest, sizeof buffer);

    put(root / "empty", "");
    // An empty file yields a total of 0 and never invokes the callback.
    EXPECT_EQ(read_file_chunks(root / "empty", buffer, [&](std::string_view) { ADD_FAILURE(); }).value(), 0u);
    EXPECT_EQ(read_file_chunks(root / "missing", buffer, [](std::string_view) {}).error().code, ENOENT);
    // With an empty buffer span the call also reports failure.
    EXPECT_FALSE(read_file_chunks(root / "missing", std::span<char>(), [](std::string_view) {}));
}

TEST_F(Files, ErrorsNameThePathAndCarryErrno) {
    const auto missing = read_file(root / "missing.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_NE(missing.error().message.find("missing.txt"), std::string::npos);

    // A missing parent folder is not created: both writers fail with ENOENT.
    EXPECT_EQ(write_file(root / "no" / "folder.txt", "x").error().code, ENOENT);
    EXPECT_EQ(append_file_shared(root / "no" / "helper.log", "x").error().code, ENOENT);
    EXPECT_FALSE(rename_replace(root / "missing", root / "target"));
    EXPECT_FALSE(read_file(root));  // a folder has no bytes
}

TEST_F(Files, CreateDirectoriesIsIdempotentAndRefusesAFile) {
    ASSERT_TRUE(platform::create_directories(root / "a" / "b" / "c"));
    // Repeating the call on folders that already exist still succeeds.
    ASSERT_TRUE(platform::create_directories(root / "a" / "b" / "c"));
    EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "c"));
    put(root / "file", "x");
    // A regular file at the path, or anywhere along it, makes the call fail.
    EXPECT_FALSE(platform::create_directories(root / "file"));
    EXPECT_FALSE(platform::create_directories(root / "file" / "below"));
}

TEST_F(Files, CopyReplacesTargetKeepsModeAndRefusesItself) {
    const Path from = root / "tool.exe";
    put(from, "#!/bin/sh\necho hi\n");
    ::chmod(from.c_str(), 0755);
    const Path to = root / "copy.exe";
    put(to, "old content that is longer");
    // The target starts out longer than the source, so the exact-content check proves no old tail
    // remains. The mode check that follows proves 0755 was carried over.
    ASSERT_TRUE(copy_file_replace(from, to));
    EXPECT_EQ(read_file(to).value(), "#!/bin/sh\necho hi\n");
    struct stat st {};
    ASSERT_EQ(::stat(to.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // Copying a file onto itself (here through a link) must not empty it.
    fs::create_symlink(from, root / "alias.exe");
    // The link resolves to the source itself. The copy is refused, and the source keeps its bytes.
    EXPECT_FALSE(copy_file_replace(from, root / "alias.exe"));
    EXPECT_EQ(read_file(from).value(), "#!/bin/sh\necho hi\n");

    EXPECT_EQ(copy_file_replace(root / "missing", to).error().code, ENOENT);
    // A folder as the source is refused.
    EXPECT_FALSE(copy_file_replace(root, to));
}

// An ordinary user's copy over a read-only file of its own: written, with the source's mode.
// Root writes such a file whatever its mode, so the copy runs as another user.
TEST_F(Files, CopyWritesOverAReadOnlyFileAsAnOrdinaryUser) {
    const auto user = lumacrest::test_support::ordinary_user();
    // The test needs an ordinary user to run as and skips when none is available.
    if (!user) GTEST_SKIP() << "no ordinary user to run as";
    const Path from = root / "from.dll";
    const Path to = root / "to.dll";
    put(from, "snapshot");
    put(to, "installed, longer");
    ::chmod(from.c_str(), 0444);
    ::chmod(to.c_str(), 0444);
    // Handing root to the user makes both files its own, as the scenario above requires.
    lumacrest::test_support::hand_over(root, *user);
    // run_as returns the lambda's string. An empty string means the copy succeeded; otherwise the
    // error message shows up in the failure output.
    EXPECT_EQ(lumacrest::test_support::run_as(*user,
                                         [&]() -> std::string {
                                             auto copied = copy_file_replace(from, to);
                                             return copied ? "" : copied.error().message;
                                         }),
              "");
    EXPECT_EQ(read_file(to).value(), "snapshot");
    struct stat st {};
    ASSERT_EQ(::stat(to.c_str(), &st), 0);
    // The target remains read-only, with the source's mode.
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// A FIFO at the target is refused at once: opening it for writing would wait for a reader.
TEST_F(Files, CopyRefusesAFifoTargetWithoutWaiting) {
    const Path from = root / "from.dll";
    const Path fifo = root / "pipe";
    put(from, "snapshot");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Running the copy on another thread means a copy blocked on the FIFO cannot hang the test; it
    // gets 60 seconds.
    auto copy = std::async(std::launch::async, [&] { return copy_file_replace(from, fifo); });
    if (copy.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // Opening a reader without blocking releases a writer stuck in its open, so the thread can
        // finish before the test fails.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // lets the copy end
        copy.wait();
        ::close(reader);
        FAIL() << "the copy waited for a reader of the FIFO";
    }
    const auto copied = copy.get();
    ASSERT_FALSE(copied);
    // ENXIO is the error POSIX gives when a FIFO with no reader is opened for writing without
    // blocking.
    EXPECT_EQ(copied.error().code, ENXIO);
}

TEST_F(Files, RemoveTreeNeverFollowsLinks) {
    const Path outside = root / "outside";
    ASSERT_TRUE(platform::create_directories(outside / "keep"));
    put(outside / "keep" / "precious.txt", "data");

    const Path tree = root / "tree";
    ASSERT_TRUE(platform::create_directories(tree / "sub" / "deeper"));
    put(tree / "sub" / "deeper" / "f.txt", "x");
    put(tree / "top.txt", "x");
    // The tree holds a link to an outside folder, a link to an outside file, and a dangling link.
    // Only the links themselves may be removed.
    fs::create_directory_symlink(outside, tree / "sub" / "link-to-outside");
    fs::create_symlink(outside / "keep" / "precious.txt", tree / "file-link");
    fs::create_symlink(root / "nowhere", tree / "dangling");

    ASSERT_TRUE(remove_tree(tree));
    // symlink_status looks at the path itself without following it, so even a leftover link would
    // count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    // The untouched outside file shows that neither link was followed.
    EXPECT_EQ(read_file(outside / "keep" / "precious.txt").value(), "data");
}

TEST_F(Files, RemoveTreeRefusesAnythingButARealFolder) {
    const Path outside = root / "outside";
    ASSERT_TRUE(platform::create_directories(outside));
    put(outside / "f.txt", "x");
    fs::create_directory_symlink(outside, root / "link");
    put(root / "plain.txt", "x");

    // A link to a folder is refused rather than unlinked, and the folder behind it keeps its
    // contents.
    EXPECT_FALSE(remove_tree(root / "link"));
    EXPECT_TRUE(fs::is_symlink(root / "link"));
    EXPECT_TRUE(fs::exists(outside / "f.txt"));
    // A plain file gives ENOTDIR and remains in place.
    EXPECT_EQ(remove_tree(root / "plain.txt").error().code, ENOTDIR);
    EXPECT_TRUE(fs::exists(root / "plain.txt"));
    EXPECT_EQ(remove_tree(root / "missing").error().code, ENOENT);
}

TEST_F(Files, EntryKindsAndRemovingLinksAsLinks) {
    const Path outside = root / "outside";
    ASSERT_TRUE(platform::create_directories(outside));
    put(outside / "precious.txt", "data");
    put(root / "file.txt", "x");
    fs::create_directory_symlink(outside, root / "folder-link");
    fs::create_symlink(outside / "precious.txt", root / "file-link");
    fs::create_symlink(root / "nowhere", root / "dangling");

    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    // The socket is a Unix socket. bind creates its file, and that file remains after the
    // descriptor is closed.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (root / "socket").string();
    // sun_path has a fixed size, so a long temporary root would not fit, and the test stops early
    // in that case.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    // The size + 1 includes the terminating null byte.
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(listener);

    // Every link is a Link, whatever it points to and even when it dangles. FIFOs, sockets and
    // devices are Other.
    const std::pair<const char*, EntryKind> kinds[] = {
        {"outside", EntryKind::Folder}, {"file.txt", EntryKind::File},   {"folder-link", EntryKind::Link},
        {"file-link", EntryKind::Link}, {"dangling", EntryKind::Link},   {"fifo", EntryKind::Other},
        {"socket", EntryKind::Other},   {"/dev/null", EntryKind::Other},
    };
    for (const auto& [name, kind] : kinds) {
        SCOPED_TRACE(name);
        EXPECT_EQ(entry_kind(root / name).value(), kind);
    }
    EXPECT_EQ(entry_kind(root / "missing").error().code, ENOENT);
    // Refused before they are opened: a FIFO without a writer would block the open.
    for (const char* special : {"fifo", "socket"}) {
        SCOPED_TRACE(special);
        // Special sources fail with EINVAL, and no target file is created.
        EXPECT_EQ(copy_file_replace(root / special, root / "copy").error().code, EINVAL);
        EXPECT_FALSE(fs::exists(root / "copy"));
    }

    for (const char* link : {"folder-link", "file-link", "dangling"}) {
        SCOPED_TRACE(link);
        // remove_file_or_link deletes the link and never its target, as the outside file's intact
        // content shows afterwards.
        ASSERT_TRUE(remove_file_or_link(root / link));
        EXPECT_FALSE(fs::exists(fs::symlink_status(root / link)));
    }
    EXPECT_EQ(read_file(outside / "precious.txt").value(), "data");
    // A real folder is refused.
    EXPECT_FALSE(remove_file_or_link(outside));
    EXPECT_TRUE(fs::is_directory(outside));
}

TEST_F(Files, FlushesOfTreesAndFolders) {
    ASSERT_TRUE(platform::create_directories(root / "tree" / "empty"));
    put(root / "tree" / "a.txt", "a");
    fs::create_directory_symlink(root / "nowhere", root / "tree" / "dangling");
    // Flushing a tree copes with an empty subfolder and a dangling link.
    EXPECT_TRUE(flush_tree(root / "tree"));
    EXPECT_TRUE(flush_folder(root / "tree"));
    EXPECT_EQ(flush_tree(root / "missing").error().code, ENOENT);
    // A file where a folder is expected gives ENOTDIR.
    EXPECT_EQ(flush_tree(root / "tree" / "a.txt").error().code, ENOTDIR);
}

TEST_F(Files, ReplaceFolderPutsTheReplacementInPlaceAndTheFolderAside) {
    const Path folder = root / "install";
    const Path replacement = root / "restore.tmp";
    put_tree_file(folder / "app.exe", "new");
    put_tree_file(replacement / "app.exe", "old");

    // Nothing moves when the aside name is taken or the folder is missing.
    put_tree_file(root / "taken" / "keep.txt", "keep");
    // A taken aside name makes the call fail, and so does a missing folder. The checks that follow
    // show nothing moved in either case.
    EXPECT_FALSE(replace_folder(folder, replacement, root / "taken"));
    EXPECT_FALSE(replace_folder(root / "missing", replacement, root / "aside"));
    EXPECT_EQ(read_file(folder / "app.exe").value(), "new");
    EXPECT_EQ(read_file(replacement / "app.exe").value(), "old");
    EXPECT_EQ(read_file(root / "taken" / "keep.txt").value(), "keep");
    EXPECT_FALSE(fs::exists(root / "aside"));

    // On success the folder holds the replacement's content, the old content sits under the aside
    // name, and the replacement name is gone.
    ASSERT_TRUE(replace_folder(folder, replacement, root / "aside"));
    EXPECT_EQ(read_file(folder / "app.exe").value(), "old");
    EXPECT_EQ(read_file(root / "aside" / "app.exe").value(), "new");
    EXPECT_FALSE(fs::exists(replacement));
}

// The folder trades places in one step: a reader never finds it missing.
TEST_F(Files, ReplaceFolderNeverLeavesTheFolderMissing) {
    const Path folder = root / "install";
    put_tree_file(folder / "app.exe", "a");
    std::atomic<bool> done{false};
    std::atomic<int> missing{0};
    // The reader polls the file without pause and counts every moment it is absent.
    std::thread reader([&] {
        while (!done) missing += ::access((folder / "app.exe").c_str(), F_OK) != 0;
    });
    // Each round removes the aside folder, because a taken aside name would make the next replace
    // fail.
    for (int round = 0; round < 100; ++round) {
        put_tree_file(root / "next" / "app.exe", "b");
        ASSERT_TRUE(replace_folder(folder, root / "next", root / "aside"));
        ASSERT_TRUE(remove_tree(root / "aside"));
    }
    done = true;
    reader.join();
    EXPECT_EQ(missing, 0);
}

TEST_F(Files, ListDirectorySortedWithDisplayNames) {
    put(root / "b.txt", "");
    put(root / "a.txt", "");
    put(root / "bad-\xFF.txt", "");
    ASSERT_TRUE(platform::create_directories(root / "c"));
    // Entries come back in byte order: "b.txt" sorts before "bad-..." because '.' is below 'a'.
    // That places the bad name at index 2.
    const auto entries = list_directory(root).value();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "a.txt");
    EXPECT_EQ(entries[0].path, root / "a.txt");
    // The name is display text with the replacement character, while the path keeps the raw byte
    // so the file can still be opened.
    EXPECT_EQ(entries[2].name, "bad-\xEF\xBF\xBD.txt");
    EXPECT_EQ(entries[2].path, root / "bad-\xFF.txt");
    EXPECT_EQ(entries[3].name, "c");
    EXPECT_FALSE(list_directory(root / "missing"));
}

TEST_F(Files, CanonicalPathResolvesLinksAndFailsWhenMissing) {
    ASSERT_TRUE(platform::create_directories(root / "real"));
    put(root / "real" / "f.txt", "x");
    fs::create_directory_symlink(root / "real", root / "link");
    // The expected path is built from the canonical root because root itself may lie under a link.
    const Path expected = fs::canonical(root) / "real" / "f.txt";
    // The link and the ".." are both resolved, giving the real file's path.
    EXPECT_EQ(canonical_path(root / "link" / ".." / "link" / "f.txt").value(), expected);
    EXPECT_EQ(canonical_path(root / "link" / "missing").error().code, ENOENT);

    // is_regular_file follows links: a file reached through a folder link counts, but the folder
    // link itself does not.
    EXPECT_TRUE(platform::is_regular_file(root / "link" / "f.txt"));
    EXPECT_FALSE(platform::is_regular_file(root / "link"));
    EXPECT_FALSE(platform::is_regular_file(root / "missing"));
}

TEST(PathText, InvalidUtf8BecomesReplacementCharacter) {
    // Valid UTF-8 is kept byte for byte.
    EXPECT_EQ(path_from_utf8("dir/\xC3\xA7.exe").native(), "dir/\xC3\xA7.exe");
    // display_text replaces the invalid byte, while unicode_text returns nullopt for the same kind
    // of input.
    EXPECT_EQ(display_text(Path("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(unicode_text(Path("a\xFF")), std::nullopt);
    EXPECT_EQ(unicode_text(Path("\xC3\xA7")), "\xC3\xA7");
}

TEST(ProcessFacts, ExecutableTempFolderAndPid) {
    const Path exe = current_executable_path().value();
    EXPECT_TRUE(exe.is_absolute());
    // The expected file name is the name this test binary is built under.
    EXPECT_EQ(exe.filename(), "platform_tests");
    EXPECT_EQ(current_process_id(), static_cast<std::uint32_t>(::getpid()));
    EXPECT_FALSE(temp_directory().empty());
}

// In use: a running executable (its open for writing fails) and a file another process
// keeps open (the write lease is refused). Not in use: an idle file, a missing file.
TEST_F(Files, FileInUseSeesRunningExecutablesAndOtherProcessesHandles) {
    const Path idle = root / "idle.txt";
    put(idle, "x");
    // Neither an idle file nor a missing one counts as in use.
    EXPECT_FALSE(file_in_use(idle));
    EXPECT_FALSE(file_in_use(root / "missing"));

    const Path sleeper = root / "sleeper.exe";
    // /bin/sleep is copied into root so that the running executable is a file under the test's
    // control.
    ASSERT_TRUE(copy_file_replace("/bin/sleep", sleeper));
    ProcessOptions run;
    run.program = sleeper;
    run.arguments = {"30"};
    auto running = spawn_process(run);
    ASSERT_TRUE(running) << running.error().message;
    EXPECT_TRUE(file_in_use(sleeper));

    // The shell holds the file open on fd 3 while it sleeps; it says so once it has.
    ProcessOptions hold;
    hold.program = "/bin/sh";
    // The path is passed as $0. fd 3 is opened on it, "open" is printed, and exec sleep keeps fd 3
    // open.
    hold.arguments = {"-c", "exec 3<\"$0\"; echo open; exec sleep 30", idle.string()};
    hold.stdout_mode = Stdio::Pipe;
    auto holder = spawn_process(hold);
    ASSERT_TRUE(holder) << holder.error().message;
    char buffer[16];
    // Blocking on the "open" line waits until fd 3 is actually held, so the check that follows
    // cannot race the shell.
    ASSERT_GT(read_pipe(holder->stdout_pipe, buffer).value(), 0u);
    EXPECT_TRUE(file_in_use(idle));

    ASSERT_TRUE(terminate(*running, 1));
    ASSERT_TRUE(terminate(*holder, 1));
    // Both children are reaped, so nothing holds either file any longer.
    wait(*running);
    wait(*holder);
    EXPECT_FALSE(file_in_use(sleeper));
    EXPECT_FALSE(file_in_use(idle));
}

}  // namespace
}  // namespace lumacrest::platform
