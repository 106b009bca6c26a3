#include "url/encoding.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace lumacrest::url {
namespace {

// One flag a byte: whether the set encodes it. Every byte from 0x80 up is encoded.
using Table = std::array<bool, 256>;

constexpr Table make_table(std::string_view extra, const Table* base) {
    Table table{};
    if (base != nullptr) table = *base;
    for (unsigned c = 0; c < 0x20; ++c) table[c] = true;
    for (unsigned c = 0x7F; c < 0x100; ++c) table[c] = true;
    for (char c : extra) table[static_cast<unsigned char>(c)] = true;
    return table;
}

constexpr Table c0_table = make_table("", nullptr);
constexpr Table fragment_table = make_table(" \"<>`", nullptr);
constexpr Table query_table = make_table(" \"#<>", nullptr);
constexpr Table special_query_table = make_table("'", &query_table);
constexpr Table path_table = make_table("?^`{}", &query_table);
constexpr Table userinfo_table = make_table("/:;=@[\\]^|", &path_table);

const Table& table_for(EncodeSet set) {
    switch (set) {
        case EncodeSet::c0_control: return c0_table;
        case EncodeSet::fragment: return fragment_table;
        case EncodeSet::query: return query_table;
        case EncodeSet::special_query: return special_query_table;
        case EncodeSet::path: return path_table;
        case EncodeSet::userinfo: return userinfo_table;
    }
    return c0_table;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the well-formed UTF-8 sequence at `s`, or 0 with `subpart` set to the
// number of bytes that one replacement character stands for.
std::size_t utf8_sequence_length(std::string_view s, std::size_t& subpart) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    std::size_t need = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        subpart = 1;
        return 0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= s.size() || b(i) < low || b(i) > high) {
            subpart = i;
            return 0;
        }
        low = 0x80;
        high = 0xBF;
    }
    return need + 1;
}

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) { return table_for(set)[c]; }

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    const Table& table = table_for(set);
    std::size_t copied = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (!table[c]) continue;
        const char escape[3] = {'%', digits[c >> 4], digits[c & 0xF]};
        out.append(bytes.data() + copied, i - copied);
        out.append(escape, 3);
        copied = i + 1;
    }
    out.append(bytes.data() + copied, bytes.size() - copied);
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 &&
            hex_value(input[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

bool is_ascii(std::string_view input) {
    std::size_t i = 0;
    std::uint64_t high_bits = 0;
    for (; i + 8 <= input.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, input.data() + i, 8);
        high_bits |= word;
    }
    for (; i < input.size(); ++i) high_bits |= static_cast<unsigned char>(input[i]);
    return (high_bits & 0x8080808080808080u) == 0;
}

bool replace_invalid_utf8(std::string_view input, std::string& out) {
    std::size_t i = 0;
    while (i < input.size()) {
        if (static_cast<unsigned char>(input[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t subpart = 0;
        const std::size_t length = utf8_sequence_length(input.substr(i), subpart);
        if (length == 0) break;
        i += length;
    }
    if (i == input.size()) return false;

    out.assign(input.substr(0, i));
    while (i < input.size()) {
        if (static_cast<unsigned char>(input[i]) < 0x80) {
            out += input[i++];
            continue;
        }
        std::size_t subpart = 0;
        const std::size_t length = utf8_sequence_length(input.substr(i), subpart);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            i += subpart;
        } else {
            out.append(input.substr(i, length));
            i += length;
        }
    }
    return true;
}

std::optional<std::u32string> utf8_to_code_points(std::string_view input) {
    std::u32string out;
    out.reserve(input.size());
    std::size_t i = 0;
    while (i < input.size()) {
        const auto lead = static_cast<unsigned char>(input[i]);
        if (lead < 0x80) {
            out += static_cast<char32_t>(lead);
            ++i;
            continue;
        }
        std::size_t subpart = 0;
        const std::size_t length = utf8_sequence_length(input.substr(i), subpart);
        if (length == 0) return std::nullopt;
        char32_t c = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            c = (c << 6) | (static_cast<unsigned char>(input[i + k]) & 0x3F);
        }
        out += c;
        i += length;
    }
    return out;
}

}  // namespace lumacrest::url
