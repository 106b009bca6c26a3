#include "platform/win32/long_path.hpp"

#include <windows.h>

#include <algorithm>
#include <string_view>

namespace lumacrest::platform::win32 {
namespace {

constexpr std::wstring_view verbatim = L"\\\\?\\";
constexpr std::wstring_view verbatim_unc = L"\\\\?\\UNC\\";
constexpr std::wstring_view device = L"\\\\.\\";
constexpr std::wstring_view nt_objects = L"\\??\\";

bool is_drive_path(std::wstring_view path) {
    return path.size() >= 3 && path[1] == L':' && path[2] == L'\\' &&
           ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

// GetFullPathNameW keeps a separator the caller wrote at the end; in the verbatim form it
// would become part of the name. Roots ("C:\", "\\server\share\") keep theirs.
void drop_trailing_separator(std::wstring& full) {
    if (full.size() < 2 || full.back() != L'\\') return;
    if (is_drive_path(full)) {
        if (full.size() > 3) full.pop_back();
        return;
    }
    // \\server\share\ : the fourth backslash ends the root.
    std::size_t backslashes = 0;
    for (wchar_t c : full) backslashes += c == L'\\';
    if (backslashes > 4) full.pop_back();
}

// An absolute drive or share path that the system's clean-up would leave as it is:
// backslashes only, and no empty, "." or ".." name, nor one ending in a dot or a blank.
// Such a path takes the prefix as it stands, which matters past MAX_PATH: there
// GetFullPathNameW serves only programs that opted into long paths.
bool is_clean_absolute(std::wstring_view path) {
    std::size_t start = 0;
    if (is_drive_path(path)) start = 3;
    else if (path.starts_with(L"\\\\")) start = 2;
    else return false;
    if (path.find(L'/') != std::wstring_view::npos) return false;
    while (start < path.size()) {
        const std::size_t end = std::min(path.find(L'\\', start), path.size());
        const std::wstring_view name = path.substr(start, end - start);
        if (name.empty() || name == L"." || name == L".." || name.back() == L'.' || name.back() == L' ') return false;
        start = end + 1;
    }
    return path.back() != L'\\' || path.size() == 3;
}

std::wstring full_path_of(const std::wstring& path) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (length == 0) return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length);
    }
}

bool has_own_prefix(std::wstring_view path) {
    return path.starts_with(verbatim) || path.starts_with(device) || path.starts_with(nt_objects);
}

}  // namespace

std::wstring long_form(const Path& path) {
    const std::wstring& text = path.native();
    if (has_own_prefix(text)) return text;
    std::wstring full = is_clean_absolute(text) ? text : full_path_of(text);
    if (full.empty()) return text;
    // A prefix written with forward slashes ("//?/C:/...") comes back from GetFullPathNameW
    // as the prefix itself, and must not be taken for a share.
    if (has_own_prefix(full)) return full;
    drop_trailing_separator(full);
    if (is_drive_path(full)) return std::wstring(verbatim) + full;
    if (full.starts_with(L"\\\\") && !full.starts_with(device)) return std::wstring(verbatim_unc) + full.substr(2);
    return full;  // a device ("\\.\NUL"): no verbatim form
}

std::wstring plain_form(std::wstring path) {
    std::wstring plain;
    if (path.starts_with(verbatim_unc)) {
        plain = L"\\\\" + path.substr(verbatim_unc.size());
    } else if (path.starts_with(verbatim) && is_drive_path(std::wstring_view(path).substr(verbatim.size()))) {
        plain = path.substr(verbatim.size());
    } else {
        return path;
    }
    // Without the prefix the system would drop such a name's trailing dots and blanks.
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const bool end_of_name = i + 1 == plain.size() || plain[i + 1] == L'\\';
        if (end_of_name && (plain[i] == L'.' || plain[i] == L' ')) return path;
    }
    return plain;
}

}  // namespace lumacrest::platform::win32
