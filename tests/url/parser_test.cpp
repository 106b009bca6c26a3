// Parser behaviour the shared data files do not pin down.

#include "test_data.hpp"
#include "url/host.hpp"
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
