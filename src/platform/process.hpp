#pragma once
// Child processes with pipes, and detached starts.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/result.hpp"

namespace lumacrest::platform {

// One end of a pipe; closed when destroyed.
class Pipe {
public:
    Pipe() = default;
    explicit Pipe(std::intptr_t handle) : handle_(handle) {}
    Pipe(Pipe&& other) noexcept;
    Pipe& operator=(Pipe&& other) noexcept;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe();

    bool is_open() const { return handle_ != -1; }
    std::intptr_t native() const { return handle_; }
    void close();

private:
    std::intptr_t handle_ = -1;
};

// Reads what is there, up to buffer.size() bytes; 0 means the end of the data (a broken
// pipe counts as the end). Interrupted reads are repeated inside.
Result<std::size_t> read_pipe(Pipe& pipe, std::span<char> buffer);
Result<void> write_pipe(Pipe& pipe, std::string_view bytes);

enum class Stdio { Inherit, Null, Pipe };

enum class Detach {
    None,
    // Own session / process group, no console, not a child the caller waits for.
    Detached,
    // As Detached, and also out of the caller's job where the platform has jobs.
    DetachedBreakaway,
};

struct ProcessOptions {
    Path program;
    std::vector<std::string> arguments;        // after the program; each passed as one argument
    std::optional<Path> working_directory;     // none: the caller's current folder
    std::optional<Environment> environment;    // none: inherited unchanged
    Stdio stdin_mode = Stdio::Inherit;
    Stdio stdout_mode = Stdio::Inherit;
    Stdio stderr_mode = Stdio::Inherit;
    bool no_console_window = false;            // CREATE_NO_WINDOW; nothing on POSIX
    Detach detach = Detach::None;
    // Appended after the arguments exactly as it stands, never quoted or escaped, for
    // programs that read their own command line (an installer's "/D=<folder>" must stay
    // raw and last). On POSIX it is one more argument.
    std::optional<std::string> raw_last_argument;
};

// A started process. Destroying it releases the handle; it never kills the process.
class Child {
public:
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    std::uint32_t pid = 0;
    std::intptr_t handle = -1;  // process handle on Windows, the pid on POSIX
    Pipe stdin_pipe;            // the caller's write end, when stdin_mode is Pipe
    Pipe stdout_pipe;           // the caller's read end, when stdout_mode is Pipe
    Pipe stderr_pipe;
    bool reaped = false;
    int exit_code = 0;      // valid once reaped
    bool detached = false;  // started with Detach::Detached or DetachedBreakaway
};

// Starts the program; fails when it cannot be started (missing, not executable).
// A bare program name is searched for on the executable search path.
Result<Child> spawn_process(const ProcessOptions& options);
// Exit codes: the process's own, or 128 + the signal number when a signal ended it (POSIX).
// A detached child is not ours to wait for on POSIX: try_wait and wait fail with ECHILD.
// The exit code when the process has ended, nothing while it runs. Never blocks.
Result<std::optional<int>> try_wait(Child& child);
// Waits for the end and returns the exit code.
Result<int> wait(Child& child);
// Ends the process with `exit_code` (a kill on POSIX).
Result<void> terminate(Child& child, int exit_code);
// Ends the process and collects it, so that it leaves no zombie behind. The end is waited
// for `reap_limit` at most: a process that cannot be ended, or takes longer to go (one
// stuck in a driver), is left alone rather than waited for, and stays unreaped.
inline constexpr std::chrono::milliseconds reap_limit{5000};
void terminate_and_reap(Child& child, int exit_code);

// The job this process runs in, where the platform has jobs (Windows); nothing outside a
// job, and always nothing on POSIX. A process cannot leave its job: only the programs it
// starts can, and only where the job allows breaking away. In a job that ends its
// processes when it closes, this process ends with the program that made the job.
struct JobLimits {
    bool breakaway_allowed = false;  // also when children leave the job without asking
    bool kill_on_close = false;
};
std::optional<JobLimits> current_job();

// Runs `body` on a new thread with the given stack size and waits for it to end.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, void (*body)(void*), void* context);

}  // namespace lumacrest::platform
