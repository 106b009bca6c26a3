/*
 * Checks the UTF-8 helpers against tables of byte strings. decode_utf8_at reads one sequence at an
 * offset, and for bad input gives the length of the maximal ill-formed subpart that one U+FFFD
 * replaces. to_valid_utf8, is_valid_utf8, replace_invalid_utf8 and utf8_to_code_points must agree
 * on which inputs are valid. trim_unicode_white_space must drop only White_Space characters at
 * both ends. Each case runs under a scoped trace of its input, so a failure names the bytes
 * involved.
 */
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace lumacrest::platform {
namespace {

// Prints the bytes the way gtest prints a std::string, quoted and escaped, so a trace shows
// control and high bytes readably.
std::string shown(std::string_view bytes) { return ::testing::PrintToString(std::string(bytes)); }

TEST(Utf8, DecodesOneSequenceOrTheSubpartOneReplacementStandsFor) {
    // For an invalid case, length is the size of the subpart one replacement covers. "\xE2\x82"
    // "x" gives 2, since E2 82 begins a valid three-byte form until 'x' cuts it. "\xE0\x9F\xBF"
    // gives 1, because 9F is already wrong after E0.
    struct Case {
        std::string_view text;
        std::size_t at;
        char32_t code_point;  // 0 for an ill-formed sequence
        std::size_t length;
        bool valid;
    };
    const Case cases[] = {
        {"a", 0, U'a', 1, true},
        {"a\xC3\xA9", 1, 0xE9, 2, true},
        {"\xE2\x82\xAC", 0, 0x20AC, 3, true},
        {"\xF0\x9F\x98\x80", 0, 0x1F600, 4, true},
        {"\xDF\xBF", 0, 0x7FF, 2, true},
        {"\xE0\xA0\x80", 0, 0x800, 3, true},          // smallest three-byte form
        {"\xED\x9F\xBF", 0, 0xD7FF, 3, true},          // last before the surrogates
        {"\xEE\x80\x80", 0, 0xE000, 3, true},          // first after them
        {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4, true},
        {"\x80", 0, 0, 1, false},                      // lone continuation byte
        {"\xC0\xAF", 0, 0, 1, false},                  // overlong leads
        {"\xC1\xBF", 0, 0, 1, false},
        {"\xE0\x9F\xBF", 0, 0, 1, false},              // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", 0, 0, 1, false},          // overlong four-byte form
        {"\xED\xA0\x80", 0, 0, 1, false},              // surrogate
        {"\xF4\x90\x80\x80", 0, 0, 1, false},          // above U+10FFFF
        {"\xF5\x80\x80\x80", 0, 0, 1, false},
        {"\xFF", 0, 0, 1, false},
        {"\xE2\x82" "x", 0, 0, 2, false},              // cut short by another character
        {"\xE2\x82", 0, 0, 2, false},                  // cut short by the end
        {"\xF0\x9F\x98", 0, 0, 3, false},
        {"\xF0\x9F\x98" "a", 0, 0, 3, false},
    };
    // Each field is compared on its own, so a failure names which of validity, length or code
    // point differs.
    for (const Case& c : cases) {
        SCOPED_TRACE(shown(c.text));
        const Utf8Sequence sequence = decode_utf8_at(c.text, c.at);
        EXPECT_EQ(sequence.valid, c.valid);
        EXPECT_EQ(sequence.length, c.length);
        EXPECT_EQ(sequence.code_point, c.code_point);
    }
}

TEST(Utf8, ReplacesEachMaximalIllFormedSubpart) {
    struct Case {
        std::string_view input;
        std::string_view output;
    };
    // Each maximal subpart gets its own U+FFFD. In "\xED\xA0\x80", A0 is wrong after ED, so ED is
    // one subpart of length 1, and A0 and 80 then stand alone as continuation bytes: three
    // replacements.
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"d\xC3\xA9j\xC3\xA0 \xF0\x9F\x98\x80", "d\xC3\xA9j\xC3\xA0 \xF0\x9F\x98\x80"},
        {"a\x80" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {"ok \xC3\xA9\xFF\xC3\xA9", "ok \xC3\xA9\xEF\xBF\xBD\xC3\xA9"},  // good text on both sides kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(shown(c.input));
        // An input is expected valid exactly when replacement would leave it unchanged, so one
        // table serves all four functions.
        const bool valid = c.input == c.output;
        EXPECT_EQ(to_valid_utf8(c.input), c.output);
        EXPECT_EQ(is_valid_utf8(c.input), valid);
        // Preset so the test can show that out is written only when something was replaced; for
        // valid input it must stay as it was.
        std::string out = "untouched";
        EXPECT_EQ(replace_invalid_utf8(c.input, out), !valid);
        EXPECT_EQ(out, valid ? "untouched" : c.output);
        EXPECT_EQ(utf8_to_code_points(c.input).has_value(), valid);
    }
    // One code point of each encoded length, 1 to 4 bytes, in order.
    EXPECT_EQ(utf8_to_code_points("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), (std::u32string{U'a', 0xE9, 0x20AC, 0x1F600}));
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
    // Every White_Space character, in UTF-8.
    const std::string every =
        "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80"
        "\xE2\x80\x80\xE2\x80\x81\xE2\x80\x82\xE2\x80\x83\xE2\x80\x84\xE2\x80\x85\xE2\x80\x86\xE2\x80\x87"
        "\xE2\x80\x88\xE2\x80\x89\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
    // The cases include near misses: characters not in White_Space, a neighbour of NBSP, broken
    // sequences, and bare continuation bytes whose value equals the second byte of an NBSP.
    struct Case {
        std::string text;
        std::string_view trimmed;
    };
    const Case cases[] = {
        {" \t{\"a\":1}\r\n ", "{\"a\":1}"},
        {every + "x y" + every, "x y"},
        {every, ""},
        {"", ""},
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space is no White_Space
        {"\xC2\xA0x\xC2\xA1", "x\xC2\xA1"},                          // a neighbour of NBSP is not either
        {"x\xE2\x80 ", "x\xE2\x80"},                                 // stops at a broken sequence
        {" \xFF x", "\xFF x"},
        {"\xA0x\xA0", "\xA0x\xA0"},                                  // stray continuation bytes are no NBSP
        {"x\xC2\xA0\x80", "x\xC2\xA0\x80"},                          // nor is an NBSP followed by one
    };
    // A trim may stop only at a whole White_Space character. In "x\xE2\x80 " the space goes, but
    // the cut-short E2 80 before it stays.
    for (const Case& c : cases) {
        SCOPED_TRACE(shown(c.text));
        EXPECT_EQ(trim_unicode_white_space(c.text), c.trimmed);
    }
}

}  // namespace
}  // namespace lumacrest::platform
