#pragma once
// The "--apply-update" sequence of the update helper: wait for the old version to exit,
// check the staged installer, snapshot, install, verify, launch the new version and wait
// for its verdict, rolling back when it fails.

#include "updater/helper_args.hpp"
#include "updater/helper_clock.hpp"

namespace lumacrest::updater {

// Returns the helper's exit code (0, 2, 3 or 4). Every way out leaves one final journal
// entry (for an unreadable request, one helper.log line). The application is started again
// where a failure left the old version installed but stopped, after a rollback, and when the
// new version ended during its database stage.
int run_apply_update(const HelperArgs& args, const HelperClock& clock = system_helper_clock());

}  // namespace lumacrest::updater
