#pragma once

#include <string_view>

namespace lumacrest::platform {

// Exit code of a process ended by fatal().
inline constexpr int fatal_exit_code = 101;

// Writes the message and a line feed to the error output and ends the process at once:
// no unwinding, no destructors, no exit handlers.
[[noreturn]] void fatal(std::string_view message);

}  // namespace lumacrest::platform
