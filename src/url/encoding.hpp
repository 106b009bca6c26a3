#pragma once
// Percent-encoding of the URL parser.

#include <cstddef>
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

}  // namespace lumacrest::url
