#pragma once
// Code and programs run as a user without root's rights, as the product runs on a user's
// machine: root writes files whatever their mode. Where the tests run as an ordinary user
// that user is taken as it is; as root they switch to "nobody" in a child process, and
// where even that is refused, the case says why and skips.

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumacrest::test_support {

struct OrdinaryUser {
    uid_t uid = 0;
    gid_t gid = 0;
    bool is_this_process = false;
};

namespace ordinary_user_detail {

inline bool become(const OrdinaryUser& user) {
    if (user.is_this_process) return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0 && ::geteuid() != 0;
}

}  // namespace ordinary_user_detail

// Runs `work` in a child process as `user` and gives what it reported: empty for success.
inline std::string run_as(const OrdinaryUser& user, const std::function<std::string()>& work) {
    int report[2];
    if (::pipe(report) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "no child process";
    if (child == 0) {
        ::close(report[0]);
        const std::string said = ordinary_user_detail::become(user) ? work() : "cannot switch the user";
        std::size_t done = 0;
        while (done < said.size()) {
            const ssize_t wrote = ::write(report[1], said.data() + done, said.size() - done);
            if (wrote <= 0) break;
            done += static_cast<std::size_t>(wrote);
        }
        ::_exit(said.empty() ? 0 : 1);
    }
    ::close(report[1]);
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (said.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return "the child process failed";
    return said;
}

// This process's user when it is not root; else "nobody", when a child may become it.
inline std::optional<OrdinaryUser> ordinary_user() {
    if (::geteuid() != 0) return OrdinaryUser{::getuid(), ::getgid(), true};
    const OrdinaryUser nobody{65534, 65534, false};
    if (!run_as(nobody, [] { return std::string(); }).empty()) return std::nullopt;
    return nobody;
}

// Makes `user` the owner of everything below `root` and of `root` itself, links not followed.
inline void hand_over(const std::filesystem::path& root, const OrdinaryUser& user) {
    if (user.is_this_process) return;
    (void)::lchown(root.c_str(), user.uid, user.gid);
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        (void)::lchown(it->path().c_str(), user.uid, user.gid);
}

// The command line that starts `program` with `arguments` as `user` (through setpriv when
// the user is not this process's own); nothing when setpriv is missing.
inline std::optional<std::vector<std::string>> command_as(const OrdinaryUser& user, const std::string& program,
                                                          const std::vector<std::string>& arguments) {
    std::vector<std::string> line;
    if (!user.is_this_process) {
        const char* setpriv = "/usr/bin/setpriv";
        if (::access(setpriv, X_OK) != 0) return std::nullopt;
        line = {setpriv, "--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
                "--clear-groups"};
    }
    line.push_back(program);
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
}

}  // namespace lumacrest::test_support
