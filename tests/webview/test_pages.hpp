#pragma once
// Fixture helpers: pages stored as the build stores them, and their script hashes.

#include <string>
#include <string_view>

namespace lumacrest::webview::test {

// `text` compressed with Brotli, as the embedded asset table holds it.
std::string brotli(std::string_view text);
// "'sha256-<base64>'" of the script text.
std::string script_hash(std::string_view script);

}  // namespace lumacrest::webview::test
