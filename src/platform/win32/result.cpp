/*
 * Turns Windows error codes into the platform Error, keeping the code as it is with the system's
 * message for it in UTF-8, and tells the disk-full codes apart.
 */
#include "platform/result.hpp"

#include <windows.h>

#include "platform/win32/text.hpp"

namespace lumacrest::platform {

Error last_error() {
    return error_from_code(static_cast<int>(GetLastError()));
}

Error error_from_code(int code) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, which LocalFree releases.
    // A length of 0 means there is no message, and the code's number is used instead.
    std::wstring text = length > 0 && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer) LocalFree(buffer);
    // System texts end in ".\r\n"; the message is used inside longer lines.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    std::string message = text.empty() ? "Windows error " + std::to_string(code) : win32::narrow(text);
    return Error{code, message};
}

bool is_out_of_space(const Error& error) {
    const auto code = static_cast<DWORD>(error.code);
    return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
}

}  // namespace lumacrest::platform
