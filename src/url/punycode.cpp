/*
 * Encodes and decodes the Punycode of one label. The basic (ASCII) code points come first, then
 * one variable-length base-36 integer per other code point, taken in ascending order of value.
 * Both directions share the bias that adapt recomputes after each code point and the per-digit
 * threshold derived from it. Values are held in 64 bits and checked against 2^31 - 1 before each
 * step that could pass it, so oversized input ends in nothing instead of wrapping.
 */
#include "url/punycode.hpp"

#include <cstdint>

namespace lumacrest::url {
namespace {

constexpr std::uint64_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
constexpr std::uint64_t initial_bias = 72, initial_n = 0x80;
constexpr std::uint64_t max_value = 0x7fffffff;

// Example, first call with delta 700 and one point handled: 700 / 700 = 1, plus 1 / 1 gives 2,
// which is below 455, so the new bias is 36 * 2 / (2 + 38) = 1.
std::uint64_t adapt(std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint64_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
        delta /= base - tmin;
        k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
}

// Clamps k - bias to 1..26. With the initial bias of 72, k = 36 and k = 72 give 1, and k = 108
// gives 26.
std::uint64_t threshold(std::uint64_t k, std::uint64_t bias) {
    return k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
}

char digit_char(std::uint64_t digit) {
    return static_cast<char>(digit < 26 ? 'a' + digit : '0' + (digit - 26));
}

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view label) {
    std::string output;
    for (char32_t c : label) {
        if (c < 0x80) output += static_cast<char>(c);
    }
    const std::uint64_t basic = output.size();
    std::uint64_t handled = basic;
    if (basic > 0) output += '-';
    std::uint64_t n = initial_n, delta = 0, bias = initial_bias;
    while (handled < label.size()) {
        std::uint64_t next = max_value + 1;
        for (char32_t c : label) {
            if (c >= n && c < next) next = c;
        }
        // Checked before the multiplication, so adding (next - n) * (handled + 1) cannot take
        // delta past the limit.
        if (next - n > (max_value - delta) / (handled + 1)) return std::nullopt;
        delta += (next - n) * (handled + 1);
        n = next;
        for (char32_t c : label) {
            if (c < n && ++delta > max_value) return std::nullopt;
            if (c != n) continue;
            std::uint64_t q = delta;
            for (std::uint64_t k = base;; k += base) {
                const std::uint64_t t = threshold(k, bias);
                if (q < t) break;
                output += digit_char(t + (q - t) % (base - t));
                q = (q - t) / (base - t);
            }
            output += digit_char(q);
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return output;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
    std::u32string output;
    std::size_t in = 0;
    // The basic code points end at the last '-'; one at the very start delimits nothing.
    if (const std::size_t delimiter = input.rfind('-'); delimiter != std::string_view::npos && delimiter > 0) {
        for (std::size_t j = 0; j < delimiter; ++j) {
            if (static_cast<unsigned char>(input[j]) >= 0x80) return std::nullopt;
            output += static_cast<char32_t>(input[j]);
        }
        in = delimiter + 1;
    }
    std::uint64_t n = initial_n, i = 0, bias = initial_bias;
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
            const std::uint64_t t = threshold(k, bias);
            if (digit < t) break;
            if (w > max_value / (base - t)) return std::nullopt;
            w *= base - t;
        }
        const std::uint64_t points = output.size() + 1;
        bias = adapt(i - old_i, points, old_i == 0);
        if (i / points > max_value - n) return std::nullopt;
        // i counts insertion positions across all passes. The quotient by points raises n and the
        // remainder is the index to insert at. Example: i = 5 with two code points decoded gives
        // points = 3, so n grows by 1 and the code point goes in at index 2.
        n += i / points;
        i %= points;
        // Values beyond U+10FFFF or in the surrogate range are not code points, so the label is
        // invalid.
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
        output.insert(output.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
        ++i;
    }
    return output;
}

}  // namespace lumacrest::url
