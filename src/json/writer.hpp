#pragma once
// The JSON forms the program writes.

#include <string>

#include <nlohmann/json.hpp>

namespace lumacrest::json {

// Keys in ascending byte order, two-space indentation, "key": value, no final line break;
// strings escape only '"', '\\' and control characters below U+0020, everything else is
// UTF-8 (invalid UTF-8 in a value becomes U+FFFD).
std::string write_pretty(const nlohmann::json& value);

// No blanks or line breaks, members in the order they were inserted; string escaping as
// write_pretty, invalid UTF-8 in a value becomes U+FFFD.
std::string write_compact(const nlohmann::ordered_json& value);

}  // namespace lumacrest::json
