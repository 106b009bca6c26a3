/*
 * Tests the bundled application config: parse_app_config turns JSON text into AppConfig,
 * load_app_config_from resolves, reads and parses the file with messages that name it, and
 * normalize_update_url with is_loopback_host decides which configured update address is used. The
 * parser takes either an object with environment, cloudUrl and healthPath required, or a
 * positional array of three to five elements. The BundledConfig fixture gives each file test its
 * own temporary folder, created in SetUp and removed in TearDown.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "main/app_commands.hpp"
#include "main/config.hpp"
#include "platform/fs.hpp"

namespace lumacrest::shell {
namespace {

TEST(AppConfigFile, AcceptedForms) {
    struct Case {
        std::string name;
        std::string text;
        AppConfig expected;
    };
    // A missing version becomes empty text and a missing updateUrl becomes nullopt.
    const AppConfig minimal{"staging", "https://c.example", "/health", std::nullopt, ""};
    // Key order is free. Unknown keys are skipped even when repeated, nested or holding numbers
    // beyond double range, and keys match with case, so Environment is just an extra key. A null
    // updateUrl means none while empty text is kept. Arrays fill the fields in order, with null in
    // fourth place meaning no update address.
    const std::vector<Case> cases{
        {"required keys only", R"({"environment":"staging","cloudUrl":"https://c.example","healthPath":"/health"})",
         minimal},
        {"all keys", R"({"version":"9.9.9","updateUrl":"https://u.example","healthPath":"/h","cloudUrl":"c","environment":"e"})",
         {"e", "c", "/h", "https://u.example", "9.9.9"}},
        {"null update address", R"({"environment":"e","cloudUrl":"c","healthPath":"h","updateUrl":null})",
         {"e", "c", "h", std::nullopt, ""}},
        {"empty update address", R"({"environment":"e","cloudUrl":"c","healthPath":"h","updateUrl":""})",
         {"e", "c", "h", "", ""}},
        {"extra keys skipped",
         R"({"environment":"staging","x":1,"cloudUrl":"https://c.example","nested":{"a":[1,{"b":null}]},)"
         R"("healthPath":"/health","x":"again","Environment":"other"})",
         minimal},
        {"extra keys beyond the double range",
         R"({"environment":"staging","cloudUrl":"https://c.example","healthPath":"/health","limit":1e400,"id":)" +
             std::string(400, '1') + "}",
         minimal},
        {"whitespace around the value", " \r\n\t{\"environment\":\"staging\",\"cloudUrl\":\"https://c.example\","
                                        "\"healthPath\":\"/health\"}\n ",
         minimal},
        {"array of three", R"(["staging","https://c.example","/health"])", minimal},
        {"array of four with null", R"(["staging","https://c.example","/health",null])", minimal},
        {"array of five", R"(["e","c","h","u","v"])", {"e", "c", "h", "u", "v"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_app_config(c.text);
        // Prints the parser's message when an accepted form is refused.
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(AppConfigFile, RejectedFormsSayWhy) {
    struct Case {
        std::string name;
        std::string text;
        std::string error_mentions;
    };
    // Missing keys are checked in field order, so the first absent one is named. A repeated known
    // key fails although repeated unknown keys pass, and version rejects null although updateUrl
    // accepts it. A byte-order mark or anything after the value is an error; the NUL case builds a
    // std::string so the text runs on past the zero byte.
    const std::vector<Case> cases{
        {"missing healthPath", R"({"environment":"e","cloudUrl":"c"})", "healthPath"},
        {"first missing key is named", R"({"environment":"e"})", "cloudUrl"},
        {"nothing at all is named from the start", R"({})", "environment"},
        {"duplicate key", R"({"environment":"e","environment":"e","cloudUrl":"c","healthPath":"h"})", "environment"},
        {"null version", R"({"environment":"e","cloudUrl":"c","healthPath":"h","version":null})", "line 1"},
        {"number for a text", R"({"environment":1,"cloudUrl":"c","healthPath":"h"})", "line 1"},
        {"array of two", R"(["e","c"])", "struct AppConfig with 5 elements"},
        {"array of six", R"(["e","c","h","u","v","w"])", "line 1"},
        {"not an object", R"("text")", "struct AppConfig"},
        {"empty text", "", "line 1"},
        {"only blanks", "  \n ", "line"},
        {"byte-order mark", "\xEF\xBB\xBF{\"environment\":\"e\",\"cloudUrl\":\"c\",\"healthPath\":\"h\"}", "line 1"},
        {"trailing content", R"({"environment":"e","cloudUrl":"c","healthPath":"h"} x)", "line 1"},
        {"NUL and content after the value",
         std::string(R"({"environment":"e","cloudUrl":"c","healthPath":"h"})") + '\0' + "garbage", "trailing characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_app_config(c.text);
        ASSERT_FALSE(parsed);
        // Only a substring of the message is required.
        EXPECT_NE(parsed.error().message.find(c.error_mentions), std::string::npos) << parsed.error().message;
    }
}

// Runs each file test in a folder named from the process id and a static atomic counter, so
// parallel test processes and successive tests do not share files.
class BundledConfig : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        folder_ = platform::temp_directory() / ("lumacrest-config-test-" + std::to_string(platform::current_process_id()) +
                                                "-" + std::to_string(counter++));
        // A failing assert in SetUp stops the test before any file is written.
        ASSERT_TRUE(platform::create_directories(folder_));
    }
    // The removal result is discarded, so a failed cleanup does not fail the test.
    void TearDown() override { (void)platform::remove_tree(folder_); }

    platform::Path write(std::string_view bytes) {
        // The name never changes, so a second write in one test replaces the first file.
        platform::Path file = folder_ / "env.production.json";
        EXPECT_TRUE(platform::write_file(file, bytes));
        return file;
    }

    platform::Path folder_;
};

// The loader replaces the file's version with 1.4.3, and the get_config reply carries that value
// with updateUrl as null.
TEST_F(BundledConfig, LoadsAndReplacesTheVersion) {
    auto file = write(R"({"environment":"e","cloudUrl":"c","healthPath":"h","version":"9.9.9"})");
    auto config = load_app_config_from(file);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->version, "1.4.3");
    EXPECT_EQ(get_config_reply(*config),
              R"({"environment":"e","cloudUrl":"c","healthPath":"h","updateUrl":null,"version":"1.4.3"})");
}

TEST_F(BundledConfig, FailuresCarryTheirMessages) {
    const std::string path = platform::display_text(folder_ / "env.production.json");

    // The loader takes an expected path, so a failed resource lookup is reported with the relative
    // bundled name followed by the lookup's own message.
    auto unresolved = load_app_config_from(std::unexpected(std::string("no resource folder")));
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error(), "could not resolve bundled config 'config/env.production.json': no resource folder");

    // The read error's own text follows the prefix, so only the prefix is checked.
    auto missing = load_app_config_from(folder_ / "env.production.json");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("could not read bundled config '" + path + "': ")) << missing.error();

    // Invalid UTF-8 is reported as a read failure, before any JSON parsing.
    auto not_utf8 = load_app_config_from(write("{\"environment\":\"\xFF\",\"cloudUrl\":\"c\",\"healthPath\":\"h\"}"));
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error(), "could not read bundled config '" + path + "': stream did not contain valid UTF-8");

    // Parse failures get their own prefix and keep the parser's message naming the missing key.
    auto invalid = load_app_config_from(write(R"({"environment":"e","cloudUrl":"c"})"));
    ASSERT_FALSE(invalid);
    EXPECT_TRUE(invalid.error().starts_with("invalid JSON in bundled config '" + path + "': ")) << invalid.error();
    EXPECT_NE(invalid.error().find("healthPath"), std::string::npos);
}

TEST(UpdateAddress, OnlySecureNonLoopbackAddressesAreUsed) {
    struct Case {
        std::optional<std::string> configured;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"https://updates.example", "https://updates.example"},
        {" \t https://updates.example// \n", "https://updates.example"},
        {"\xC2\xA0\xE3\x80\x80https://updates.example/\xE2\x80\xA8\xC2\x85", "https://updates.example"},
        {"https://updates.example/feed/stable/", "https://updates.example/feed/stable"},
        {"https://updates.example/feed?x=/", "https://updates.example/feed?x="},
        {"HTTPS://Updates.Example/", "HTTPS://Updates.Example"},
        {"https://updates.example:8443///", "https://updates.example:8443"},
        {"http://updates.example", std::nullopt},
        {"ftp://updates.example", std::nullopt},
        {"https://user@updates.example", std::nullopt},
        {"https://:secret@updates.example", std::nullopt},
        {"https://localhost/feed", std::nullopt},
        {"https://LOCALHOST:8443", std::nullopt},
        {"https://127.0.0.1:8443", std::nullopt},
        {"https://127.1/", std::nullopt},
        {"https://[::1]:8443", std::nullopt},
        {"https://localhost./feed", "https://localhost./feed"},
        {"https://127.0.0.2", "https://127.0.0.2"},
        {"not a url", std::nullopt},
        {"https://", std::nullopt},
        {"\xE2\x80\x8Bhttps://updates.example", std::nullopt},  // U+200B is no white space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured.value_or("<none>"));
        EXPECT_EQ(normalize_update_url(c.configured), c.expected);
    }
}

// Matching is on exact text: no case folding, no trailing dot and no shorthand, and both bracketed
// and bare ::1 count. Nullopt and empty text are not loopback.
TEST(UpdateAddress, LoopbackHostsAreExactTexts) {
    struct Case {
        std::optional<std::string_view> host;
        bool loopback;
    };
    const std::vector<Case> cases{
        {"localhost", true}, {"127.0.0.1", true},  {"::1", true},        {"[::1]", true},
        {std::nullopt, false}, {"", false},        {"LOCALHOST", false}, {"localhost.", false},
        {"127.0.0.2", false}, {"[::2]", false},    {"127.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host.value_or("<none>")));
        EXPECT_EQ(is_loopback_host(c.host), c.loopback);
    }
}

}  // namespace
}  // namespace lumacrest::shell
