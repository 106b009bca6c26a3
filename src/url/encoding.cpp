#include "url/encoding.hpp"

#include <array>
#include <cstdint>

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

// For each byte of a run: copy it, encode it, or stop before it.
enum Action : unsigned char { copy, encode, stop };
using RunTable = std::array<Action, 256>;

constexpr RunTable make_run_table(const Table& set, std::string_view stops) {
    RunTable table{};
    for (unsigned c = 0; c < 0x100; ++c) table[c] = set[c] ? encode : copy;
    for (char c : stops) table[static_cast<unsigned char>(c)] = stop;
    return table;
}

constexpr RunTable path_run = make_run_table(path_table, "/?#");
constexpr RunTable special_path_run = make_run_table(path_table, "/\\?#");
constexpr RunTable opaque_path_run = make_run_table(c0_table, "?#");
constexpr RunTable query_run = make_run_table(query_table, "#");
constexpr RunTable special_query_run = make_run_table(special_query_table, "#");
constexpr RunTable fragment_run = make_run_table(fragment_table, "");

const RunTable& table_for(Run run) {
    switch (run) {
        case Run::path: return path_run;
        case Run::special_path: return special_path_run;
        case Run::opaque_path: return opaque_path_run;
        case Run::query: return query_run;
        case Run::special_query: return special_query_run;
        case Run::fragment: return fragment_run;
    }
    return fragment_run;
}

constexpr char hex_digits[] = "0123456789ABCDEF";

void append_escape(std::string& out, unsigned char c) {
    const char escape[3] = {'%', hex_digits[c >> 4], hex_digits[c & 0xF]};
    out.append(escape, 3);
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


void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
    const Table& table = table_for(set);
    std::size_t copied = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (!table[c]) continue;
        out.append(bytes.data() + copied, i - copied);
        append_escape(out, c);
        copied = i + 1;
    }
    out.append(bytes.data() + copied, bytes.size() - copied);
}

std::size_t percent_encode_run(std::string& out, std::string_view input, std::size_t from, Run run) {
    const RunTable& table = table_for(run);
    const char* const data = input.data();
    const std::size_t size = input.size();
    std::size_t copied = from;
    std::size_t i = from;
    while (i < size) {
        const auto c = static_cast<unsigned char>(data[i]);
        const Action action = table[c];
        if (action == copy) {
            ++i;
            continue;
        }
        if (action == stop) break;
        out.append(data + copied, i - copied);
        append_escape(out, c);
        copied = ++i;
    }
    out.append(data + copied, i - copied);
    return i;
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
