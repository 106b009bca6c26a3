/*
 * Tests the readiness wait: a window that opens 120 s long, is pushed out by each starting signal
 * and is capped at 1800 s, and the loop that receives signals within it. ScriptedSidecar fakes
 * both the clock and the receive call, so waits of many minutes run at once; the wait learns the
 * time only from now and from how receive_until moves it. Each row lists messages with their
 * moments and expects a ready result or none, plus the fake time at which the wait ended.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "main/readiness_wait.hpp"

namespace lumacrest::shell {
namespace {

using std::chrono::seconds;

// A sidecar that speaks at given moments of a fake clock; the wait sees time pass only
// through it.
struct ScriptedSidecar {
    struct Message {
        seconds at;
        std::optional<SidecarSignal> signal;  // none: the reader goes away
    };
    std::vector<Message> messages;
    // Fake time, starting at the clock's epoch and moved only by receive_until.
    ReadinessClock::time_point now{};
    std::size_t next = 0;

    ReadinessSeams seams() {
        return {
            .now = [this] { return now; },
            .receive_until = [this](ReadinessClock::time_point deadline) -> Received {
                // A message is delivered only if its moment is not past the deadline; time then
                // jumps to it and never goes backwards. Otherwise time jumps to the deadline and
                // the call times out, as a real blocking wait would.
                if (next < messages.size() && ReadinessClock::time_point(messages[next].at) <= deadline) {
                    now = std::max(now, ReadinessClock::time_point(messages[next].at));
                    const auto& message = messages[next++];
                    if (!message.signal) return SenderGone{};
                    return *message.signal;
                }
                now = deadline;
                return ReceiveTimedOut{};
            },
        };
    }
    // Fake time since epoch, truncated to whole seconds.
    seconds elapsed() const { return std::chrono::duration_cast<seconds>(now.time_since_epoch()); }
};

// "starting" every `period` up to `until`, then optionally once more at `last`.
std::vector<ScriptedSidecar::Message> starting_every(seconds period, seconds until,
                                                     std::optional<seconds> last = std::nullopt) {
    std::vector<ScriptedSidecar::Message> messages;
    for (seconds at = period; at <= until; at += period) messages.push_back({at, SidecarStarting{}});
    if (last) messages.push_back({*last, SidecarStarting{}});
    return messages;
}

// Worked numbers: opened at 0 the deadline is 120; starting at 100 gives 100 + 120 = 220; starting
// at 1750 would give 1870, which is cut to 1800.
TEST(ReadinessWindow, StartingExtendsByAFullWaitButNeverPastTheCap) {
    const ReadinessClock::time_point start{};
    ReadinessWindow window = open_readiness_window(start, start);
    EXPECT_EQ(window.deadline, start + seconds(120));
    extend_readiness_window(window, start + seconds(100));
    EXPECT_EQ(window.deadline, start + seconds(220));
    extend_readiness_window(window, start + seconds(1750));
    EXPECT_EQ(window.deadline, start + seconds(1800));
}

// Ready at 121 s misses the 120 s deadline, so the wait ends at 120; starting every minute keeps
// extending until the cap stops it at 1800 and later messages stay unread; failure or a vanished
// reader ends the wait at once.
TEST(ReadinessWait, EndsWhenTheSidecarIsReadyFailsFallsSilentOrGoesAway) {
    const struct {
        const char* name;
        std::vector<ScriptedSidecar::Message> messages;
        bool ready;
        seconds ends_at;
    } cases[] = {
        {"silent", {}, false, seconds(120)},
        {"ready in time", {{seconds(119), SidecarReady{"t", 4100}}}, true, seconds(119)},
        {"ready too late", {{seconds(121), SidecarReady{"t", 4100}}}, false, seconds(120)},
        {"starting at 100 s", {{seconds(100), SidecarStarting{}}}, false, seconds(220)},
        {"ready after starting", {{seconds(100), SidecarStarting{}}, {seconds(219), SidecarReady{"t", 1}}}, true,
         seconds(219)},
        {"starting every minute", starting_every(seconds(60), seconds(3000)), false, seconds(1800)},
        {"starting at 1750 s", starting_every(seconds(110), seconds(1650), seconds(1750)), false, seconds(1800)},
        {"failed", {{seconds(5), SidecarFailed{}}}, false, seconds(5)},
        {"reader gone", {{seconds(3), std::nullopt}}, false, seconds(3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSidecar sidecar{.messages = c.messages};
        const auto ready = wait_for_readiness(sidecar.seams());
        EXPECT_EQ(ready.has_value(), c.ready);
        EXPECT_EQ(sidecar.elapsed(), c.ends_at);
    }
}

// The token is compared byte for byte, so space and # survive, and the highest port, 65535, is
// kept.
TEST(ReadinessWait, HandsOverTheTokenAndPortAsSent) {
    ScriptedSidecar sidecar{.messages = {{seconds(1), SidecarReady{"a b#c", 65535}}}};
    EXPECT_EQ(wait_for_readiness(sidecar.seams()), (SidecarReady{"a b#c", 65535}));
}

}  // namespace
}  // namespace lumacrest::shell
