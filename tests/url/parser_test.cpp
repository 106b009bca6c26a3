// Parser behaviour the shared data files do not pin down.

#include "test_data.hpp"
#include "url/host.hpp"
#include "url/idna.hpp"
#include "url/punycode.hpp"
#include "url/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumacrest::url {
namespace {

TEST(Parser, IllFormedUtf8IsReadAsReplacementCharacters) {
    struct Case {
        std::string input;
        const char* href;
    };
    const Case cases[] = {
        {"https://cloud.example/\xFF", "https://cloud.example/%EF%BF%BD"},
        // A truncated sequence is one replacement; the byte after it is kept.
        {"https://cloud.example/\xE2\x82z", "https://cloud.example/%EF%BF%BDz"},
        // Encoded surrogates are not characters.
        {"https://cloud.example/?\xED\xA0\x80", "https://cloud.example/?%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        {"https://cloud.example/#\xF0\x9F\x98\x80", "https://cloud.example/#%F0%9F%98%80"},
        {std::string("sc:a\0b", 6), "sc:a%00b"},
        // Decoded before tabs and newlines go: a tab inside a sequence breaks it for good.
        {"http://h/\xC3\x09\xA9", "http://h/%EF%BF%BD%EF%BF%BD"},
        {"http://h/\xE2\x82\n\xAC", "http://h/%EF%BF%BD%EF%BF%BD"},
        {"http://h/\xC3\xA9\t", "http://h/%C3%A9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.href);
        const auto url = parse(c.input);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->href(), c.href);
    }
    // In a host it fails like any other character a domain cannot hold.
    EXPECT_FALSE(parse("https://a\xFF.example/").has_value());
}

// Labels are not limited in length; a long one is encoded like a short one.
TEST(Parser, LongUnicodeLabelsAreEncoded) {
    if (idna_backend() == "win32") {
        GTEST_SKIP() << "the system's IdnToAscii refuses labels whose ASCII form passes 63 bytes";
    }
    for (std::size_t length : {999u, 1000u, 1001u, 5000u}) {
        SCOPED_TRACE(length);
        std::string label;
        for (std::size_t i = 0; i < length; ++i) label += i % 2 == 0 ? "\xC3\xA9" : "B";
        const auto url = parse("https://" + label + ".example/");
        ASSERT_TRUE(url.has_value());
        ASSERT_TRUE(url->host->starts_with("xn--")) << *url->host;
        const std::string ascii_label = url->host->substr(4, url->host->find('.') - 4);
        const auto decoded = punycode_decode(ascii_label);
        ASSERT_TRUE(decoded.has_value());
        std::u32string expected;
        for (std::size_t i = 0; i < length; ++i) expected += i % 2 == 0 ? U'\u00E9' : U'b';
        EXPECT_EQ(*decoded, expected);
        EXPECT_EQ(url->host->substr(url->host->find('.')), ".example");
        EXPECT_EQ(parse(url->href()), url);
    }
}

TEST(Punycode, EncodesAndDecodesLabels) {
    struct Case {
        std::u32string text;
        const char* encoded;
    };
    const Case cases[] = {
        {U"\u00DF", "zca"},
        {U"b\u00FCcher", "bcher-kva"},
        {U"\u2603", "n3h"},
        {U"\U0001F600x", "x-iv3s"},
        // RFC 3492, sample (A): Arabic (Egyptian).
        {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639"
         U"\u0631\u0628\u064A\u061F",
         "egbpdaj6bu4bxfgehfvwxn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(punycode_encode(c.text), c.encoded);
        EXPECT_EQ(punycode_decode(c.encoded), c.text);
    }
    for (const char* invalid : {"-abc", "9999999999", "\xC3\xA9-kva"}) {
        SCOPED_TRACE(invalid);
        EXPECT_FALSE(punycode_decode(invalid).has_value());
    }
}

// Paths are read sixteen bytes at a time where the CPU allows: each rule must hold
// wherever its bytes fall, across those blocks and in the last, partial one.
TEST(Parser, PathRulesHoldAtEveryOffset) {
    struct Case {
        const char* scheme_and_host;
        const char* tail;      // written after a run of 'a's that is a segment of its own
        const char* expected;  // what the path gets after the run; nullptr: the run goes too
    };
    const Case cases[] = {
        {"http://h/", "/./b", "/b"},
        {"http://h/", "/./bbbbbbbbbbbbbbbbbbbbbbbb", "/bbbbbbbbbbbbbbbbbbbbbbbb"},  // a block after the dot
        {"http://h/", "/%2e/b", "/b"},
        {"http://h/", "/../b", nullptr},
        {"http://h/", "/.%2E/b", nullptr},
        {"http://h/", "/.b/c", "/.b/c"},
        {"http://h/", "/b.", "/b."},
        {"http://h/", "/b c", "/b%20c"},
        {"http://h/", "/b\\c", "/b/c"},
        {"sc://h/", "/b\\c", "/b\\c"},
        {"http://h/", "/b\x7F", "/b%7F"},
        {"http://h/", "/b{}", "/b%7B%7D"},
        {"http://h/", "/b\xC3\xA9", "/b%C3%A9"},
        {"http://h/", "?q", "?q"},
        {"http://h/", "#f", "#f"},
        {"http://h/", "/b/", "/b/"},
        {"http://h/", "/b/.", "/b/"},
        {"file:///", "/C|/x", "/C|/x"},
    };
    for (const Case& c : cases) {
        for (std::size_t length = 0; length <= 40; ++length) {
            const std::string run(length, 'a');
            SCOPED_TRACE(std::string(c.scheme_and_host) + run + c.tail);
            const auto url = parse(std::string(c.scheme_and_host) + run + c.tail);
            ASSERT_TRUE(url.has_value());
            const std::string expected = c.expected != nullptr ? std::string(c.scheme_and_host) + run + c.expected
                                                               : std::string(c.scheme_and_host) + "b";
            EXPECT_EQ(url->href(), expected);
        }
    }
}

TEST(Parser, NumericBoundaries) {
    struct Case {
        const char* input;
        const char* href;  // nullptr: must not parse
    };
    const Case cases[] = {
        {"http://4294967295/", "http://255.255.255.255/"},
        {"http://4294967296/", nullptr},
        {"http://0xffffffff/", "http://255.255.255.255/"},
        {"http://0x100000000/", nullptr},
        {"http://1.16777215/", "http://1.255.255.255/"},
        {"http://1.16777216/", nullptr},
        {"http://0x00000000000000000000000001/", "http://0.0.0.1/"},
        {"http://99999999999999999999999999/", nullptr},
        {"http://h:65535/", "http://h:65535/"},
        {"http://h:000000000000000000080/", "http://h/"},
        {"http://h:99999999999999999999/", nullptr},
        {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
        {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
        {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"},
        {"http://[::1.2.3.4]/", "http://[::102:304]/"},
        {"http://[::1.2.3.4.5]/", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = parse(c.input);
        if (c.href == nullptr) {
            EXPECT_FALSE(url.has_value()) << url->href();
        } else {
            ASSERT_TRUE(url.has_value());
            EXPECT_EQ(url->href(), c.href);
        }
    }
}

TEST(Parser, NullAndEmptyHostsStayApart) {
    const auto no_host = parse("sc:/path");
    const auto empty_host = parse("sc:///path");
    const auto file = parse("file:///x");
    ASSERT_TRUE(no_host && empty_host && file);
    EXPECT_EQ(no_host->host, std::nullopt);
    EXPECT_EQ(empty_host->host, std::string());
    EXPECT_EQ(file->host, std::string());
    EXPECT_EQ(no_host->href(), "sc:/path");
    EXPECT_EQ(empty_host->href(), "sc:///path");
}

TEST(Parser, ReparsingAHostlessPathWithAnEmptyFirstSegmentKeepsIt) {
    const auto url = parse("sc:/.//p");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->path, "//p");
    EXPECT_EQ(url->host, std::nullopt);
    EXPECT_EQ(url->href(), "sc:/.//p");
    EXPECT_EQ(parse(url->href()), url);
}

TEST(TestDataReader, LoneSurrogateEscapesBecomeReplacementCharacters) {
    struct Case {
        const char* json;
        const char* expected;
    };
    const Case cases[] = {
        {R"(["\ud900"])", R"(["\ufffd"])"},
        {R"(["a\uDC00b"])", R"(["a\ufffdb"])"},
        {R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])"},        // a pair is kept
        {R"(["\ud83d\ud83d\ude00"])", R"(["\ufffd\ud83d\ude00"])"},
        {R"(["\\ud900"])", R"(["\\ud900"])"},                  // an escaped backslash, not an escape
        {R"(["\u0041\n"])", R"(["\u0041\n"])"},
        {R"({"\ud900": 1})", R"({"\ufffd": 1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const std::string replaced = testing::replace_lone_surrogate_escapes(c.json);
        EXPECT_EQ(replaced, c.expected);
        EXPECT_TRUE(nlohmann::json::accept(replaced));
    }
}

}  // namespace
}  // namespace lumacrest::url
