#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumacrest::platform {

// The process's command line split by the platform's standard rules, element 0 included,
// as UTF-8 texts (anything not representable as Unicode becomes U+FFFD).
std::vector<std::string> process_arguments(int argc, char** argv);
// The command line as the process received it, unsplit, where the platform has one
// (Windows); nothing where programs only ever receive separate arguments (POSIX).
std::optional<std::string> raw_command_line();

}  // namespace lumacrest::platform
