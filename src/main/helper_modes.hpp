#pragma once
// The update helper's two sequences, run when the command line asks for a helper mode.

#include <optional>
#include <string_view>

#include "updater/helper_args.hpp"

namespace lumacrest::shell {

using updater::HelperArgs;

// Both return the helper's exit code: 0 done, 2 failed before the install folder was
// touched, 3 rolled back and verified, 4 failed after the install began.
int run_apply_update(const HelperArgs& args);
int run_recover_update(const HelperArgs& args);

#if LUMACREST_TEST_HOOKS
// Builds made for the tests only (LUMACREST_TEST_HOOKS): tests of the helper through the real
// executable set this variable to a whole number from 2 to 1000 to run the helper's clock
// that many times faster, so that minutes of limits pass in seconds. Any other value, or
// none, leaves the system clock. Only the helper modes read it. A build that users get has
// neither the variable nor this function: its helper always keeps the system clock.
inline constexpr std::string_view helper_time_scale_variable = "LUMACREST_TEST_HELPER_TIME_SCALE";
inline constexpr unsigned max_helper_time_scale = 1000;
std::optional<unsigned> helper_time_scale(std::optional<std::string_view> value);
#endif

}  // namespace lumacrest::shell
