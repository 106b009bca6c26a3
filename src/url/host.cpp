/*
 * Parses and serializes the host part of a URL. parse_host sends bracketed input to the IPv6
 * parser and serializer. An opaque host goes to a forbidden-byte check and C0 percent-encoding.
 * Any other input first goes through a plain lower-casing pass, falling back to percent-decoding
 * and domain_to_ascii. A domain whose last label is numeric must then parse as an IPv4 address,
 * which replaces it in dotted-decimal form.
 */
#include "url/host.hpp"

#include "url/byte_scan.hpp"
#include "url/encoding.hpp"
#include "url/idna.hpp"

#include <array>

namespace lumacrest::url {
namespace {

// The length is given because the list starts with a NUL byte, at which a plain literal would end.
constexpr std::string_view forbidden_host_bytes("\0\t\n\r #/:<>?@[\\]^|", 17);

bool is_forbidden_host_byte(unsigned char c) {
    return forbidden_host_bytes.find(static_cast<char>(c)) != std::string_view::npos;
}

// For each byte of an ASCII domain: its lower-case form, or 0 where it is a forbidden
// domain code point (the forbidden host code points, C0 controls, '%' and DEL) or not ASCII.
constexpr std::array<char, 256> ascii_domain_map = [] {
    std::array<char, 256> map{};
    for (unsigned c = 0x21; c < 0x7F; ++c) {
        map[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    for (char c : forbidden_host_bytes) map[static_cast<unsigned char>(c)] = 0;
    map['%'] = 0;
    return map;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One dot-separated part of an IPv4 address: decimal, 0-prefixed octal or 0x-prefixed
// hex. Values past 2^32 are clamped, since any of them makes the address invalid.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    // A "0x" or "0X" prefix means hex, and any other leading 0 on a longer part means octal. So
    // "0x1F" gives 31, "010" gives 8, "08" fails and a lone "0" stays decimal; a bare "0x" leaves
    // nothing to read and gives 0.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // Clamping at 2^33 keeps value * radix from overflowing while leaving the value above every
    // limit parse_ipv4 accepts.
    constexpr std::uint64_t clamp = std::uint64_t{1} << 33;
    std::uint64_t value = 0;
    for (char c : input) {
        const int digit = hex_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
        value = value * radix + static_cast<unsigned>(digit);
        if (value > clamp) value = clamp;
    }
    return value;
}

// Whether the last label (ignoring one trailing dot) looks numeric; such hosts must
// parse as IPv4 addresses or not at all.
bool ends_in_a_number(std::string_view input) {
    if (!input.empty() && input.back() == '.') {
        if (input.size() == 1) return false;
        input.remove_suffix(1);
    }
    const std::size_t dot = input.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    // Every IPv4 number ("0x" ones too) starts with a digit.
    if (last.empty() || !is_digit(last[0])) return false;
    // So "1.2.3." and "a.0x1f" end in a number, while "example.com" and "a.1a" do not: "1a" is
    // read as decimal and 'a' is not a decimal digit.
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    return all_digits || parse_ipv4_number(last).has_value();
}

// The host of most URLs: ASCII without percent-encoding or forbidden code points, which
// the host parser only lower-cases. Nothing for every other input.
std::optional<std::string> lower_case_plain_domain(std::string_view input) {
    // Any byte mapped to 0 (a control, space, DEL, a non-ASCII byte, '%' or a forbidden byte)
    // rejects the whole input; an empty input gives an empty string.
    std::string ascii(input.size(), '\0');
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char mapped = ascii_domain_map[static_cast<unsigned char>(input[i])];
        if (mapped == 0) return std::nullopt;
        ascii[i] = mapped;
    }
    return ascii;
}

// https://url.spec.whatwg.org/#concept-domain-to-ascii
// On an all-ASCII domain, ToASCII either gives the domain lower-cased or fails (an "xn--"
// label that is not valid Punycode), and on failure the standard takes the lower-cased
// domain all the same: so ASCII domains are only lower-cased, as browsers do. Nothing
// when the result holds a forbidden domain code point.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    if (is_ascii(domain)) return lower_case_plain_domain(domain);
    auto ascii = idna_to_ascii(domain);
    if (!ascii) return std::nullopt;
    for (unsigned char c : *ascii) {
        if (ascii_domain_map[c] == 0) return std::nullopt;
    }
    return ascii;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
    // An opaque host rejects any forbidden host byte but keeps '%' and non-ASCII bytes, encoding
    // only C0 controls and bytes from 0x7F up.
    for (unsigned char c : input) {
        if (is_forbidden_host_byte(c)) return std::nullopt;
    }
    std::string out;
    percent_encode_append(out, input, EncodeSet::c0_control);
    return out;
}

}  // namespace

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    // One trailing dot is dropped, except from the input "." itself, which then fails as an empty
    // part.
    if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
    std::uint64_t numbers[4];
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = input.find('.', start);
        const std::string_view part = input.substr(start, dot == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : dot - start);
        if (count == 4) return std::nullopt;
        const auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers[count++] = *number;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // All parts but the last must fit in a byte; the last fills the 5 - count bytes left, so a
    // single part may reach 2^32 - 1 while each of four parts stops at 255.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    const std::uint64_t last = numbers[count - 1];
    if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
    std::uint64_t address = last;
    // For "0x7f.1": the numbers are 127 and 1 and count is 2, the last is below 2^24, and the
    // address is 127 << 24 plus 1, serialized as 127.0.0.1.
    for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    int compress = -1;
    std::size_t p = 0;
    const std::size_t n = input.size();
    auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

