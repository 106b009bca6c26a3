/*
 * Reads and changes this process's environment variables through the wide Win32 calls, converting
 * names and values between UTF-8 and UTF-16 with the win32 text helpers. It also edits an
 * Environment list of name and value pairs, taken with current_environment, by matching names
 * without regard to case.
 */
#include "platform/env.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/win32/text.hpp"

namespace lumacrest::platform {
namespace {

// Environment texts are UTF-16 that may hold unpaired surrogates; WTF-8 keeps them.
std::optional<std::wstring> read_variable(std::string_view name) {
    std::wstring wide_name = win32::widen(name);
    // The buffer starts at 128 units. A longer value makes the call return the size needed
    // including the terminator, so the loop grows the buffer and asks again. For example, 200
    // characters return 201 and then 200.
    std::wstring value(128, L'\0');
    for (;;) {
        // The last error is cleared first so that a stale code cannot make an empty value look
        // like a missing one.
        SetLastError(ERROR_SUCCESS);
        DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            // Set but empty reports 0 with no error.
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();
        }
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length);
    }
}

// Windows compares variable names case-insensitively by code unit.
bool same_name(std::string_view a, std::string_view b) {
    std::wstring wa = win32::widen(a);
    std::wstring wb = win32::widen(b);
    // With TRUE the ordinal comparison ignores case, so "Path" and "PATH" name one variable.
    return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(), static_cast<int>(wb.size()), TRUE) ==
           CSTR_EQUAL;
}

}  // namespace

std::optional<std::string> env_get(std::string_view name) {
    auto value = read_variable(name);
    if (!value) return std::nullopt;
    return win32::narrow_strict(*value);
}

bool env_is_set(std::string_view name) { return read_variable(name).has_value(); }

void env_set(std::string_view name, std::string_view value) {
    SetEnvironmentVariableW(win32::widen(name).c_str(), win32::widen(value).c_str());
}

void env_unset(std::string_view name) { SetEnvironmentVariableW(win32::widen(name).c_str(), nullptr); }

Environment current_environment() {
    Environment env;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return env;
    // The block holds NUL-terminated entries and ends with an empty one, where the loop stops.
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
        std::wstring_view text = entry;
        // Hidden per-drive entries such as "=C:=C:\work" start with the separator itself.
        std::size_t separator = text.find(L'=', 1);
        // Searching from index 1 splits "=C:=C:\work" into the name "=C:" and the value "C:\work".
        // An entry with no later '=' is skipped.
        if (separator == std::wstring_view::npos) continue;
        env.entries.emplace_back(win32::narrow_lossless(text.substr(0, separator)),
                                 win32::narrow_lossless(text.substr(separator + 1)));
    }
    // The block is freed once the loop is done; only a null block returns before this.
    FreeEnvironmentStringsW(block);
    return env;
}

// The first entry of the name takes the value; later copies go, so the child sees one.
void environment_set(Environment& env, std::string_view name, std::string_view value) {
    bool found = false;
    std::erase_if(env.entries, [&](auto& entry) {
        if (!same_name(entry.first, name)) return false;
        if (found) return true;
        entry.second = value;
        found = true;
        return false;
    });
    // With no match, the name is appended as given, at the end of the list.
    if (!found) env.entries.emplace_back(std::string(name), std::string(value));
}

void environment_remove(Environment& env, std::string_view name) {
    std::erase_if(env.entries, [&](const auto& entry) { return same_name(entry.first, name); });
}

std::optional<std::string> environment_get(const Environment& env, std::string_view name) {
    for (const auto& [entry_name, entry_value] : env.entries) {
        // The first match wins, the same entry environment_set keeps.
        if (same_name(entry_name, name)) return entry_value;
    }
    return std::nullopt;
}

}  // namespace lumacrest::platform
