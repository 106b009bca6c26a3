#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/fault_injection.hpp"
#include "platform/posix/fd.hpp"
#include "platform/utf8.hpp"

namespace lumacrest::platform {
namespace {

using posix::Fd;
using posix::write_all;

std::unexpected<Error> fail(std::string_view what, const Path& path) {
    Error error = last_error();
    error.message = std::string(what) + " '" + display_text(path) + "': " + error.message;
    return std::unexpected(std::move(error));
}

Result<void> write_whole_file(const Path& path, std::string_view bytes, int extra_flags, bool sync) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extra_flags, 0666));
    if (!fd.valid()) return fail("cannot open", path);
    if (!write_all(fd.get(), bytes)) return fail("cannot write", path);
    if (sync && ::fsync(fd.get()) != 0) return fail("cannot flush", path);
    if (::close(fd.release()) != 0) return fail("cannot close", path);
    return {};
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct FolderEntry {
    std::string name;
    unsigned char type;  // readdir's d_type: DT_UNKNOWN where the file system does not tell
};

// Entries of the folder open at `fd` (which stays open), without "." and "..".
Result<std::vector<FolderEntry>> folder_entries(int fd, const Path& shown) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return fail("cannot read folder", shown);
    DirHandle dir(::fdopendir(copy));
    if (!dir) {
        ::close(copy);
        return fail("cannot read folder", shown);
    }
    std::vector<FolderEntry> entries;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") entries.push_back({std::string(name), entry->d_type});
        errno = 0;
    }
    if (errno != 0) return fail("cannot read folder", shown);
    return entries;
}

Result<std::vector<std::string>> folder_names(int fd, const Path& shown) {
    auto entries = folder_entries(fd, shown);
    if (!entries) return std::unexpected(entries.error());
    std::vector<std::string> names;
    names.reserve(entries->size());
    for (auto& entry : *entries) names.push_back(std::move(entry.name));
    return names;
}

// Empties the folder open at `fd`. Entries are examined without following links and
// subfolders are opened with O_NOFOLLOW, so a link swapped in meanwhile is never entered.
Result<void> remove_contents(int fd, const Path& shown) {
    auto names = folder_names(fd, shown);
    if (!names) return std::unexpected(names.error());
    for (const std::string& name : *names) {
        const Path entry_path = shown / name;
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return fail("cannot examine", entry_path);
        }
        if (S_ISDIR(st.st_mode)) {
            Fd child(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.valid()) return fail("cannot open folder", entry_path);
            if (auto emptied = remove_contents(child.get(), entry_path); !emptied) return emptied;
            child.reset();
            if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) return fail("cannot remove folder", entry_path);
        } else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
            return fail("cannot remove", entry_path);
        }
    }
    return {};
}

}  // namespace

Path path_from_utf8(std::string_view text) { return Path(std::string(text)); }

std::string display_text(const Path& path) { return to_valid_utf8(path.native()); }

std::optional<std::string> unicode_text(const Path& path) {
    if (!is_valid_utf8(path.native())) return std::nullopt;
    return path.native();
}

Result<std::string> read_file(const Path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return fail("cannot open", path);
    std::string bytes;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail("cannot read", path);
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

Result<std::uint64_t> read_file_chunks(const Path& path, std::span<char> buffer,
                                       const std::function<void(std::string_view)>& consume) {
    if (buffer.empty()) {
        errno = EINVAL;
        return fail("cannot read with an empty buffer", path);
    }
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return fail("cannot open", path);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail("cannot read", path);
        }
        if (got == 0) return total;
        consume(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        total += static_cast<std::uint64_t>(got);
    }
}

Result<void> write_file(const Path& path, std::string_view bytes) {
    return write_whole_file(path, bytes, O_TRUNC, false);
}

Result<void> write_file_durably(const Path& path, std::string_view bytes) {
    return write_whole_file(path, bytes, O_TRUNC, true);
}

namespace {

Path parent_folder(const Path& path) {
    Path folder = path.parent_path();
    return folder.empty() ? Path(".") : folder;
}

// False with errno set as the system call's, an injected failure included (test builds).
bool injected(std::string_view site, const Path& path) {
    const auto failure = injected_failure(site, path);
    if (failure) errno = failure->code;
    return failure.has_value();
}

bool renamed(const Path& from, const Path& to) {
    return !injected("rename", to) && ::rename(from.c_str(), to.c_str()) == 0;
}

// `folder` to `aside`, then `replacement` to `folder`; the first rename is undone when the
// second fails.
Result<void> replace_in_two_renames(const Path& folder, const Path& replacement, const Path& aside) {
    if (!renamed(folder, aside)) return fail("cannot rename to", aside);
    if (!renamed(replacement, folder)) {
        auto failure = fail("cannot rename to", folder);
        (void)renamed(aside, folder);
        return failure;
    }
    return {};
}

}  // namespace

