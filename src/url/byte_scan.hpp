#pragma once
// Scans over the bytes of a URL: sixteen bytes at a time where the CPU has SSE2 (every
// x86-64 one does), one at a time elsewhere and for the shortest input.

#include <array>
#include <bit>
#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumacrest::url {

// The position of the first byte at or after `from` that is one of `listed` or, with
// `controls`, below 0x21 or above 0x7E; input.size() when there is none.
template <bool controls, char... listed>
std::size_t find_first_of(std::string_view input, std::size_t from) {
    static constexpr std::array<bool, 256> table = [] {
        std::array<bool, 256> in_set{};
        if (controls) {
            for (unsigned c = 0; c < 0x21; ++c) in_set[c] = true;
            for (unsigned c = 0x7F; c < 0x100; ++c) in_set[c] = true;
        }
        ((in_set[static_cast<unsigned char>(listed)] = true), ...);
        return in_set;
    }();
    std::size_t i = from;
#if defined(__SSE2__)
    if (input.size() >= 16) {
        const auto hits = [](const char* at) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            __m128i hit = _mm_setzero_si128();
            ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(listed)))), ...);
            if constexpr (controls) {
                // A signed comparison: the bytes from 0x80 up are negative, so below 0x21 too.
                hit = _mm_or_si128(hit, _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x21)));
                hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7F)));
            }
            return static_cast<unsigned>(_mm_movemask_epi8(hit));
        };
        for (; i + 16 <= input.size(); i += 16) {
            if (const unsigned mask = hits(input.data() + i); mask != 0) return i + std::countr_zero(mask);
        }
        if (i == input.size()) return i;
        // The last sixteen bytes, less the ones already looked at.
        const std::size_t last = input.size() - 16;
        const unsigned mask = hits(input.data() + last) >> (i - last);
        return mask != 0 ? i + std::countr_zero(mask) : input.size();
    }
#endif
    while (i < input.size() && !table[static_cast<unsigned char>(input[i])]) ++i;
    return i;
}

// Where a path that can be copied as it is stops: at the first byte the path encodes (the
// C0 controls, space, " # < > ? ^ ` { } and from 0x7F up), at a backslash when
// `backslash_stops`, or at a '.' or '%' that starts a segment (right after a '/'; the
// byte at `from` is not looked at for that). input.size() when it runs to the end.
inline std::size_t plain_path_stop(std::string_view input, std::size_t from, bool backslash_stops) {
    std::size_t i = from;
#if defined(__SSE2__)
    if (input.size() >= 16) {
        const __m128i backslash = backslash_stops ? _mm_set1_epi8('\\') : _mm_set1_epi8('"');
        // Bit k of each mask: byte k of the sixteen at `at` is one of the kind.
        const auto masks = [&](const char* at, unsigned& stops, unsigned& slashes, unsigned& dots) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const auto is = [&](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
            __m128i stop = _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x21)), is(0x7F));
            for (const char c : {'"', '#', '<', '>', '?', '^', '`', '{', '}'}) stop = _mm_or_si128(stop, is(c));
            stop = _mm_or_si128(stop, _mm_cmpeq_epi8(bytes, backslash));
            stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
            slashes = static_cast<unsigned>(_mm_movemask_epi8(is('/')));
            dots = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(is('.'), is('%'))));
        };
        unsigned slash_before = 0;  // whether the byte before the block is a '/'
        for (; i + 16 <= input.size(); i += 16) {
            unsigned stops, slashes, dots;
            masks(input.data() + i, stops, slashes, dots);
            const unsigned hits = stops | (((slashes << 1) | slash_before) & dots);
            if (hits != 0) return i + std::countr_zero(hits);
            slash_before = slashes >> 15;
        }
        if (i == input.size()) return i;
        // The last sixteen bytes, less the ones already looked at.
        const std::size_t last = input.size() - 16;
        unsigned stops, slashes, dots;
        masks(input.data() + last, stops, slashes, dots);
        const unsigned hits = ((stops | ((slashes << 1) & dots)) & 0xFFFF) >> (i - last);
        return hits != 0 ? i + std::countr_zero(hits) : input.size();
    }
#endif
    for (; i < input.size(); ++i) {
        const auto c = static_cast<unsigned char>(input[i]);
        if (c < 0x21 || c >= 0x7F) return i;
        switch (c) {
            case '"': case '#': case '<': case '>': case '?': case '^': case '`': case '{': case '}':
                return i;
            case '\\':
                if (backslash_stops) return i;
                break;
            case '.': case '%':
                if (i > from && input[i - 1] == '/') return i;
                break;
            default:
                break;
        }
    }
    return i;
}

// Whether every byte is below 0x80.
inline bool is_ascii(std::string_view input) {
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i high_bits = _mm_setzero_si128();
    for (; i + 16 <= input.size(); i += 16) {
        high_bits = _mm_or_si128(high_bits, _mm_loadu_si128(reinterpret_cast<const __m128i*>(input.data() + i)));
    }
    if (_mm_movemask_epi8(high_bits) != 0) return false;
#endif
    unsigned char tail = 0;
    for (; i < input.size(); ++i) tail |= static_cast<unsigned char>(input[i]);
    return tail < 0x80;
}

}  // namespace lumacrest::url
