// The URL forms the shell's security decisions hinge on: which host and port a
// navigation filter, the update address check and the cloud origin see.

#include "url/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumacrest::url {
namespace {

struct PolicyCase {
    const char* input;
    std::optional<std::string> host;  // nullopt: the input must not parse
    std::optional<std::uint16_t> port;
    const char* href;
};

TEST(PolicyHosts, ParseToTheFormsTheFiltersCompare) {
    const PolicyCase cases[] = {
        // Loopback spellings: IPv4 short and hex forms collapse to dotted decimal.
        {"http://127.1:4000/__session", "127.0.0.1", 4000, "http://127.0.0.1:4000/__session"},
        {"http://0x7f.1/", "127.0.0.1", std::nullopt, "http://127.0.0.1/"},
        {"http://0177.0.0.1/", "127.0.0.1", std::nullopt, "http://127.0.0.1/"},
        {"http://2130706433/", "127.0.0.1", std::nullopt, "http://127.0.0.1/"},
        {"http://127.0.0.2/", "127.0.0.2", std::nullopt, "http://127.0.0.2/"},
        {"https://LOCALHOST/x", "localhost", std::nullopt, "https://localhost/x"},
        {"https://localhost./", "localhost.", std::nullopt, "https://localhost./"},
        {"https://[::1]/", "[::1]", std::nullopt, "https://[::1]/"},
        {"https://[0:0:0:0:0:0:0:1]:8443/", "[::1]", 8443, "https://[::1]:8443/"},
        {"https://[::ffff:127.0.0.1]/", "[::ffff:7f00:1]", std::nullopt, "https://[::ffff:7f00:1]/"},
        // Default ports are dropped, other ports kept.
        {"http://127.0.0.1:80/", "127.0.0.1", std::nullopt, "http://127.0.0.1/"},
        {"https://cloud.example:443/", "cloud.example", std::nullopt, "https://cloud.example/"},
        {"https://cloud.example:80/", "cloud.example", 80, "https://cloud.example:80/"},
        {"http://cloud.example:443/", "cloud.example", 443, "http://cloud.example:443/"},
        {"https://cloud.example:0443/", "cloud.example", std::nullopt, "https://cloud.example/"},
        // Credentials stay visible to the checks that refuse them.
        {"https://user@updates.example/", "updates.example", std::nullopt, "https://user@updates.example/"},
        {"https://:secret@updates.example/", "updates.example", std::nullopt, "https://:secret@updates.example/"},
        {"https://evil.example@127.0.0.1:4000/", "127.0.0.1", 4000, "https://evil.example@127.0.0.1:4000/"},
        // Upper-case schemes and hosts are lower-cased.
        {"HTTPS://Cloud.Example/Path", "cloud.example", std::nullopt, "https://cloud.example/Path"},
        {"HtTp://127.0.0.1:4000", "127.0.0.1", 4000, "http://127.0.0.1:4000/"},
        // Blanks around the text are trimmed; inside a host they are refused.
        {"  https://cloud.example/ \n", "cloud.example", std::nullopt, "https://cloud.example/"},
        {"https://cloud .example/", std::nullopt, std::nullopt, ""},
        // Forms that must not parse at all.
        {"https://127.0.0.256/", std::nullopt, std::nullopt, ""},
        {"https://1.2.3.4.5/", std::nullopt, std::nullopt, ""},
        {"https://cloud.example:65536/", std::nullopt, std::nullopt, ""},
        {"https://[::1/", std::nullopt, std::nullopt, ""},
        {"https:///path", "path", std::nullopt, "https://path/"},  // extra slashes are skipped
        {"https://user@/", std::nullopt, std::nullopt, ""},
        {"", std::nullopt, std::nullopt, ""},
    };
    for (const PolicyCase& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = parse(c.input);
        if (!c.host) {
            EXPECT_FALSE(url.has_value()) << url->href();
            continue;
        }
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->href(), c.href);
    }
}

TEST(PolicyHosts, CredentialsAreSplitAtTheFirstColonOfTheLastAt) {
    const auto url = parse("https://a@b:c:d@cloud.example/");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->username, "a%40b");
    EXPECT_EQ(url->password, "c%3Ad");
    EXPECT_EQ(url->host, "cloud.example");
}

TEST(PolicyHosts, OriginsCompareSchemeHostAndEffectivePort) {
    const auto https = parse("https://cloud.example/app");
    const auto https_default = parse("https://cloud.example:443/other?x");
    const auto http = parse("http://cloud.example/app");
    ASSERT_TRUE(https && https_default && http);
    EXPECT_EQ(https->origin(), "https://cloud.example");
    EXPECT_EQ(https->origin(), https_default->origin());
    EXPECT_NE(https->origin(), http->origin());
    EXPECT_EQ(parse("file:///C:/x")->origin(), "null");
    EXPECT_EQ(parse("blob:https://cloud.example:8443/id")->origin(), "https://cloud.example:8443");
}

}  // namespace
}  // namespace lumacrest::url
