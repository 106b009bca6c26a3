/*
 * Turns the new version's last outcome, whether its files are released and the time since launch
 * into the helper's next step; time_check gives Wait up to the limit and Timeout once it is
 * passed.
 */
#include "updater/verdict.hpp"

namespace lumacrest::updater {

namespace {

using Kind = UpdateDecision::Kind;

bool is_true(const std::optional<bool>& flag) { return flag.value_or(false); }

UpdateDecision time_check(std::chrono::steady_clock::duration elapsed) {
    return elapsed > verdict_limit ? UpdateDecision{Kind::Timeout, {}} : UpdateDecision{Kind::Wait, {}};
}

}  // namespace

bool reached_db_stage(const Outcome& outcome) {
    return outcome.phase == "READY" || outcome.phase == "DB_GATE" ||
           (outcome.phase == "DB_READY" && !is_true(outcome.rollback_safe)) || is_true(outcome.db_touched);
}

UpdateDecision judge_new_version(const std::optional<Outcome>& last, bool gone,
                                 std::chrono::steady_clock::duration elapsed, bool db_stage_seen) {
    // A reported failure leads to a rollback only when it is marked rollback_safe, and then only
    // once the files are released.
    if (last && last->status == "FAILED") {
        if (!is_true(last->rollback_safe)) return {Kind::Fail, "NEW_VERSION_STARTUP_FAILED"};
        if (gone) return {Kind::RollBack, "NEW_VERSION_FAILED"};
        return time_check(elapsed);
    }
    if (last && last->status == "OK") return {Kind::Success, {}};

    const bool settled_exit = gone && elapsed >= settled_exit_after;
    // Until the new version has exited and 10 s have passed since launch, only the time limit can
    // end the wait.
    if (!settled_exit) return time_check(elapsed);
    if (!last) return {Kind::RollBack, "NEW_VERSION_EXITED_EARLY"};
    if (db_stage_seen || is_true(last->db_touched)) return {Kind::FailAndRelaunch, "NEW_VERSION_EXITED_DURING_DB"};
    // Phases before any database work lead to a rollback; any other phase is treated as a database
    // stage.
    if (last->phase.empty() || last->phase == "STARTED" ||
        (last->phase == "DB_READY" && is_true(last->rollback_safe))) {
        return {Kind::RollBack, "NEW_VERSION_EXITED_EARLY"};
    }
    return {Kind::FailAndRelaunch, "NEW_VERSION_EXITED_DURING_DB"};
}

}  // namespace lumacrest::updater
