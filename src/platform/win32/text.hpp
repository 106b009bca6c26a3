#pragma once
// UTF-8 <-> UTF-16 for the W functions. Windows texts may hold unpaired surrogates;
// WTF-8 carries them through UTF-8 losslessly where a value must reach a child unchanged.

#include <optional>
#include <string>
#include <string_view>

namespace lumacrest::platform::win32 {

// UTF-8 (or WTF-8) to UTF-16: encoded surrogates come back as the same code units;
// malformed bytes become U+FFFD.
std::wstring widen(std::string_view text);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view text);
// UTF-16 to UTF-8, nothing when the text holds an unpaired surrogate.
std::optional<std::string> narrow_strict(std::wstring_view text);
// UTF-16 to WTF-8: an unpaired surrogate is kept as its own three-byte sequence.
std::string narrow_lossless(std::wstring_view text);

}  // namespace lumacrest::platform::win32
