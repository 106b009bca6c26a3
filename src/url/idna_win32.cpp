/*
 * Converts a UTF-8 domain to ASCII with the Windows IdnToAscii call. The text is widened to
 * UTF-16, passed to the system once to size a buffer and once to fill it, and narrowed back to
 * lower-case bytes; a unit left at or above 0x80 refuses the name. Each "xn--" label of the result
 * is then decoded with punycode_decode and given to the system again, and the name is kept only
 * when every such label comes back byte for byte.
 */
#include "url/idna.hpp"

#include "url/punycode.hpp"

#include <windows.h>

#include <string>
#include <cstdint>

namespace lumacrest::url {
namespace {

// The first call, with no buffer, returns the UTF-16 length and the second fills it. A result of 0
// or less counts as refusal, so empty input is answered before the call, and sizes above what an
// int holds are refused before the casts.
std::optional<std::wstring> to_wide(std::string_view utf8) {
    if (utf8.empty()) return std::wstring();
    if (utf8.size() > 0x7fffffff) return std::nullopt;
    const int source_length = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), source_length, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), source_length, wide.data(), length);
    return wide;
}

// The system's ToASCII, lower-cased; nothing when it refuses the name.
std::optional<std::string> system_to_ascii(const std::wstring& name) {
    if (name.empty()) return std::string();
    const int name_length = static_cast<int>(name.size());
    // No flags: unassigned code points refused, STD3 rules off.
    const int length = IdnToAscii(0, name.c_str(), name_length, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring ascii(static_cast<std::size_t>(length), L'\0');
    if (IdnToAscii(0, name.c_str(), name_length, ascii.data(), length) <= 0) return std::nullopt;
    std::string result;
    result.reserve(ascii.size());
    for (wchar_t c : ascii) {
        // A unit at or above 0x80 means a label came back outside ASCII; refusing it keeps the
        // narrowing cast below from cutting it.
        if (c >= 0x80) return std::nullopt;
        char byte = static_cast<char>(c);
        if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
        result.push_back(byte);
    }
    return result;
}

// Code points at or above 0x10000 become surrogate pairs. For example, for U+1F600, 0xF600 remains
// after subtracting 0x10000, giving the high unit 0xD83D (0xF600 >> 10 = 0x3D) and the low unit
// 0xDE00 (0xF600 & 0x3FF = 0x200).
std::wstring to_utf16(const std::u32string& text) {
    std::wstring out;
    for (char32_t c : text) {
        if (c >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
    return out;
}

// Some IdnToAscii versions pass "xn--" labels through unchecked. A label is kept only
// when it decodes to non-ASCII text that the system maps back to the same label, as it
// does for every label it produced itself.
bool punycode_labels_valid(std::string_view ascii) {
    std::size_t start = 0;
    while (start <= ascii.size()) {
        std::size_t end = ascii.find('.', start);
        if (end == std::string_view::npos) end = ascii.size();
        const std::string_view label = ascii.substr(start, end - start);
        if (label.starts_with("xn--")) {
            const auto decoded = punycode_decode(label.substr(4));
            if (!decoded || decoded->empty()) return false;
            bool all_ascii = true;
            for (char32_t c : *decoded) all_ascii = all_ascii && c < 0x80;
            if (all_ascii) return false;
            const auto again = system_to_ascii(to_utf16(*decoded));
            if (!again || *again != label) return false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

std::optional<std::string> idna_to_ascii(std::string_view domain) {
    const auto wide = to_wide(domain);
    if (!wide) return std::nullopt;
    auto ascii = system_to_ascii(*wide);
    if (!ascii || !punycode_labels_valid(*ascii)) return std::nullopt;
    return ascii;
}

std::string idna_backend() { return "win32"; }

}  // namespace lumacrest::url
