#include "platform/fatal.hpp"

#include <windows.h>

#include <string>

namespace lumacrest::platform {

void fatal(std::string_view message) {
    std::string line(message);
    line += '\n';
    HANDLE error_output = GetStdHandle(STD_ERROR_HANDLE);
    if (error_output && error_output != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(error_output, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    // TerminateProcess, unlike ExitProcess, runs no DLL detach or C runtime exit code.
    TerminateProcess(GetCurrentProcess(), fatal_exit_code);
    ExitProcess(fatal_exit_code);
}

}  // namespace lumacrest::platform
