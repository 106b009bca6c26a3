/*
 * Reads and changes the process environment through the C library, and builds a detached
 * Environment copy of name/value pairs that can be edited and searched without touching the
 * process.
 */
#include "platform/env.hpp"

#include <cstdlib>

#include "platform/utf8.hpp"

extern char** environ;

namespace lumacrest::platform {

// Names here are byte strings compared exactly, as the C library does.

std::optional<std::string> env_get(std::string_view name) {
    // A value that is not valid UTF-8 is reported as unset here, though env_is_set still sees it.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

bool env_is_set(std::string_view name) { return std::getenv(std::string(name).c_str()) != nullptr; }

// A name that the C library refuses (empty, or holding '=') leaves the environment unchanged.
void env_set(std::string_view name, std::string_view value) {
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void env_unset(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

Environment current_environment() {
    Environment env;
    // An entry without '=' is skipped; the name ends at the first '=', so a value may itself hold
    // '='.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        env.entries.emplace_back(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return env;
}

void environment_set(Environment& env, std::string_view name, std::string_view value) {
    // Removing first keeps each name once; the new pair goes to the end of the list.
    environment_remove(env, name);
    env.entries.emplace_back(std::string(name), std::string(value));
}

void environment_remove(Environment& env, std::string_view name) {
    std::erase_if(env.entries, [&](const auto& entry) { return entry.first == name; });
}

std::optional<std::string> environment_get(const Environment& env, std::string_view name) {
    for (const auto& [key, value] : env.entries)
        if (key == name) return value;
    return std::nullopt;
}

}  // namespace lumacrest::platform
