/*
 * Collects the program's arguments as valid UTF-8 strings; POSIX has no raw command line to offer.
 */
#include "platform/args.hpp"

#include "platform/utf8.hpp"

namespace lumacrest::platform {

std::vector<std::string> process_arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    // Stops early at a null entry before argc.
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) arguments.push_back(to_valid_utf8(argv[i]));
    return arguments;
}

std::optional<std::string> raw_command_line() { return std::nullopt; }

}  // namespace lumacrest::platform
