#pragma once
// The one UTF-8 decoder, and the checks, repairs and trims built on it. No OS calls and
// nothing else of the shell: its own target, so the URL parser uses it too.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumacrest::platform {

// One sequence of UTF-8 text. A well-formed one has its code point and byte count; an
// ill-formed one (truncated, overlong, a surrogate, above U+10FFFF, a stray byte) has
// `valid` false and the length of its maximal ill-formed subpart (at least 1), the bytes
// that one U+FFFD stands for.
struct Utf8Sequence {
    char32_t code_point = 0;
    std::size_t length = 1;
    bool valid = false;
};

// The sequence starting at `text[at]`; `at` must be inside `text`.
Utf8Sequence decode_utf8_at(std::string_view text, std::size_t at);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);
// Writes `bytes` with each ill-formed sequence replaced by U+FFFD into `out` and returns
// true; returns false, leaving `out` untouched, when `bytes` is well-formed already (the
// common case, which then costs no copy).
bool replace_invalid_utf8(std::string_view bytes, std::string& out);
// `bytes` with each ill-formed sequence replaced by U+FFFD, the way a browser decodes bytes.
std::string to_valid_utf8(std::string_view bytes);
// The code points of well-formed text; nothing when it is not well-formed.
std::optional<std::u32string> utf8_to_code_points(std::string_view bytes);

// The characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);
// `text` without the White_Space characters at either end. Stops at an ill-formed sequence.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace lumacrest::platform
