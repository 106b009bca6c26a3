#pragma once
// Domain-to-ASCII behind one small seam: ICU on POSIX, the system's IdnToAscii on Windows.

#include <optional>
#include <string>
#include <string_view>

namespace lumacrest::url {

// UTS #46 ToASCII of a UTF-8 domain with the options a browser's URL parser uses:
// non-transitional, no STD3 rules, bidi and joiner rules checked, hyphen placement and
// DNS lengths not checked. Nothing when the name is invalid. The result may still
// contain characters a host may not hold; the host parser checks those.
std::optional<std::string> idna_to_ascii(std::string_view domain);

// Names the backend in use ("icu <version>, unicode <version>" or "win32"), for test reports.
std::string idna_backend();

}  // namespace lumacrest::url
