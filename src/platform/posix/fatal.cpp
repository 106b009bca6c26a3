/*
 * Writes the message and a newline to standard error, then exits with fatal_exit_code without
 * running exit handlers.
 */
#include "platform/fatal.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace lumacrest::platform {

void fatal(std::string_view message) {
    std::string line(message);
    line += '\n';
    const char* at = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, at, left);
        if (written < 0 && errno == EINTR) continue;
        // Any other failure gives up writing; the process still exits.
        if (written <= 0) break;
        at += written;
        left -= static_cast<std::size_t>(written);
    }
    _exit(fatal_exit_code);
}

}  // namespace lumacrest::platform
