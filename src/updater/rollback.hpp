#pragma once
// The way back: the snapshot of the install folder taken before an install, the tree
// copies that make and restore it, the rollback to it and the recovery of an update that
// ended without a final journal entry.

#include <cstdint>
#include <expected>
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

// Copies the folder tree, links skipped, and returns the number of files copied; folders,
// empty ones too, are created but not counted. Stops at the first error.
platform::Result<std::uint64_t> copy_tree(const Path& source, const Path& destination, CopyProgress& progress);
// Copies the tree over `destination`, each file in up to 5 attempts 1 s apart; deletes nothing.
platform::Result<void> restore_tree(const Path& source, const Path& destination, CopyProgress& progress);
// Deletes what `folder` has and `snapshot` lacks. A link is deleted as a link, never
// followed. Errors are ignored.
void prune_to_snapshot(const Path& folder, const Path& snapshot);

// The snapshot step: copies the install folder to U\rollback\snapshot.tmp, flushes it to
// the disk, puts it in place of U\rollback\snapshot and writes snapshot.ok (request id and
// file count), flushed too. Gives the file count, or what failed. Before the copy has
// succeeded the previous snapshot stays untouched.
std::expected<std::uint64_t, std::string> take_snapshot(const Path& install_dir, const Path& updates_dir,
                                                        const ApplyRequest& request,
                                                        const HelperClock& clock = system_helper_clock());

// Puts the snapshot back in place of the install folder and verifies the old version.
// Returns 3 (rolled back, verified) or 4, having recorded the journal entry and relaunched
// as the outcome requires.
int roll_back_update(const HelperArgs& args, const ApplyRequest& request, std::string_view reason,
                     const HelperClock& clock = system_helper_clock());

// The "--recover-update" mode: rolls an interrupted update back once the application's
// files are free. Returns 2 (no usable request; the application is relaunched), 3 or 4.
int run_recover_update(const HelperArgs& args, const HelperClock& clock = system_helper_clock());

}  // namespace lumacrest::updater
