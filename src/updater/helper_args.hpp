#pragma once
// What the update helper is started with, and the exit codes its sequences end in.

#include <string>

#include "platform/fs.hpp"

namespace lumacrest::updater {

// The helper-mode arguments, as taken from the command line.
struct HelperArgs {
    platform::Path updates_dir;  // the updates folder of the shell that started the helper
    platform::Path install_dir;  // the install folder
    std::string main_exe;        // bare file name of the main executable inside install_dir
    std::string from_version;    // the version being replaced
    bool operator==(const HelperArgs&) const = default;
};

// Exit codes of the helper process.
inline constexpr int exit_done = 0;
inline constexpr int exit_failed_untouched = 2;       // the install folder was not touched
inline constexpr int exit_rolled_back = 3;            // rolled back and the old version verified
inline constexpr int exit_failed_after_install = 4;   // everything else once the install began

}  // namespace lumacrest::updater
