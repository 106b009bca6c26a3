#pragma once
// The way back: the snapshot of the install folder taken before an install, the tree
// copies that make and restore it, the rollback to it and the recovery of an update that
// ended without a final journal entry.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "updater/helper_args.hpp"
#include "updater/helper_clock.hpp"
#include "updater/journal.hpp"

namespace lumacrest::updater {

// The heartbeat of a tree copy: after a file is copied and 5 s or more have passed since
// the last heartbeat, `phase` / "COPYING" is recorded for `request`.
struct CopyProgress {
    Path updates_dir;
    std::string phase;
    ApplyRequest request;
    HelperInstant last_heartbeat;
    const HelperClock* clock = nullptr;  // outlives the progress
};
CopyProgress start_copy_progress(const Path& updates_dir, std::string_view phase, const ApplyRequest& request,
                                 const HelperClock& clock = system_helper_clock());
// Records `phase` / "COPYING" when 5 s or more have passed since the last heartbeat.
void heartbeat_if_due(CopyProgress& progress);
// Runs `work` (one flush, the copy of one large file) on a second thread while this one
// writes the copy's heartbeats, every 500 ms checked: a single call can outlast the journal
// entry's staleness limit on a slow disk. Where no thread can be started, `work` runs here.
platform::Result<void> with_heartbeats(CopyProgress& progress, const std::function<platform::Result<void>()>& work);

// Copies the folder tree, links and special files (FIFOs, sockets, devices) skipped, and
// returns the number of files copied; folders, empty ones too, are created but not counted.
// Stops at the first error.
platform::Result<std::uint64_t> copy_tree(const Path& source, const Path& destination, CopyProgress& progress);
// Copies the tree over `destination`, each file in up to 5 attempts 1 s apart, keeping the
// tree's permissions (a read-only file is written all the same); deletes nothing but an
// entry of another kind (a link, a FIFO, a folder for a file) in the place of one of the
// tree's entries, and stops when it cannot.
platform::Result<void> restore_tree(const Path& source, const Path& destination, CopyProgress& progress);
// Deletes what `folder` has and `snapshot` lacks. A link is deleted as a link, never
// followed. Errors are ignored.
void prune_to_snapshot(const Path& folder, const Path& snapshot);

// The snapshot step: copies the install folder to U\rollback\snapshot.tmp, flushes it to
// the disk, puts it in place of U\rollback\snapshot and writes snapshot.ok (request id and
// file count), flushed too. Gives the file count, or what failed. Before the copy has
// succeeded the previous snapshot stays untouched; a failure leaves no snapshot.tmp.
std::expected<std::uint64_t, std::string> take_snapshot(const Path& install_dir, const Path& updates_dir,
                                                        const ApplyRequest& request,
                                                        const HelperClock& clock = system_helper_clock());

// What a final journal entry that cannot be written may free in U\rollback to make room
// for a second try: the leftovers (snapshot.tmp, restore.tmp, failed-*) that no later step
// needs, and with them the request's own snapshot where no way back can need it: the install
// folder holds what it was taken of (nothing was installed yet), or the update has succeeded.
// A rollback's end frees the leftovers only: left at ROLLING_BACK, the journal leads to a
// recovery, which restores from the snapshot again.
enum class Spare { Leftovers, LeftoversAndSnapshot };
// Writes the entry that ends the helper's run; when that fails (a full disk), frees what
// `spare` allows and writes it once more. False when it is still not written (logged).
bool record_final_entry(const Path& updates_dir, const ApplyRequest& request, std::string_view phase,
                        std::string_view reason, Spare spare);

// Puts the snapshot back in place of the install folder and verifies the old version.
// Returns 3 (rolled back, verified, recorded) or 4, having recorded the journal entry and
// relaunched as the outcome requires; 4 as well when the ROLLED_BACK entry could not be
// written, for the journal still says ROLLING_BACK. The application's files are tested
// again right before the install folder changes: in use for 600 s, the folder stays as it
// is ("ROLLBACK_FILES_BUSY").
// Without room beside the snapshot for the fresh copy, the folder is restored in place.
int roll_back_update(const HelperArgs& args, const ApplyRequest& request, std::string_view reason,
                     const HelperClock& clock = system_helper_clock());

// The "--recover-update" mode: rolls an interrupted update back once the application's
// files are free. Returns 2 (no usable request; the application is relaunched), 3 or 4.
int run_recover_update(const HelperArgs& args, const HelperClock& clock = system_helper_clock());

}  // namespace lumacrest::updater
