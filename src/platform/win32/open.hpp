#pragma once
// The one way the Windows layer opens files and folders.

#include <windows.h>

#include "platform/win32/fault_site.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/long_path.hpp"

namespace lumacrest::platform::win32 {

inline constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// CreateFileW on the long form of `path`. An open that asks for the data or for deletion
// is the call point "CreateFileW": those are the opens that other handles' sharing and a
// read-only attribute can refuse. Opens for attributes alone never are, and are not.
inline Handle open_path(const Path& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    constexpr DWORD guarded = GENERIC_READ | GENERIC_WRITE | FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE;
    if ((access & guarded) && failed_by_rule("CreateFileW", path)) return Handle();
    return Handle(CreateFileW(long_form(path).c_str(), access, share, nullptr, disposition, flags, nullptr));
}

}  // namespace lumacrest::platform::win32
