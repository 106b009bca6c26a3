/*
 * Decodes UTF-8 one sequence at a time and builds validation, U+FFFD repair, code point conversion
 * and white space trimming on that decoder. first_invalid finds where repair must begin, so
 * well-formed input is scanned once and not copied. Each loop advances by the length
 * decode_utf8_at reports, at least 1 in every case, so none can stall.
 */
#include "platform/utf8.hpp"

namespace lumacrest::platform {
namespace {

bool is_ascii_at(std::string_view text, std::size_t at) { return static_cast<unsigned char>(text[at]) < 0x80; }

// Where the first ill-formed sequence starts, or text.size(). ASCII runs are skipped a
// byte at a time without decoding: URLs and JSON lines are mostly ASCII.
std::size_t first_invalid(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (is_ascii_at(text, at)) {
            ++at;
            continue;
        }
        const Utf8Sequence sequence = decode_utf8_at(text, at);
        // at is the first byte of the bad sequence, where replace_invalid_utf8 starts rebuilding.
        if (!sequence.valid) return at;
        at += sequence.length;
    }
    return at;
}

}  // namespace

Utf8Sequence decode_utf8_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t length = 0;
    char32_t code_point = 0;
    // The range of the second byte; the lead decides it for overlong forms, surrogates and
    // values above U+10FFFF, so a sequence is refused at the byte that makes it ill-formed.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 only begin overlong two-byte forms; they, stray continuation bytes and 0xF5 to
    // 0xFF fall to the else and yield the default: invalid, length 1.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code_point = lead & 0x0Fu;
        // E0 needs a second byte of A0 or more, so the overlong E0 80 80 fails at byte 1; ED stops
        // at 9F, so surrogates fail there too.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code_point = lead & 0x07u;
        // F0 needs 90 or more to refuse overlong forms; F4 stops at 8F so nothing passes U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        // A failure returns length i, the bytes accepted so far: for E2 82 41 that is 2, and 41 is
        // then decoded on its own as ASCII.
        if (at + i >= text.size() || byte(i) < low || byte(i) > high) return {0, i, false};
        // For E2 82 AC the value goes 0x2, then 0x82, then 0x20AC.
        code_point = (code_point << 6) | (byte(i) & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    return {code_point, length, true};
}

bool is_valid_utf8(std::string_view bytes) { return first_invalid(bytes) == bytes.size(); }

bool replace_invalid_utf8(std::string_view bytes, std::string& out) {
    std::size_t at = first_invalid(bytes);
    if (at == bytes.size()) return false;
    std::string repaired;
    repaired.reserve(bytes.size() + 8);
    repaired.append(bytes.substr(0, at));
    while (at < bytes.size()) {
        const Utf8Sequence sequence = decode_utf8_at(bytes, at);
        if (sequence.valid) {
            repaired.append(bytes.substr(at, sequence.length));
        } else {
            repaired += "\xEF\xBF\xBD";
        }
        at += sequence.length;
    }
    out = std::move(repaired);
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string repaired;
    // On well-formed input repaired stays empty, so the original bytes are copied instead.
    if (replace_invalid_utf8(bytes, repaired)) return repaired;
    return std::string(bytes);
}

std::optional<std::u32string> utf8_to_code_points(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Sequence sequence = decode_utf8_at(bytes, at);
        if (!sequence.valid) return std::nullopt;
        out += sequence.code_point;
        at += sequence.length;
    }
    return out;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Utf8Sequence sequence = decode_utf8_at(text, begin);
        if (!sequence.valid || !is_unicode_white_space(sequence.code_point)) break;
        begin += sequence.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // The last sequence starts at most three continuation bytes back.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80u) --start;
        const Utf8Sequence sequence = decode_utf8_at(text, start);
        // A sequence not ending exactly at end, such as a trailing stray continuation byte, stops
        // trimming; for text ending in C2 A0, start walks back to C2, decodes U+00A0 of length 2,
        // and end moves before it.
        if (!sequence.valid || start + sequence.length != end || !is_unicode_white_space(sequence.code_point)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace lumacrest::platform
