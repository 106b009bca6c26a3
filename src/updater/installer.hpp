#pragma once
// The helper's two child-process runs: the silent product installer, and the installed
// executable's diagnostic report, asked for its version.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "updater/helper_clock.hpp"
#include "updater/journal.hpp"

namespace lumacrest::updater {

// Runs `installer` with "/S", "/UPDATE" and, raw and last, "/D=<install_dir>", in the
// updates folder, and polls it every 500 ms with INSTALLING / "RUNNING" heartbeats every
// 5 s or more. The error is an InstallerErrorCode: "INSTALLER_SPAWN", "INSTALLER_WAIT",
// "INSTALLER_EXIT_<code>" or "INSTALLER_TIMEOUT" (past 900 s; the installer keeps running).
std::expected<void, std::string> run_installer(const Path& installer, const Path& install_dir,
                                               const Path& updates_dir, const ApplyRequest& request,
                                               const HelperClock& clock = system_helper_clock());

// Runs install_dir\<main_exe> --print-config U\apply\print-config.json (the stale report
// deleted first) and gives the report's string member "version". Nothing when the start
// fails, the child hangs for 30 s (it is terminated), or the report is missing or malformed.
std::optional<std::string> query_installed_version(const Path& install_dir, std::string_view main_exe,
                                                   const Path& updates_dir,
                                                   const HelperClock& clock = system_helper_clock());

}  // namespace lumacrest::updater
