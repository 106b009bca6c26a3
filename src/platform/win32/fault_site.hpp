#pragma once
// Call points of the injected failures (platform/fault_injection.hpp) in the Windows layer.

#include <windows.h>

#include <string_view>

#include "platform/fault_injection.hpp"

namespace lumacrest::platform::win32 {

// True when a test's rule fails the call at `site` on `path`; the rule's error is then the
// thread's last error, as the call itself would have left it. A site is named after the
// Win32 call it stands in front of, and `path` is the entry that call works on: the one
// opened, renamed or deleted, or for a copy the target.
inline bool failed_by_rule(std::string_view site, const Path& path) {
    const auto failure = injected_failure(site, path);
    if (!failure) return false;
    SetLastError(static_cast<DWORD>(failure->code));
    return true;
}

}  // namespace lumacrest::platform::win32
