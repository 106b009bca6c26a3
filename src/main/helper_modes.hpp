#pragma once
// The update helper's two sequences, run when the command line asks for a helper mode.

#include <string>

#include "platform/fs.hpp"

namespace lumacrest::shell {

// The helper-mode arguments, as taken from the command line.
struct HelperArgs {
    platform::Path updates_dir;  // the updates folder of the shell that started the helper
    platform::Path install_dir;  // the install folder
    std::string main_exe;        // bare file name of the main executable inside install_dir
    std::string from_version;    // the version being replaced
    bool operator==(const HelperArgs&) const = default;
};

// Both return the helper's exit code: 0 done, 2 failed before the install folder was
// touched, 3 rolled back and verified, 4 failed after the install began.
int run_apply_update(const HelperArgs& args);
int run_recover_update(const HelperArgs& args);

}  // namespace lumacrest::shell
