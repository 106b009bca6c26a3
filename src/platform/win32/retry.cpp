/*
 * Classifies the errors that retry_while waits out, computes its growing pauses, and lets a test
 * hook take each pause before any real sleep.
 */
#include "platform/win32/retry.hpp"

#include <algorithm>

#include "platform/fault_injection.hpp"

namespace lumacrest::platform::win32 {

bool sharing_refusal(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

bool held_elsewhere(DWORD error) { return sharing_refusal(error) || error == ERROR_ACCESS_DENIED; }

milliseconds retry_pause(unsigned failed) {
    // failed 1 gives 10 ms, 2 gives 20 and 7 gives 640. From 8 upward the value clamps to 1280,
    // which is then cut to 1000.
    const unsigned doublings = std::clamp(failed, 1u, 8u) - 1;
    return std::min(milliseconds(10 << doublings), milliseconds(1000));
}

void pause_for(milliseconds pause) {
    if (!hooked_pause(pause)) Sleep(static_cast<DWORD>(pause.count()));
}

}  // namespace lumacrest::platform::win32
