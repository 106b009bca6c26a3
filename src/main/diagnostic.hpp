#pragma once
// The diagnostic mode's configuration report.

#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.hpp"
#include "platform/result.hpp"

namespace lumacrest::shell {

// Looks at TOVEL_ENV and ignores it: this build fixes its environment when it is built.
void read_env_override();

// <folder of the executable>/config/env.production.json
platform::Path config_path_beside(const platform::Path& executable);

// The report's JSON text for the configuration file at `config_file` (a missing, unreadable
// or invalid file reports nulls) and the value of TOVEL_ENV.
std::string print_config_report(const platform::Path& config_file, const std::optional<std::string>& runtime_var);

// Writes the report to `file` (relative to the current folder; folders are not created).
platform::Result<void> write_print_config(std::string_view file);

}  // namespace lumacrest::shell
