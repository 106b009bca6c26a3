// The portable part of child processes: moving pipe ends and children. Closing a pipe
// end (Pipe::close) and releasing a child's handle (~Child) are each platform's own.

#include <utility>

#include "platform/process.hpp"

namespace lumacrest::platform {

Pipe::Pipe(Pipe&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

Pipe& Pipe::operator=(Pipe&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

Pipe::~Pipe() { close(); }

Child::Child(Child&& other) noexcept
    : pid(std::exchange(other.pid, 0)),
      handle(std::exchange(other.handle, -1)),
      stdin_pipe(std::move(other.stdin_pipe)),
      stdout_pipe(std::move(other.stdout_pipe)),
      stderr_pipe(std::move(other.stderr_pipe)),
      reaped(std::exchange(other.reaped, false)),
      exit_code(std::exchange(other.exit_code, 0)),
      detached(std::exchange(other.detached, false)) {}

}  // namespace lumacrest::platform
