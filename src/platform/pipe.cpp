// Ownership of a pipe end; closing it is each platform's own (Pipe::close).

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

}  // namespace lumacrest::platform
