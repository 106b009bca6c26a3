/*
 * Percent-encodes and decodes URL bytes through fixed 256-entry tables. Each EncodeSet has a table
 * of bytes to encode, built at compile time from nested sets, and each Run adds the bytes that end
 * it. percent_encode_append escapes a whole string. percent_encode_run escapes one URL component
 * up to its terminator and returns where it stopped, so the parser can go on from there.
 * percent_decode turns the escapes back into bytes.
 */
#include "url/encoding.hpp"

#include <array>
#include <cstdint>

namespace lumacrest::url {
namespace {

// One flag a byte: whether the set encodes it. Every byte from 0x80 up is encoded.
using Table = std::array<bool, 256>;

// Starts from the base set, if there is one, then adds 0x00-0x1F, 0x7F-0xFF and the extra bytes;
// space is not a C0 control, so sets that encode it list it in extra.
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
// The sets nest: path holds all of query plus ?^`{}, and userinfo holds all of path plus its own
// extras.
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
    // Reached only for a value outside the enumerators.
    return c0_table;
}

// For each byte of a run: copy it, encode it, or stop before it.
enum Action : unsigned char { copy, encode, stop };
using RunTable = std::array<Action, 256>;

constexpr RunTable make_run_table(const Table& set, std::string_view stops) {
    RunTable table{};
    for (unsigned c = 0; c < 0x100; ++c) table[c] = set[c] ? encode : copy;
    // Stop bytes override encode, so '?', which is in the path set, still ends a path run instead
    // of being escaped.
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
    // Upper-case hex with the high nibble first: byte 0x20 becomes "%20".
    const char escape[3] = {'%', hex_digits[c >> 4], hex_digits[c & 0xF]};
    out.append(escape, 3);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
    const Table& table = table_for(set);
    std::size_t copied = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (!table[c]) continue;
        // Flushes the plain bytes since the last escape in one append before writing the escape.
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
        // For "a b/c" from 0 with Run::path: 'a' is passed over, ' ' flushes "a" and appends
        // "%20", 'b' is passed over, and '/' stops the run, so "b" is flushed and 3 is returned.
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
        // Only a '%' followed by two hex digits is decoded, so "%41" gives 'A'; "%4g", or a '%'
        // with fewer than two bytes after it, is copied as it is.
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

}  // namespace lumacrest::url
