#include "platform/process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include "platform/posix/fd.hpp"

extern char** environ;

namespace lumacrest::platform {
namespace {

using posix::Fd;

std::unexpected<Error> fail_with(int code, std::string_view context) {
    Error error = error_from_code(code);
    error.message = std::string(context) + ": " + error.message;
    return std::unexpected(std::move(error));
}

std::unexpected<Error> fail(std::string_view context) { return fail_with(errno, context); }

// A pipe end that lands on 0, 1 or 2 (the caller closed its own standard streams) would be
// overwritten by the child's redirections, so every end is kept at 3 or above.
bool lift_above_standard_streams(Fd& fd) {
    if (fd.get() > STDERR_FILENO) return true;
    const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (lifted < 0) return false;
    fd = Fd(lifted);
    return true;
}

// Both ends close on exec; the child gets its end through dup2, which clears that flag.
bool make_pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end = Fd(fds[0]);
    write_end = Fd(fds[1]);
    return lift_above_standard_streams(read_end) && lift_above_standard_streams(write_end);
}

// What the child's standard streams become, and the caller's ends of any pipes.
struct StreamPlan {
    Fd child_side[3];  // invalid: inherit
    Pipe parent_side[3];
};

Result<StreamPlan> plan_streams(const ProcessOptions& options) {
    StreamPlan plan;
    const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
    for (int stream = 0; stream < 3; ++stream) {
        switch (modes[stream]) {
            case Stdio::Inherit:
                break;
            case Stdio::Null: {
                Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
                if (!null_fd.valid() || !lift_above_standard_streams(null_fd)) return fail("cannot open /dev/null");
                plan.child_side[stream] = std::move(null_fd);
                break;
            }
            case Stdio::Pipe: {
                Fd read_end, write_end;
                if (!make_pipe(read_end, write_end)) return fail("cannot create pipe");
                if (stream == 0) {
                    plan.child_side[stream] = std::move(read_end);
                    plan.parent_side[stream] = Pipe(write_end.release());
                } else {
                    plan.child_side[stream] = std::move(write_end);
                    plan.parent_side[stream] = Pipe(read_end.release());
                }
                break;
            }
        }
    }
    return plan;
}

// Argument and environment arrays in exec form; the strings stay owned here.
struct ExecArrays {
    std::vector<std::string> storage;
    std::vector<char*> argv;
    std::vector<std::string> env_storage;
    std::vector<char*> envp;  // empty: use environ
};

ExecArrays build_exec_arrays(const ProcessOptions& options) {
    ExecArrays arrays;
    arrays.storage.push_back(options.program.native());
    for (const std::string& argument : options.arguments) arrays.storage.push_back(argument);
    if (options.raw_last_argument) arrays.storage.push_back(*options.raw_last_argument);
    for (std::string& text : arrays.storage) arrays.argv.push_back(text.data());
    arrays.argv.push_back(nullptr);
    if (options.environment) {
        for (const auto& [name, value] : options.environment->entries) arrays.env_storage.push_back(name + "=" + value);
        for (std::string& text : arrays.env_storage) arrays.envp.push_back(text.data());
        arrays.envp.push_back(nullptr);
    }
    return arrays;
}

char** environment_of(ExecArrays& arrays) { return arrays.envp.empty() ? environ : arrays.envp.data(); }

bool is_bare_name(const Path& program) { return program.native().find('/') == std::string::npos; }

// A relative program path is taken from the caller's current folder, also when the child
// starts in another working folder.
Path program_path(const Path& program) {
    if (is_bare_name(program) || program.is_absolute()) return program;
    std::error_code ec;
    Path absolute = std::filesystem::absolute(program, ec);
    return ec ? program : absolute;
}

// The executable search of execvp, done up front so that the detached start needs only
// async-signal-safe calls after fork().
Result<Path> search_path(const Path& program) {
    const char* path_env = std::getenv("PATH");
    const std::string_view search = path_env != nullptr ? path_env : "/bin:/usr/bin";
    int reason = ENOENT;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = search.find(':', start);
        std::string_view folder = search.substr(start, end == std::string_view::npos ? end : end - start);
        const Path candidate = Path(std::string(folder.empty() ? "." : folder)) / program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            reason = EACCES;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return fail_with(reason, "cannot start '" + program.native() + "'");
}

// The caller's record of a started process: its pid and the caller's ends of its pipes.
Child started_child(pid_t pid, StreamPlan& streams) {
    Child child;
    child.pid = static_cast<std::uint32_t>(pid);
    child.handle = pid;
    child.stdin_pipe = std::move(streams.parent_side[0]);
    child.stdout_pipe = std::move(streams.parent_side[1]);
    child.stderr_pipe = std::move(streams.parent_side[2]);
    return child;
}

Result<Child> spawn_attached(const ProcessOptions& options, const Path& program, StreamPlan& streams, ExecArrays& arrays) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return fail_with(rc, "cannot start process");
    if (int rc = posix_spawnattr_init(&attributes); rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return fail_with(rc, "cannot start process");
    }
    int rc = 0;
    for (int stream = 0; stream < 3 && rc == 0; ++stream)
        if (streams.child_side[stream].valid())
            rc = posix_spawn_file_actions_adddup2(&actions, streams.child_side[stream].get(), stream);
    // Descriptors a library opened without close-on-exec stay with us, not with the child.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (rc == 0 && options.working_directory)
        rc = posix_spawn_file_actions_addchdir_np(&actions, options.working_directory->c_str());
    // The child starts with no blocked signals and SIGPIPE at its default, whatever this
    // thread had.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes, &empty);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    if (rc == 0) {
        // glibc reports a failed exec (missing program, bad working folder) as the result here.
        rc = is_bare_name(program)
                 ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, arrays.argv.data(), environment_of(arrays))
                 : posix_spawn(&pid, program.c_str(), &actions, &attributes, arrays.argv.data(), environment_of(arrays));
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail_with(rc, "cannot start '" + options.program.native() + "'");

    return started_child(pid, streams);
}

