#pragma once
// UTF-8 checks shared by every platform's text conversions.

#include <string>
#include <string_view>

namespace lumacrest::platform {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement for each
// maximal ill-formed subpart (the usual decoder behaviour); valid input comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace lumacrest::platform
