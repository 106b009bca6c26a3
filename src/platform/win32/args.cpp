#include "platform/args.hpp"

#include <windows.h>
#include <shellapi.h>

#include "platform/win32/text.hpp"

namespace lumacrest::platform {

// argv from the C runtime is in the ANSI code page; the UTF-16 command line is the truth.
std::vector<std::string> process_arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) {
        for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
        return arguments;
    }
    for (int i = 0; i < count; ++i) arguments.push_back(win32::narrow(wide[i]));
    LocalFree(wide);
    return arguments;
}

std::optional<std::string> raw_command_line() { return win32::narrow(GetCommandLineW()); }

}  // namespace lumacrest::platform
