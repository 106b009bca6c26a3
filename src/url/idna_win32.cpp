#include "url/idna.hpp"

#include <windows.h>

#include <string>
#include <cstdint>

namespace lumacrest::url {
namespace {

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
        if (c >= 0x80) return std::nullopt;
        char byte = static_cast<char>(c);
        if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
        result.push_back(byte);
    }
    return result;
}

// Punycode decoding (RFC 3492) of the part after "xn--".
std::optional<std::u32string> punycode_decode(std::string_view input) {
    constexpr std::uint64_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    constexpr std::uint64_t max_value = 0x7fffffff;
    std::u32string output;
    std::size_t in = 0;
    if (const std::size_t delimiter = input.rfind('-'); delimiter != std::string_view::npos) {
        for (std::size_t j = 0; j < delimiter; ++j) output += static_cast<char32_t>(input[j]);
        in = delimiter + 1;
    }
    std::uint64_t n = 0x80, i = 0, bias = 72;
    const auto adapt = [&](std::uint64_t delta, std::uint64_t points, bool first) {
        delta = first ? delta / damp : delta / 2;
        delta += delta / points;
        std::uint64_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * delta / (delta + skew);
    };
    while (in < input.size()) {
        const std::uint64_t old_i = i;
        std::uint64_t w = 1;
        for (std::uint64_t k = base;; k += base) {
            if (in >= input.size()) return std::nullopt;
            const char c = input[in++];
            std::uint64_t digit;
            if (c >= '0' && c <= '9') digit = static_cast<std::uint64_t>(c - '0') + 26;
            else if (c >= 'a' && c <= 'z') digit = static_cast<std::uint64_t>(c - 'a');
            else if (c >= 'A' && c <= 'Z') digit = static_cast<std::uint64_t>(c - 'A');
            else return std::nullopt;
            if (digit > (max_value - i) / w) return std::nullopt;
            i += digit * w;
            const std::uint64_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
            if (digit < t) break;
            if (w > max_value / (base - t)) return std::nullopt;
            w *= base - t;
        }
        const std::uint64_t points = output.size() + 1;
        bias = adapt(i - old_i, points, old_i == 0);
        if (i / points > max_value - n) return std::nullopt;
        n += i / points;
        i %= points;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
        output.insert(output.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
        ++i;
    }
    return output;
}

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
