#pragma once
// What a window does when its page is gone from under it: its web process ended, or a
// refused address took the page's place. It goes back to the last page it showed, unless it
// has had to do so too often of late; then it shows its fallback, and stays on the fallback
// from there on. A fallback that is gone too often itself is not loaded again until a loss
// comes after a quiet span, so that a window whose every page ends its process stands still
// instead of spinning.

#include <chrono>
#include <cstddef>
#include <deque>

namespace lumacrest::webview {

enum class Recovery { last_page, fallback, none };

struct RecoveryGuard {
    using Clock = std::chrono::steady_clock;
    // This many ways back within the span give up on the last page (and, on the fallback,
    // on the fallback itself).
    std::size_t limit = 3;
    Clock::duration span = std::chrono::seconds(60);
    std::deque<Clock::time_point> recent;  // the ways back within the span
    bool on_fallback = false;
};

// The way back after one more loss of the page at `now`.
inline Recovery next_recovery(RecoveryGuard& guard, RecoveryGuard::Clock::time_point now) {
    guard.recent.push_back(now);
    while (now - guard.recent.front() > guard.span) guard.recent.pop_front();
    if (guard.recent.size() < guard.limit) return guard.on_fallback ? Recovery::fallback : Recovery::last_page;
    if (guard.on_fallback) return Recovery::none;
    // The fallback starts with a clean count: only its own losses stop it.
    guard.on_fallback = true;
    guard.recent.clear();
    return Recovery::fallback;
}

}  // namespace lumacrest::webview
