#include "main/startup_check.hpp"

#include <cstdlib>

#include "updater/handover.hpp"

namespace lumacrest::shell {

namespace {

enum class PhaseClass { BeforeInstall, InstallInChange, NewVersionLaunched, Other };

PhaseClass classify(std::string_view phase) {
    if (phase == "WAITING_FOR_EXIT" || phase == "SNAPSHOT") return PhaseClass::BeforeInstall;
    if (phase == "INSTALLING" || phase == "VERIFYING" || phase == "ROLLING_BACK") return PhaseClass::InstallInChange;
    if (phase == "LAUNCHED") return PhaseClass::NewVersionLaunched;
    return PhaseClass::Other;
}

}  // namespace

// A working helper rewrites its entry at least every 10 s, so an entry this old was left
// by a helper that stopped; one dated far ahead comes from a clock that was set back.
bool journal_entry_is_stale(std::uint64_t updated_unix, std::uint64_t now) {
    const std::uint64_t age = now >= updated_unix ? now - updated_unix : 0;
    return age >= 181 || updated_unix > now + 60;
}

JournalAction journal_action(const std::optional<updater::HelperState>& state, std::string_view request_id,
                             bool outcome_failed, std::uint64_t now) {
    if (!state || state->request_id != request_id) return JournalAction::GoOn;
    const bool stale = journal_entry_is_stale(state->updated_unix, now);
    switch (classify(state->phase)) {
    case PhaseClass::BeforeInstall:
        return stale ? JournalAction::MarkFailedAndGoOn : JournalAction::EndStart;
    case PhaseClass::InstallInChange:
        return stale ? JournalAction::StartRecovery : JournalAction::EndStart;
    case PhaseClass::NewVersionLaunched:
        // The new version itself starts while the helper waits for its verdict.
        return stale && outcome_failed ? JournalAction::StartRecovery : JournalAction::GoOn;
    case PhaseClass::Other:
        return JournalAction::GoOn;
    }
    return JournalAction::GoOn;
}

void startup_journal_check() {
    const updater::Path updates_dir = updater::resolve_updates_dir();
    const auto state = updater::read_helper_state(updates_dir);
    const auto request = updater::read_apply_request(updates_dir);
    if (!request) return;
    const auto outcome = updater::read_outcome(updates_dir, request->request_id);
    const bool outcome_failed = outcome && outcome->status == "FAILED" && outcome->rollback_safe == true;

    // Nothing has been created yet that would need closing down, so ending is immediate.
    switch (journal_action(state, request->request_id, outcome_failed, updater::unix_now())) {
    case JournalAction::GoOn:
        return;
    case JournalAction::EndStart:
        std::exit(0);
    case JournalAction::MarkFailedAndGoOn:
        updater::write_helper_state(updates_dir, *request, "FAILED", "INTERRUPTED_BEFORE_INSTALL");
        return;
    case JournalAction::StartRecovery:
        // A recovery helper that cannot be started leaves this start to go on as a normal one.
        if (updater::launch_update_helper("--recover-update", updates_dir)) std::exit(0);
        return;
    }
}

}  // namespace lumacrest::shell
