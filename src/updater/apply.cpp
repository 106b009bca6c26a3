#include "updater/apply.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "updater/handover.hpp"
#include "updater/helper_files.hpp"
#include "updater/installer.hpp"
#include "updater/request.hpp"
#include "updater/rollback.hpp"
#include "updater/verdict.hpp"

namespace lumacrest::updater {

namespace {

using namespace std::chrono_literals;
using Kind = UpdateDecision::Kind;

constexpr std::chrono::seconds exit_wait_limit{90};
// How long a file found in use after the snapshot is looked at again before the application
// counts as started: a scanner reading the files just copied holds them for a moment.
constexpr std::chrono::seconds restart_settle{5};
constexpr std::chrono::milliseconds verdict_poll{1000};
constexpr std::int64_t verdict_heartbeat_seconds = 10;

bool installer_matches(const Path& installer, const ApplyRequest& request) {
    const auto digest = sha256_file(installer);
    return digest && digest->sha256 == request.installer_sha256 && digest->size == request.installer_size;
}

// Helper.json still shows this request in the snapshot phase: no shell started meanwhile
// and found the entry stale.
bool journal_still_ours(const Path& updates_dir, const ApplyRequest& request) {
    const auto state = read_helper_state(updates_dir);
    return state && state->request_id == request.request_id && state->phase == "SNAPSHOT";
}

// Both checks always run; a wrong version decides the reason even when the manifest is wrong too.
std::optional<std::string_view> verification_failure(const HelperArgs& args, const ApplyRequest& request,
                                                     const HelperClock& clock) {
    const auto version = query_installed_version(args.install_dir, args.main_exe, args.updates_dir, clock);
    const bool version_good = version && *version == request.target_version;
    const auto manifest = sha256_file(sidecar_dir(args.install_dir) / "install_manifest.json");
    const bool manifest_good = manifest && manifest->sha256 == request.sidecar_manifest_sha256;
    if (!version_good) return "INSTALLED_VERSION_MISMATCH";
    if (!manifest_good) return "SIDECAR_MANIFEST_MISMATCH";
    return std::nullopt;
}

bool request_withdrawn(const Path& updates_dir, const ApplyRequest& request) {
    const auto current = read_apply_request(updates_dir);
    return !current || current->request_id != request.request_id;
}

// Waits for the launched version's verdict and acts on it.
int await_verdict(const HelperArgs& args, const ApplyRequest& request, const std::vector<Path>& app_files,
                  const HelperClock& clock) {
    const Path& updates = args.updates_dir;
    const HelperInstant launched = clock.now();
    HelperInstant last_heartbeat = launched;
    std::optional<Outcome> last_outcome;
    bool db_stage_seen = false;
    while (true) {
        clock.sleep(verdict_poll);
        if (request_withdrawn(updates, request)) {
            append_helper_log(updates, "journal finalized by the new version");
            return exit_done;
        }
        // An outcome that cannot be read this round leaves the last one standing.
        if (auto outcome = read_outcome(updates, request.request_id)) {
            db_stage_seen = db_stage_seen || reached_db_stage(*outcome);
            last_outcome = std::move(*outcome);
        }
        const bool gone = !any_file_in_use(app_files);
        const HelperInstant now = clock.now();
        const UpdateDecision decision = judge_new_version(last_outcome, gone, now - launched, db_stage_seen);
        switch (decision.kind) {
            case Kind::Wait:
                if (whole_seconds_between(last_heartbeat, now) >= verdict_heartbeat_seconds) {
                    (void)write_helper_state(updates, request, "LAUNCHED", "WAITING_FOR_NEW_VERSION");
                    last_heartbeat = now;
                }
                break;
            case Kind::Success:
                // Not recorded, the entry at LAUNCHED makes every start of the new version find
                // a pending update: the helper does not end as done.
                if (!record_final_entry(updates, request, "SUCCESS", "OK", Spare::LeftoversAndSnapshot))
                    return exit_failed_after_install;
                return exit_done;
            case Kind::RollBack:
                return roll_back_update(args, request, decision.reason, clock);
            case Kind::Fail:
                (void)record_final_entry(updates, request, "FAILED", decision.reason, Spare::Leftovers);
                return exit_failed_after_install;
            case Kind::FailAndRelaunch:
                (void)record_final_entry(updates, request, "FAILED", decision.reason, Spare::Leftovers);
                relaunch_app(args);
                return exit_failed_after_install;
            case Kind::Timeout:
                (void)record_final_entry(updates, request, "FAILED", "OUTCOME_TIMEOUT", Spare::Leftovers);
                return exit_failed_after_install;
        }
    }
}

}  // namespace

// A journal entry that cannot be written (a full disk, a file the system will not replace)
// is logged by write_helper_state and decided here by what its loss would do:
// - WAITING_FOR_EXIT, VERIFYING, the heartbeats, ROLLING_BACK: the entry before it keeps
//   later shells out just the same (or the rollback tests the files again), so the step goes on;
// - SNAPSHOT and INSTALLING: without them a helper that died during the install would leave
//   an entry that no start hands to a recovery, so nothing is installed: FAILED with
//   "SNAPSHOT_FAILED" (the snapshot was not taken) or "JOURNAL_WRITE_FAILED" (it was, and
//   the install was not begun);
// - LAUNCHED: the new version's start-up check would find the entry before it fresh and end
//   at once, so it is not started: the launch counts as failed and is rolled back;
// - the final entries: written once more after freeing what no later step needs; a SUCCESS
//   or ROLLED_BACK entry still not written ends the helper with 4, not as done or rolled back.
int run_apply_update(const HelperArgs& args, const HelperClock& clock) {
    const Path& updates = args.updates_dir;
    const auto read = read_apply_request(updates);
    if (!read) {
        append_helper_log(updates, "REQUEST_UNREADABLE");
        return exit_failed_untouched;
    }
    const ApplyRequest& request = *read;
    const auto installer = validate_apply_request(request, updates, args.from_version);
    if (!installer) {
        (void)record_final_entry(updates, request, "FAILED", "REQUEST_" + installer.error(), Spare::Leftovers);
        return exit_failed_untouched;
    }

    (void)write_helper_state(updates, request, "WAITING_FOR_EXIT", "");
    const std::vector<Path> app_files = app_file_paths(args.install_dir, args.main_exe);
    if (!wait_until_files_free(updates, request, "WAITING_FOR_EXIT", app_files, exit_wait_limit, clock)) {
        (void)record_final_entry(updates, request, "FAILED", "APP_DID_NOT_EXIT", Spare::Leftovers);
        return exit_failed_untouched;
    }

    // From here on the old version is not running; until the install begins, every failure
    // but a restart starts it again, and the request's snapshot may go to make room for the
    // final entry: nothing was installed that it would undo.
    if (!installer_matches(*installer, request)) {
        (void)record_final_entry(updates, request, "FAILED", "INSTALLER_HASH_MISMATCH", Spare::Leftovers);
        relaunch_app(args);
        return exit_failed_untouched;
    }
    const auto fail_before_install = [&](std::string_view reason) {
        (void)record_final_entry(updates, request, "FAILED", reason, Spare::LeftoversAndSnapshot);
        relaunch_app(args);
        return exit_failed_untouched;
    };

    if (!write_helper_state(updates, request, "SNAPSHOT", "")) return fail_before_install("SNAPSHOT_FAILED");
    if (auto snapshot = take_snapshot(args.install_dir, updates, request, clock); !snapshot) {
        append_helper_log(updates, "snapshot failed: " + snapshot.error());
        return fail_before_install("SNAPSHOT_FAILED");
    }
    // A shell started during the snapshot runs again, or has closed the entry out: the
    // install must not go on under it. It is running, so nothing is relaunched.
    if (!journal_still_ours(updates, request) || files_stay_in_use(app_files, restart_settle, clock)) {
        (void)record_final_entry(updates, request, "FAILED", "APP_RESTARTED_DURING_UPDATE",
                                 Spare::LeftoversAndSnapshot);
        return exit_failed_untouched;
    }

    if (!write_helper_state(updates, request, "INSTALLING", "")) return fail_before_install("JOURNAL_WRITE_FAILED");
    if (auto installed = run_installer(*installer, args.install_dir, updates, request, clock); !installed) {
        append_helper_log(updates, installed.error());
        return roll_back_update(args, request, "INSTALLER_FAILED", clock);
    }

    (void)write_helper_state(updates, request, "VERIFYING", "");
    if (auto failure = verification_failure(args, request, clock)) return roll_back_update(args, request, *failure, clock);

    if (!write_helper_state(updates, request, "LAUNCHED", "") ||
        !spawn_detached(args.install_dir / platform::path_from_utf8(args.main_exe), {}, args.install_dir)) {
        return roll_back_update(args, request, "LAUNCH_FAILED", clock);
    }
    return await_verdict(args, request, app_files, clock);
}

}  // namespace lumacrest::updater
