#pragma once
// Environment variables of this process, and environment blocks for child processes.
// On POSIX env_set and env_unset must not run while another thread reads the environment
// (the C library gives no lock): change it at start, before threads exist.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumacrest::platform {

// The value when the variable is set and is valid Unicode; nothing otherwise.
std::optional<std::string> env_get(std::string_view name);
// True when the variable is set, whatever its value (invalid Unicode included).
bool env_is_set(std::string_view name);
void env_set(std::string_view name, std::string_view value);
void env_unset(std::string_view name);

// A child's environment: NAME=value entries in the platform's own encoding, kept as
// they are so that values that are not valid Unicode pass through unchanged.
struct Environment {
    std::vector<std::pair<std::string, std::string>> entries;
};
// This process's whole environment.
Environment current_environment();
// Sets or removes one variable; names compare as the platform does (case-insensitively on Windows).
void environment_set(Environment& env, std::string_view name, std::string_view value);
void environment_remove(Environment& env, std::string_view name);
std::optional<std::string> environment_get(const Environment& env, std::string_view name);

}  // namespace lumacrest::platform
