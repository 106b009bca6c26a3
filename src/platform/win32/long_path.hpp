#pragma once
// The one form in which paths enter Win32 calls, and the one in which they come back out.

#include <string>

#include "platform/fs.hpp"

namespace lumacrest::platform::win32 {

// Absolute, with the \\?\ prefix (\\?\UNC\ for a share) that lifts the MAX_PATH limit from
// every call. The prefix also turns off the system's clean-up of the text, so the path is
// first made absolute and cleaned by GetFullPathNameW (separators, "." and "..", trailing
// dots and blanks), exactly as an unprefixed call would see it. Device paths (\\.\) and
// paths already in a verbatim form pass unchanged; so does a text GetFullPathNameW refuses,
// for the call to refuse in its turn.
std::wstring long_form(const Path& path);

// `path` without the verbatim prefix wherever that names the same entry: a drive or share
// path none of whose names ends in a dot or a blank. Paths the layer hands out take this
// form whatever their length, so two of them always compare like with like.
std::wstring plain_form(std::wstring path);

}  // namespace lumacrest::platform::win32
