/*
 * Table tests of judge_new_version and reached_db_stage. judge_new_version takes the new version's
 * last outcome, whether its process is gone, the time since launch and whether a database stage
 * was seen earlier, and returns one UpdateDecision. reached_db_stage says whether an outcome alone
 * shows database work. The rows are grouped by the rule numbers the comments give, and they show
 * that earlier rules win: OK gives Success even past the time limit, while FAILED without
 * rollback_safe true fails at once.
 */
#include "updater/verdict.hpp"

#include <gtest/gtest.h>

namespace lumacrest::updater {
namespace {

using namespace std::chrono_literals;
using Kind = UpdateDecision::Kind;

// rollback_safe and db_touched default to absent, which the tables treat differently from an
// explicit false, e.g. DB_READY with rollback_safe absent still counts as a database stage.
Outcome outcome(std::string phase, std::optional<std::string> status, std::optional<bool> rollback_safe = {},
                std::optional<bool> db_touched = {}) {
    return Outcome{"0123456789abcdef0123456789abcdef", std::move(phase), std::move(status), rollback_safe,
                   db_touched};
}

TEST(JudgeNewVersion, RowsInOrderAndTheTimeCheck) {
    // Boundary durations: early is 1 ms short of the 10 s a gone process needs before its exit
    // counts as settled. At the 2400 s limit the rows still wait, and 1 ns more gives Timeout, as
    // the rows for rules 3 and 5 show.
    const std::chrono::steady_clock::duration early = 9999ms;
    const std::chrono::steady_clock::duration settled = 10s;
    const std::chrono::steady_clock::duration limit = 2400s;
    const std::chrono::steady_clock::duration beyond = 2400s + 1ns;
    // Wait, Timeout and Success carry no reason; the other decisions name one.
    const UpdateDecision wait{Kind::Wait, {}};
    const UpdateDecision timeout{Kind::Timeout, {}};
    const UpdateDecision startup_failed{Kind::Fail, "NEW_VERSION_STARTUP_FAILED"};
    const UpdateDecision failed{Kind::RollBack, "NEW_VERSION_FAILED"};
    const UpdateDecision exited_early{Kind::RollBack, "NEW_VERSION_EXITED_EARLY"};
    const UpdateDecision during_db{Kind::FailAndRelaunch, "NEW_VERSION_EXITED_DURING_DB"};
    const UpdateDecision success{Kind::Success, {}};

    // Each row passes its four inputs to judge_new_version in this order: last outcome, process
    // gone, elapsed time, database stage seen.
    const struct {
        const char* name;
        std::optional<Outcome> last;
        bool gone;
        std::chrono::steady_clock::duration elapsed;
        bool db_stage_seen;
        UpdateDecision expected;
    } cases[] = {
        // 1: FAILED without rollback_safe true decides at once, running or not.
        {"1 failed, unsafe", outcome("DB_GATE", "FAILED"), false, 1s, false, startup_failed},
        {"1 failed, safe false", outcome("STARTED", "FAILED", false), true, beyond, false, startup_failed},
        // 2 and 3: FAILED and safe waits for the files, then rolls back; no settling needed.
        {"2 failed, safe, gone", outcome("STARTED", "FAILED", true), true, 1s, false, failed},
        {"3 failed, safe, running", outcome("STARTED", "FAILED", true), false, 30s, false, wait},
        {"3 at the limit", outcome("STARTED", "FAILED", true), false, limit, false, wait},
        {"3 beyond the limit", outcome("STARTED", "FAILED", true), false, beyond, false, timeout},
        // 4: OK wins whatever else holds.
        {"4 ok", outcome("READY", "OK", false, true), true, 1s, true, success},
        {"4 ok beyond the limit", outcome("", "OK"), false, beyond, false, success},
        // 5: no settled exit yet.
        {"5 absent, running", std::nullopt, false, 100s, false, wait},
        {"5 absent, gone too early", std::nullopt, true, early, false, wait},
        {"5 other status, running", outcome("DB_GATE", "PENDING"), false, 5s, true, wait},
        {"5 absent, running at the limit", std::nullopt, false, limit, false, wait},
        {"5 absent, running beyond", std::nullopt, false, beyond, false, timeout},
        {"5 gone too early, a stage seen", std::nullopt, true, early, true, wait},
        // 6: gone for good without any outcome.
        {"6 absent, settled", std::nullopt, true, settled, false, exited_early},
        {"6 absent, settled, late", std::nullopt, true, beyond, true, exited_early},
        // 7: a database stage once seen, or db_touched now.
        {"7 seen earlier", outcome("STARTED", std::nullopt), true, settled, true, during_db},
        {"7 db_touched", outcome("STARTED", std::nullopt, true, true), true, settled, false, during_db},
        {"7 other status", outcome("DB_READY", "WORKING", true), true, settled, true, during_db},
        // 8: nothing of the database reached.
        {"8 empty phase", outcome("", std::nullopt), true, settled, false, exited_early},
        {"8 started", outcome("STARTED", "WORKING"), true, settled, false, exited_early},
        {"8 db_ready, safe", outcome("DB_READY", std::nullopt, true), true, settled, false, exited_early},
        {"8 phase in other case is row 9", outcome("started", std::nullopt), true, settled, false, during_db},
        // 9: any other phase.
        {"9 db_ready, not safe", outcome("DB_READY", std::nullopt, false), true, settled, false, during_db},
        {"9 db_gate", outcome("DB_GATE", std::nullopt, true), true, settled, false, during_db},
        {"9 unknown phase", outcome("MIGRATING", std::nullopt), true, settled, false, during_db},
    };
    for (const auto& c : cases) {
        // The row's name is added to any failure, so a mismatch points to its row.
        SCOPED_TRACE(c.name);
        const UpdateDecision got = judge_new_version(c.last, c.gone, c.elapsed, c.db_stage_seen);
        EXPECT_EQ(got.kind, c.expected.kind);
        EXPECT_EQ(got.reason, c.expected.reason);
    }
}

TEST(JudgeNewVersion, DatabaseStages) {
    // Phases are compared case-sensitively: READY and DB_GATE count, DB_READY counts unless
    // rollback_safe is true, STARTED counts only with db_touched true, and lower-case db_gate does
    // not count.
    const struct {
        Outcome outcome;
        bool reached;
    } cases[] = {
        {outcome("READY", std::nullopt), true},
        {outcome("DB_GATE", std::nullopt, true), true},
        {outcome("DB_READY", std::nullopt), true},
        {outcome("DB_READY", std::nullopt, false), true},
        {outcome("DB_READY", std::nullopt, true), false},
        {outcome("STARTED", std::nullopt, true, true), true},
        {outcome("STARTED", std::nullopt, true, false), false},
        {outcome("", std::nullopt), false},
        {outcome("db_gate", std::nullopt), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome.phase);
        EXPECT_EQ(reached_db_stage(c.outcome), c.reached);
    }
}

}  // namespace
}  // namespace lumacrest::updater
