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

// The runs the parser reads at once, each with the bytes that end it and the set it encodes.
enum class Run {
    path,           // a path segment: ends at / ? #; path set
    special_path,   // ends at / \ ? #; path set
    opaque_path,    // ends at ? #; C0 control set
    query,          // ends at #; query set
    special_query,  // ends at #; special-query set
    fragment,       // runs to the end; fragment set
};

// Appends input[from..] up to the first byte that ends `run`, percent-encoding the bytes
// of its set, and returns the position of that byte (input.size() at the end).
std::size_t percent_encode_run(std::string& out, std::string_view input, std::size_t from, Run run);
// Appends `bytes`, each byte of `set` written as %XX; runs of other bytes are copied whole.
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set);
std::string percent_decode(std::string_view input);

// Replaces each ill-formed UTF-8 sequence with U+FFFD (one per maximal subpart), the way
// a browser decodes bytes into the text it parses. Returns false when `input` was
// already well-formed, leaving `out` untouched.
bool replace_invalid_utf8(std::string_view input, std::string& out);

// The code points of well-formed UTF-8 text; nothing when it is not well-formed.
std::optional<std::u32string> utf8_to_code_points(std::string_view input);

}  // namespace lumacrest::url