    // A leading ':' must be "::"; like each later "::", it leaves the current piece at 0, and
    // compress marks the first piece read after it.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece_index;
    }
    while (at(p) != -1) {
        if (piece_index == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // Reads up to four hex digits; a fifth is left for the checks below, where it fails as an
        // unexpected byte.
        while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0) return std::nullopt;
            // Rereads the digits just taken as hex as the first decimal number; no more than
            // pieces 0 to 5 may have been filled before, leaving two pieces for the four numbers.
            p -= length;
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    // Each later number needs a '.' before it, and no fifth number is accepted.
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return std::nullopt;
                }
                if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return std::nullopt;
                while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
                    const int number = at(p) - '0';
                    // A number may not start with 0 and go on, so "01" fails, and each number must
                    // stay at or below 255.
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return std::nullopt;
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece_index] =
                    static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        } else if (at(p) == ':') {
            // A ':' after a piece must be followed by more input, so "1:" fails.
            ++p;
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress != -1) {
        // Moves the pieces read after "::" to the end: for "1::2", piece 2 holds 2 and is swapped
        // with piece 7, giving 1:0:0:0:0:0:0:2.
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out += '.';
    }
    return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is written as "::".
    int compress = -1;
    // best starts at 1, so a single zero piece is written as 0, and the strict > keeps the first
    // of several equally long runs.
    int best = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == compress) {
            // Only a leading run writes "::"; otherwise the previous piece has already appended
            // one ':', so [1,0,0,0,0,0,0,0] gives "[1::]".
            out += i == 0 ? "::" : ":";
            i += best - 1;
            continue;
        }
        const unsigned piece = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (piece >> shift) & 0xF;
            // Leading zero digits are skipped, but the digit at shift 0 is always written, so
            // 0x00AB gives "ab" and 0 gives "0".
            if (digit != 0 || started || shift == 0) {
                out += digits[digit];
                started = true;
            }
        }
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return serialize_ipv6(*address);
    }
    if (is_opaque) return parse_opaque_host(input);
    // The plain pass covers most hosts; only input with '%', a non-ASCII byte or a rejected byte
    // is percent-decoded and passed to domain_to_ascii.
    auto ascii = lower_case_plain_domain(input);
    if (!ascii) ascii = domain_to_ascii(percent_decode(input));
    if (!ascii || ascii->empty()) return std::nullopt;
    if (ends_in_a_number(*ascii)) {
        const auto address = parse_ipv4(*ascii);
        if (!address) return std::nullopt;
        return serialize_ipv4(*address);
    }
    return ascii;
}

}  // namespace lumacrest::url