// Taking the name `aside` first makes a name already in use fail before `folder` is touched.
Result<void> replace_folder(const Path& folder, const Path& replacement, const Path& aside) {
    if (!renamed(replacement, aside)) return fail("cannot rename to", aside);
    if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) != 0) {
        const bool no_exchange = errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
        auto failure = fail("cannot exchange with", folder);
        if (!renamed(aside, replacement)) return failure;
        if (!no_exchange) return failure;
        if (auto replaced = replace_in_two_renames(folder, replacement, aside); !replaced) return replaced;
    }
    (void)flush_folder(parent_folder(aside));
    (void)flush_folder(parent_folder(folder));
    return {};
}

Result<void> write_file_replacing(const Path& temporary, const Path& target, std::string_view bytes) {
    if (auto written = write_file_durably(temporary, bytes); !written) return written;
    return rename_replace(temporary, target);
}

Result<void> rename_replace(const Path& from, const Path& to) {
    if (!renamed(from, to)) return fail("cannot rename to", to);
    // The rename is done; syncing the folder makes it survive a crash.
    return flush_folder(parent_folder(to));
}

// A file system that cannot sync folders (EINVAL) offers nothing better: success.
Result<void> flush_folder(const Path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return fail("cannot open folder", folder);
    if (::fsync(dir.get()) != 0 && errno != EINVAL) return fail("cannot flush folder", folder);
    return {};
}

Result<void> remove_file_or_link(const Path& path) {
    if (injected("unlink", path) || ::unlink(path.c_str()) != 0) return fail("cannot remove", path);
    return {};
}

Result<void> append_file_shared(const Path& path, std::string_view bytes) {
    return write_whole_file(path, bytes, O_APPEND, false);
}

Result<void> create_directories(const Path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        Error error = error_from_code(ec.value());
        error.message = "cannot create folder '" + display_text(path) + "': " + error.message;
        return std::unexpected(std::move(error));
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail("cannot create folder", path);
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return fail("cannot create folder", path);
    }
    return {};
}

Result<void> copy_file_replace(const Path& from, const Path& to) {
    // Looked at before it is opened: opening a FIFO for reading waits for a writer, and
    // opening a device can act. O_NONBLOCK covers an entry swapped in between the two.
    struct stat from_st {};
    if (::stat(from.c_str(), &from_st) != 0) return fail("cannot examine", from);
    if (!S_ISREG(from_st.st_mode)) {
        errno = EINVAL;
        return fail("not a regular file", from);
    }
    Fd source(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // A regular file under another's lease refuses a non-blocking open: wait, as any reader
    // does, until the lease holder has let go.
    if (!source.valid() && errno == EWOULDBLOCK) source = Fd(::open(from.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!source.valid()) return fail("cannot open", from);
    if (::fstat(source.get(), &from_st) != 0) return fail("cannot examine", from);
    if (!S_ISREG(from_st.st_mode)) {
        errno = EINVAL;
        return fail("not a regular file", from);
    }
    // A file onto itself is refused before its mode is touched below, and once more on what
    // was opened, in case another file took the name meanwhile.
    const auto onto_itself = [&](const struct stat& target) {
        if (target.st_dev != from_st.st_dev || target.st_ino != from_st.st_ino) return false;
        errno = EINVAL;
        return true;
    };
    struct stat to_st {};
    const bool target_exists = ::stat(to.c_str(), &to_st) == 0;
    if (target_exists && onto_itself(to_st)) return fail("cannot copy a file onto itself", to);
    // Opened without O_TRUNC so that copying a file onto itself is caught before it is
    // emptied; O_NONBLOCK makes a FIFO without a reader refuse at once instead of waiting.
    const int target_flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    Fd target(::open(to.c_str(), target_flags, from_st.st_mode & 07777));
    // A read-only file (its owner may write it once the mode allows) is made writable for
    // the copy, as Windows clears the attribute; the source's mode is put on it below.
    if (!target.valid() && errno == EACCES && target_exists && S_ISREG(to_st.st_mode) &&
        ::chmod(to.c_str(), (to_st.st_mode & 07777) | S_IWUSR) == 0) {
        target = Fd(::open(to.c_str(), target_flags, from_st.st_mode & 07777));
        if (!target.valid()) {
            const int refused = errno;
            (void)::chmod(to.c_str(), to_st.st_mode & 07777);
            errno = refused;
        }
    }
    if (!target.valid()) return fail("cannot open", to);
    if (::fstat(target.get(), &to_st) != 0) return fail("cannot examine", to);
    if (!S_ISREG(to_st.st_mode)) {
        errno = EINVAL;
        return fail("not a regular file", to);
    }
    if (onto_itself(to_st)) return fail("cannot copy a file onto itself", to);
    if (::ftruncate(target.get(), 0) != 0) return fail("cannot truncate", to);
    // The kernel copies without a round trip through this process where it can; where it
    // cannot (another file system on older kernels, special files) the loop below does.
    bool copied_in_kernel = false;
    for (;;) {
        const ssize_t got = ::copy_file_range(source.get(), nullptr, target.get(), nullptr, 1 << 30, 0);
        if (got > 0) {
            copied_in_kernel = true;
            continue;
        }
        if (got == 0) break;
        if (errno == EINTR) continue;
        if (copied_in_kernel || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP))
            return fail("cannot copy to", to);
        break;
    }
    char buffer[65536];
    while (!copied_in_kernel) {
        const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail("cannot read", from);
        }
        if (got == 0) break;
        if (!write_all(target.get(), std::string_view(buffer, static_cast<std::size_t>(got))))
            return fail("cannot write", to);
    }
    // An existing target keeps its inode; give it the source's permission bits as a new one gets.
    if (::fchmod(target.get(), from_st.st_mode & 07777) != 0) return fail("cannot set permissions of", to);
    if (::close(target.release()) != 0) return fail("cannot close", to);
    return {};
}

