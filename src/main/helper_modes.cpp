#include "main/helper_modes.hpp"

#include "updater/rollback.hpp"

namespace lumacrest::shell {

namespace {
constexpr int failed_before_install = 2;
}

// The apply sequence is not in this build yet: the helper gives up before it touches
// anything, which the caller reads as "install folder untouched".
int run_apply_update(const HelperArgs&) { return failed_before_install; }

int run_recover_update(const HelperArgs& args) { return updater::run_recover_update(args); }

}  // namespace lumacrest::shell
