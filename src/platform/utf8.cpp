#include "platform/utf8.hpp"

#include <cstddef>

namespace lumacrest::platform {
namespace {

// Length of the well-formed sequence starting at `at`, or 0 when the bytes there do not
// start one. `*subpart` receives how many bytes form the maximal ill-formed prefix (at
// least 1), which is what one U+FFFD replaces.
std::size_t sequence_length(std::string_view s, std::size_t at, std::size_t* subpart) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    *subpart = 1;
    if (lead < 0x80) return 1;

    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= s.size()) return 0;
        const unsigned char c = byte(at + i);
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (c < lo || c > hi) return 0;
        *subpart = i + 1;
    }
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t subpart = 0;
        const std::size_t length = sequence_length(bytes, at, &subpart);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t subpart = 0;
        const std::size_t length = sequence_length(bytes, at, &subpart);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            at += subpart;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out;
}

}  // namespace lumacrest::platform
