#pragma once
// Percent-encoding and UTF-8 helpers of the URL parser.

#include <optional>
#include <string>
#include <string_view>

namespace lumacrest::url {

// Each set also holds the C0 controls and every byte above 0x7E, so the UTF-8 bytes of
// any non-ASCII character are always encoded.
enum class EncodeSet {
    c0_control,     // opaque paths and opaque hosts
    fragment,
    query,
    special_query,  // query of special schemes: also '
    path,
    userinfo,
};

bool in_encode_set(unsigned char c, EncodeSet set);
// Appends `bytes`, each byte of `set` written as %XX; runs of other bytes are copied whole.
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set);
std::string percent_decode(std::string_view input);

// Whether every byte is below 0x80.
bool is_ascii(std::string_view input);

// Replaces each ill-formed UTF-8 sequence with U+FFFD (one per maximal subpart), the way
// a browser decodes bytes into the text it parses. Returns false when `input` was
// already well-formed, leaving `out` untouched.
bool replace_invalid_utf8(std::string_view input, std::string& out);

// The code points of well-formed UTF-8 text; nothing when it is not well-formed.
std::optional<std::u32string> utf8_to_code_points(std::string_view input);

}  // namespace lumacrest::url
