#pragma once
// Punycode (RFC 3492), the encoding of "xn--" labels, for the IDNA backends to use where
// the system's own conversion falls short.

#include <optional>
#include <string>
#include <string_view>

namespace lumacrest::url {

// The part after "xn--" of a label; nothing when a value would pass 2^31 - 1.
std::optional<std::string> punycode_encode(std::u32string_view label);
// The code points of the part after "xn--"; nothing when it is not valid Punycode.
std::optional<std::u32string> punycode_decode(std::string_view encoded);

}  // namespace lumacrest::url
