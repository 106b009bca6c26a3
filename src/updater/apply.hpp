#pragma once
// The "--apply-update" sequence of the update helper: wait for the old version to exit,
// check the staged installer, snapshot, install, verify, launch the new version and wait
// for its verdict, rolling back when it fails.

#include "updater/helper_args.hpp"
#include "updater/helper_clock.hpp"

namespace lumacrest::updater {

// Returns the helper's exit code (0, 2, 3 or 4). Every way out leaves one final journal
// entry (for an unreadable request, one helper.log line) and relaunches the application
// only where going on without it would leave the user with nothing running.
int run_apply_update(const HelperArgs& args, const HelperClock& clock = system_helper_clock());

}  // namespace lumacrest::updater
