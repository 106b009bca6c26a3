#pragma once
// Results of the OS layer: a value, or the platform's own error number with its text.

#include <expected>
#include <string>

namespace lumacrest::platform {

struct Error {
    int code = 0;         // errno on POSIX, GetLastError() on Windows
    std::string message;  // the system's text for `code`, possibly with context
};

template <class T>
using Result = std::expected<T, Error>;

// The error of the system call that failed last on this thread.
Error last_error();
// The system's text for an error number of this platform.
Error error_from_code(int code);
// True when the error says the disk (or the user's quota on it) has no room left.
bool is_out_of_space(const Error& error);

}  // namespace lumacrest::platform