Result<void> remove_tree(const Path& path) {
    // O_NOFOLLOW|O_DIRECTORY: a link or a plain file at the top is an error and stays.
    Fd top(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top.valid()) return fail("cannot open folder", path);
    if (auto emptied = remove_contents(top.get(), path); !emptied) return emptied;
    top.reset();
    if (::rmdir(path.c_str()) != 0) return fail("cannot remove folder", path);
    return {};
}

Result<std::vector<DirEntry>> list_directory(const Path& path) {
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return fail("cannot open folder", path);
    auto names = folder_names(dir.get(), path);
    if (!names) return std::unexpected(names.error());
    std::sort(names->begin(), names->end());
    std::vector<DirEntry> entries;
    entries.reserve(names->size());
    for (const std::string& name : *names) entries.push_back(DirEntry{path / name, to_valid_utf8(name)});
    return entries;
}

Result<Path> canonical_path(const Path& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return fail("cannot resolve", path);
    return Path(resolved.get());
}

Result<EntryKind> entry_kind(const Path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail("cannot examine", path);
    if (S_ISLNK(st.st_mode)) return EntryKind::Link;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    return EntryKind::Other;
}

namespace {

// The devices of `fd`'s folder and of every folder below it, links not followed.
Result<void> collect_devices(int fd, const Path& shown, std::vector<std::pair<dev_t, Fd>>& devices) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail("cannot examine", shown);
    const bool known = std::any_of(devices.begin(), devices.end(), [&](const auto& seen) { return seen.first == st.st_dev; });
    if (!known) {
        Fd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (!copy.valid()) return fail("cannot open folder", shown);
        devices.emplace_back(st.st_dev, std::move(copy));
    }
    auto entries = folder_entries(fd, shown);
    if (!entries) return std::unexpected(entries.error());
    for (const auto& [name, type] : *entries) {
        // The listing's type spares a failed open for every file of a large tree.
        if (type != DT_DIR && type != DT_UNKNOWN) continue;
        Fd child(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child.valid()) {
            if (errno == ENOTDIR || errno == ELOOP) continue;  // a file or a link
            return fail("cannot open folder", shown / name);
        }
        if (auto below = collect_devices(child.get(), shown / name, devices); !below) return below;
    }
    return {};
}

}  // namespace

// One syncfs per file system the tree spans writes back every file and folder of it, with
// their metadata, in one pass: far cheaper than an fsync per file. A write-back error met
// on the way is reported.
Result<void> flush_tree(const Path& path) {
    Fd top(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top.valid()) return fail("cannot open folder", path);
    std::vector<std::pair<dev_t, Fd>> devices;
    if (auto collected = collect_devices(top.get(), path, devices); !collected) return collected;
    for (const auto& [device, fd] : devices) {
        if (::syncfs(fd.get()) != 0) return fail("cannot flush", path);
    }
    return {};
}

bool is_regular_file(const Path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The POSIX reading of "cannot be opened exclusively":
// - open for writing fails (ETXTBSY for a running executable, or no permission): in use;
// - otherwise a write lease is tried, which the kernel refuses with EAGAIN while any other
//   descriptor for the file is open anywhere: in use. The lease is dropped at once.
// - a lease refused for any other reason (EINVAL: not a regular file, or a file system
//   without leases) says nothing about other users: not in use.
// O_NONBLOCK keeps a FIFO from blocking the open.
bool file_in_use(const Path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    Fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return true;
    if (::fcntl(fd.get(), F_SETLEASE, F_WRLCK) != 0) return errno == EAGAIN || errno == EBUSY;
    ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
    return false;
}

Path temp_directory() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && *tmpdir != '\0') return Path(tmpdir);
    return Path("/tmp");
}

Result<Path> current_executable_path() {
    std::string buffer(PATH_MAX, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return fail("cannot resolve", Path("/proc/self/exe"));
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    // Once the file the program started from has been replaced (an installer renames a new
    // executable over it) or deleted, the kernel marks the link's text. The path is still the
    // one the program was started from, as Windows reports it; a file really named so keeps
    // its name.
    constexpr std::string_view replaced_mark = " (deleted)";
    if (buffer.ends_with(replaced_mark) && ::access(buffer.c_str(), F_OK) != 0)
        buffer.resize(buffer.size() - replaced_mark.size());
    return Path(buffer);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace lumacrest::platform
