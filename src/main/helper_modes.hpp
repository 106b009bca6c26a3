#pragma once
// The update helper's two sequences, run when the command line asks for a helper mode.

#include "updater/helper_args.hpp"

namespace lumacrest::shell {

using updater::HelperArgs;

// Both return the helper's exit code: 0 done, 2 failed before the install folder was
// touched, 3 rolled back and verified, 4 failed after the install began.
int run_apply_update(const HelperArgs& args);
int run_recover_update(const HelperArgs& args);

}  // namespace lumacrest::shell
