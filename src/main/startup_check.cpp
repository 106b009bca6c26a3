#include "main/startup_check.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/handover.hpp"
#include "updater/journal.hpp"

namespace lumacrest::shell {

namespace {

enum class PhaseClass { BeforeInstall, InstallInChange, NewVersionLaunched, Other };

PhaseClass classify(std::string_view phase) {
    if (phase == "WAITING_FOR_EXIT" || phase == "SNAPSHOT") return PhaseClass::BeforeInstall;
    if (phase == "INSTALLING" || phase == "VERIFYING" || phase == "ROLLING_BACK") return PhaseClass::InstallInChange;
    if (phase == "LAUNCHED") return PhaseClass::NewVersionLaunched;
    return PhaseClass::Other;
}

// A helper rewrites its entry at least every 10 s while it works, so an entry that old is
// left behind by a helper that stopped; one dated far ahead comes from a clock that jumped.
bool is_stale(std::uint64_t updated_unix, std::uint64_t now) {
    const std::uint64_t age = now >= updated_unix ? now - updated_unix : 0;
    return age >= 181 || updated_unix > now + 60;
}

// Nothing has been created yet that would need closing down.
[[noreturn]] void end_start() { std::exit(0); }

// An interrupted change of the install folder: a recovery helper takes over, or, when it
// cannot be started, this start goes on as a normal one.
void hand_to_recovery(const updater::Path& updates_dir) {
    if (updater::launch_update_helper("--recover-update", updates_dir)) end_start();
}

}  // namespace

void startup_journal_check() {
    const updater::Path updates_dir = updater::resolve_updates_dir();
    const auto state = updater::read_helper_state(updates_dir);
    const auto request = updater::read_apply_request(updates_dir);
    if (!request) return;

    const auto outcome = updater::read_outcome(updates_dir, request->request_id);
    const bool outcome_failed = outcome && outcome->status == "FAILED" && outcome->rollback_safe == true;
    const std::uint64_t now = updater::unix_now();

    if (!state || state->request_id != request->request_id) return;
    const bool stale = is_stale(state->updated_unix, now);

    switch (classify(state->phase)) {
    case PhaseClass::BeforeInstall:
        if (!stale) end_start();
        updater::write_helper_state(updates_dir, *request, "FAILED", "INTERRUPTED_BEFORE_INSTALL");
        return;
    case PhaseClass::InstallInChange:
        if (!stale) end_start();
        hand_to_recovery(updates_dir);
        return;
    case PhaseClass::NewVersionLaunched:
        if (stale && outcome_failed) hand_to_recovery(updates_dir);
        return;
    case PhaseClass::Other:
        return;
    }
}

}  // namespace lumacrest::shell
