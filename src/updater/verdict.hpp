#pragma once
// The verdict on a freshly launched version: what the helper does next, judged from the
// last outcome.json it read, whether the application files are released and the time since
// the launch.

#include <chrono>
#include <optional>
#include <string_view>

#include "updater/journal.hpp"

namespace lumacrest::updater {

struct UpdateDecision {
    enum class Kind { Wait, Success, RollBack, Fail, FailAndRelaunch, Timeout };
    Kind kind = Kind::Wait;
    std::string_view reason;  // the ReasonCode of RollBack, Fail and FailAndRelaunch; empty otherwise
    bool operator==(const UpdateDecision&) const = default;
};

// An exit counts as settled only once the new version has had this long since its launch.
inline constexpr std::chrono::seconds settled_exit_after{10};
// Past this (any fraction beyond counts) the helper stops waiting for a verdict.
inline constexpr std::chrono::seconds verdict_limit{2400};

// Whether `outcome` shows that the new version reached a database stage: phase "READY" or
// "DB_GATE", "DB_READY" without rollback_safe true, or db_touched true.
bool reached_db_stage(const Outcome& outcome);

UpdateDecision judge_new_version(const std::optional<Outcome>& last, bool gone,
                                 std::chrono::steady_clock::duration elapsed, bool db_stage_seen);

}  // namespace lumacrest::updater