// Messages from the intermediate process and the grandchild on the report pipe.
struct Report {
    int kind;   // 1: grandchild pid in value; 2: errno of a failed step in value
    int value;
};

[[noreturn]] void report_and_exit(int fd, int kind, int value, int status) {
    const Report report{kind, value};
    while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
    }
    _exit(status);
}

// Detached start: a double fork. The intermediate process starts a new session, forks the
// program's process, reports its pid and exits at once; we reap the intermediate, so the
// program is adopted by init and never stays a zombie of ours. The report pipe closes on
// exec, so end of data without an error report means the exec succeeded. Only
// async-signal-safe calls run between fork() and exec.
Result<Child> spawn_detached(const ProcessOptions& options, const Path& program, StreamPlan& streams, ExecArrays& arrays) {
    Fd report_read, report_write;
    if (!make_pipe(report_read, report_write)) return fail("cannot create pipe");
    char** envp = environment_of(arrays);
    const char* working_directory = options.working_directory ? options.working_directory->c_str() : nullptr;
    const int child_fds[3] = {streams.child_side[0].get(), streams.child_side[1].get(), streams.child_side[2].get()};
    const int report_fd = report_write.get();

    const pid_t intermediate = ::fork();
    if (intermediate < 0) return fail("cannot start process");
    if (intermediate == 0) {
        if (::setsid() < 0) report_and_exit(report_fd, 2, errno, 1);
        const pid_t grandchild = ::fork();
        if (grandchild < 0) report_and_exit(report_fd, 2, errno, 1);
        if (grandchild == 0) {
            sigset_t empty;
            sigemptyset(&empty);
            ::sigprocmask(SIG_SETMASK, &empty, nullptr);
            struct sigaction default_action {};
            default_action.sa_handler = SIG_DFL;
            ::sigaction(SIGPIPE, &default_action, nullptr);
            for (int stream = 0; stream < 3; ++stream)
                if (child_fds[stream] >= 0 && ::dup2(child_fds[stream], stream) < 0)
                    report_and_exit(report_fd, 2, errno, 127);
            if (working_directory != nullptr && ::chdir(working_directory) != 0) report_and_exit(report_fd, 2, errno, 127);
            // Everything above the standard streams closes on exec, the report pipe included.
            ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
            ::execve(program.c_str(), arrays.argv.data(), envp);
            report_and_exit(report_fd, 2, errno, 127);
        }
        report_and_exit(report_fd, 1, static_cast<int>(grandchild), 0);
    }

    report_write.reset();
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t pid = -1;
    int failure = 0;
    Report report{};
    for (;;) {
        const ssize_t got = ::read(report_read.get(), &report, sizeof report);
        if (got < 0 && errno == EINTR) continue;
        if (got != static_cast<ssize_t>(sizeof report)) break;
        if (report.kind == 1) pid = report.value;
        if (report.kind == 2 && failure == 0) failure = report.value;
    }
    if (failure != 0) return fail_with(failure, "cannot start '" + options.program.native() + "'");
    if (pid <= 0) return fail_with(ECHILD, "cannot start '" + options.program.native() + "'");

    return started_child(pid, streams);
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

void Pipe::close() {
    if (handle_ != -1) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

Result<std::size_t> read_pipe(Pipe& pipe, std::span<char> buffer) {
    if (!pipe.is_open()) return fail_with(EBADF, "cannot read pipe");
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(pipe.native()), buffer.data(), buffer.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        if (errno == EPIPE) return 0;
        return fail("cannot read pipe");
    }
}

// SIGPIPE is blocked on this thread for the write, and one raised by it is taken back, so
// a reader that went away gives EPIPE here instead of ending the process.
Result<void> write_pipe(Pipe& pipe, std::string_view bytes) {
    if (!pipe.is_open()) return fail_with(EBADF, "cannot write pipe");
    sigset_t sigpipe, previous, pending;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &sigpipe, &previous);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    const bool written = posix::write_all(static_cast<int>(pipe.native()), bytes);
    const int error = errno;
    if (!written && error == EPIPE && !was_pending) {
        const timespec no_wait{};
        while (sigtimedwait(&sigpipe, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!written) return fail_with(error, "cannot write pipe");
    return {};
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        pid = std::exchange(other.pid, 0);
        handle = std::exchange(other.handle, -1);
        stdin_pipe = std::move(other.stdin_pipe);
        stdout_pipe = std::move(other.stdout_pipe);
        stderr_pipe = std::move(other.stderr_pipe);
        reaped = std::exchange(other.reaped, false);
        exit_code = std::exchange(other.exit_code, 0);
        detached = std::exchange(other.detached, false);
    }
    return *this;
}

Child::~Child() = default;

Result<Child> spawn_process(const ProcessOptions& options) {
    if (options.program.empty()) return fail_with(ENOENT, "cannot start process: no program given");
    auto streams = plan_streams(options);
    if (!streams) return std::unexpected(streams.error());
    ExecArrays arrays = build_exec_arrays(options);
    if (options.detach == Detach::None) return spawn_attached(options, program_path(options.program), *streams, arrays);

    Path program = program_path(options.program);
    if (is_bare_name(program)) {
        auto found = search_path(program);
        if (!found) return std::unexpected(found.error());
        program = *found;
    }
    auto child = spawn_detached(options, program, *streams, arrays);
    if (child) child->detached = true;
    return child;
}

Result<std::optional<int>> try_wait(Child& child) {
    if (child.reaped) return std::optional<int>(child.exit_code);
    if (child.detached || child.handle <= 0) return fail_with(ECHILD, "cannot wait for process");
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(static_cast<pid_t>(child.handle), &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return fail("cannot wait for process");
    if (done == 0) return std::optional<int>();
    child.reaped = true;
    child.exit_code = exit_code_of(status);
    return std::optional<int>(child.exit_code);
}

Result<int> wait(Child& child) {
    if (child.reaped) return child.exit_code;
    if (child.detached || child.handle <= 0) return fail_with(ECHILD, "cannot wait for process");
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(static_cast<pid_t>(child.handle), &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return fail("cannot wait for process");
    child.reaped = true;
    child.exit_code = exit_code_of(status);
    return child.exit_code;
}

// The exit code cannot be chosen on POSIX: the process ends by SIGKILL. A process already
// reaped is not signalled again, since its pid may belong to someone else by now.
Result<void> terminate(Child& child, int /*exit_code*/) {
    if (child.reaped) return {};
    if (child.handle <= 0) return fail_with(ESRCH, "cannot end process");
    if (::kill(static_cast<pid_t>(child.handle), SIGKILL) != 0 && errno != ESRCH) return fail("cannot end process");
    return {};
}

// SIGKILL ends a process at once unless it sleeps in the kernel where signals wait; the
// reap is polled, so such a one is given up at the limit instead of blocking the caller.
void terminate_and_reap(Child& child, int exit_code) {
    if (!terminate(child, exit_code)) return;
    const auto deadline = std::chrono::steady_clock::now() + reap_limit;
    for (std::chrono::microseconds pause{100};; pause = std::min(pause * 2, std::chrono::microseconds{20000})) {
        const auto ended = try_wait(child);
        if (!ended || ended->has_value() || std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(pause);
    }
}

std::optional<JobLimits> current_job() { return std::nullopt; }

namespace {

struct ThreadStart {
    void (*body)(void*);
    void* context;
};

void* thread_entry(void* start) {
    const auto* s = static_cast<ThreadStart*>(start);
    s->body(s->context);
    return nullptr;
}

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, void (*body)(void*), void* context) {
    pthread_attr_t attributes;
    if (int rc = pthread_attr_init(&attributes); rc != 0) return fail_with(rc, "cannot start thread");
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::size_t size = std::max<std::size_t>(stack_bytes, PTHREAD_STACK_MIN);
    size = (size + page - 1) / page * page;
    int rc = pthread_attr_setstacksize(&attributes, size);
    ThreadStart start{body, context};
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attributes, thread_entry, &start);
    pthread_attr_destroy(&attributes);
    if (rc != 0) return fail_with(rc, "cannot start thread");
    if (rc = pthread_join(thread, nullptr); rc != 0) return fail_with(rc, "cannot join thread");
    return {};
}

}  // namespace lumacrest::platform
