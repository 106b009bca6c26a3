#pragma once
// Injected failures of OS calls, in builds made for the tests only (LUMACREST_TEST_HOOKS).
//
// A test makes a chosen call of the OS layer fail with a chosen error number, so that the
// retry and failure paths above it run where the system will not fail on cue: a full disk, a
// scanner holding a file for a moment, Windows behaviours that wine does not have. A call
// point names its site after the system call it guards ("MoveFileExW", "rename") and asks
// `injected_failure` first; when a rule matches, it fails as that call would have, with the
// rule's error number, and the call itself is not made. In every other build the check is an
// inline empty answer and no rule can be set.
//
// Rules come from `add_fault_rule` (tests in the same process) or, once per process, from
// the variable LUMACREST_TEST_FAULTS (a child process under test): rules separated by ";",
// each "site:error:skip:count:path part", where `skip` matching calls pass before the rule
// fails `count` of them (0: every later one), and the path part, which may be empty, must
// occur in the call's path. A malformed rule is ignored.
//
// The OS layer's own retries (Windows: a file a scanner holds for a moment) pause through a
// hook a test may set (`set_pause_hook`). It is then told of every pause instead of
// waiting it out, so it can count the retries, act between two attempts (let go of a
// file), and see a retry budget of a minute run out at once.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"
#include "platform/result.hpp"

namespace lumacrest::platform {

struct FaultRule {
    std::string site;
    int error = 0;
    unsigned skip = 0;
    unsigned count = 0;
    std::string path_part;
};

#if LUMACREST_TEST_HOOKS
inline constexpr bool fault_injection_built = true;
void add_fault_rule(FaultRule rule);
void clear_fault_rules();
// The error the call at `site` on `path` fails with, when a rule says so.
std::optional<Error> injected_failure(std::string_view site, const Path& path);
// The rules of a LUMACREST_TEST_FAULTS value; malformed ones are left out.
std::vector<FaultRule> parse_fault_rules(std::string_view text);

using PauseHook = std::function<void(std::chrono::milliseconds)>;
// Replaces the OS layer's retry pauses; an empty hook brings the real pauses back.
void set_pause_hook(PauseHook hook);
// True when a hook took the pause, which the caller then does not wait out itself.
bool hooked_pause(std::chrono::milliseconds pause);
#else
inline constexpr bool fault_injection_built = false;
inline std::optional<Error> injected_failure(std::string_view, const Path&) { return std::nullopt; }
inline bool hooked_pause(std::chrono::milliseconds) { return false; }
#endif

}  // namespace lumacrest::platform
