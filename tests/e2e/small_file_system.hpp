#pragma once
// A small memory file system (tmpfs) mounted on a folder, for the helper on a full disk.
// The mount is seen by this test process and the processes it starts from then on, and by
// nothing else: the process first moves into a mount namespace of its own, as root, or as
// root of a new user namespace of its own where it is not. Where neither is allowed, the
// file system says why, and the test skips.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/fs.hpp"

namespace lumacrest::e2e {

namespace small_fs_detail {

inline std::string failure(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

inline bool write_proc_file(const char* path, const std::string& text) {
    return platform::write_file(path, text).has_value();
}

// Once per process. Propagation is made private, so that nothing mounted here reaches the
// mount namespace the process came from.
inline std::optional<std::string> enter_own_mount_namespace() {
    static const std::optional<std::string> refused = []() -> std::optional<std::string> {
        if (::unshare(CLONE_NEWNS) != 0) {
            const std::string as_root = failure("no mount namespace");
            const uid_t uid = ::getuid();
            const gid_t gid = ::getgid();
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                return as_root + "; " + failure("no user namespace either");
            if (!write_proc_file("/proc/self/setgroups", "deny") ||
                !write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                return failure("cannot map this user into the user namespace");
        }
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return failure("cannot make the mounts private");
        return std::nullopt;
    }();
    return refused;
}

}  // namespace small_fs_detail

class SmallFileSystem {
public:
    // Mounts a tmpfs of `bytes` (rounded up to whole pages) on `folder`, which is created.
    SmallFileSystem(const std::filesystem::path& folder, std::uint64_t bytes) : folder_(folder) {
        unavailable_ = small_fs_detail::enter_own_mount_namespace();
        if (unavailable_) return;
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            unavailable_ = small_fs_detail::failure("cannot mount a tmpfs");
            return;
        }
        mounted_ = true;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    // Why no file system could be mounted here; nothing when it is.
    const std::optional<std::string>& unavailable() const { return unavailable_; }
    // Bytes free for writing.
    std::uint64_t free_bytes() const {
        struct statvfs st {};
        if (::statvfs(folder_.c_str(), &st) != 0) return 0;
        return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    }

private:
    std::filesystem::path folder_;
    std::optional<std::string> unavailable_;
    bool mounted_ = false;
};

}  // namespace lumacrest::e2e
