/*
 * Converts between the UTF-8 the program uses and the UTF-16 Windows takes. widen decodes UTF-8
 * and turns each malformed byte into U+FFFD, but lets encoded surrogates through as single code
 * units. The three narrow functions share narrow_into, which joins surrogate pairs. They differ
 * only in what an unpaired surrogate becomes: U+FFFD in narrow, failure in narrow_strict, and its
 * own three-byte encoding in narrow_lossless. widen reads that encoding back as the same code
 * unit, so narrow_lossless round-trips any UTF-16 text.
 */
#include "platform/win32/text.hpp"

#include <cstdint>

namespace lumacrest::platform::win32 {
namespace {

constexpr char32_t replacement = 0xFFFD;

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Mirror of the pair decoding: 0x1F600 minus 0x10000 is 0xF600, whose top ten bits 0x3D give
// 0xD83D and whose low ten bits 0x200 give 0xDE00.
void append_utf16(std::wstring& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<wchar_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (c >> 10));
        out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    }
}

// Walks UTF-16 code points; `on_unpaired` decides what an unpaired surrogate becomes
// and returns false to stop.
template <class OnUnpaired>
bool narrow_into(std::wstring_view text, std::string& out, OnUnpaired on_unpaired) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = static_cast<char16_t>(text[i]);
        if (is_high_surrogate(c) && i + 1 < text.size() &&
            is_low_surrogate(static_cast<char16_t>(text[i + 1]))) {
            char32_t low = static_cast<char16_t>(text[++i]);
            // For example, 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
            if (!on_unpaired(out, c)) return false;
        } else {
            append_utf8(out, c);
        }
    }
    return true;
}

}  // namespace

std::wstring widen(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint8_t lead = byte(i);
        // The lead byte sets the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
        // 11110xxx gives 4. A stray continuation byte or 0xF8 and above gives 0.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        // Only one byte is consumed on error, so a sequence cut short at the end becomes one
        // U+FFFD per byte, each later byte being tried as a lead.
        if (length == 0 || i + length > text.size()) {
            out += static_cast<wchar_t>(replacement);
            ++i;
            continue;
        }
        char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        bool valid = true;
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            c = (c << 6) | (byte(i + k) & 0x3F);
        }
        // Overlong forms and values past U+10FFFF are malformed; encoded surrogates are
        // WTF-8 and come back as the code unit they stand for.
        constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // For example, the overlong C0 80 decodes to 0, below 0x80. C0 becomes U+FFFD, and 80 then
        // fails as a lead and becomes a second U+FFFD.
        if (!valid || c < smallest[length] || c > 0x10FFFF) {
            out += static_cast<wchar_t>(replacement);
            ++i;
            continue;
        }
        append_utf16(out, c);
        i += length;
    }
    return out;
}

std::string narrow(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    narrow_into(text, out, [](std::string& o, char32_t) {
        append_utf8(o, replacement);
        return true;
    });
    return out;
}

std::optional<std::string> narrow_strict(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    // The first unpaired surrogate stops the walk, and the partial output is discarded.
    if (!narrow_into(text, out, [](std::string&, char32_t) { return false; })) return std::nullopt;
    return out;
}

std::string narrow_lossless(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    narrow_into(text, out, [](std::string& o, char32_t c) {
        append_utf8(o, c);
        return true;
    });
    return out;
}

}  // namespace lumacrest::platform::win32
