/*
 * Checks read_page_message. It yields the command and its arguments, and it turns missing
 * arguments into an empty object. It refuses text that is past the depth or size bounds, or that
 * is not an object with a text command.
 */
#include "webview/page_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumacrest::webview {
namespace {

// Writes depth openers and then depth closers, so nested(3) is "[[[]]]"; open and close may be
// longer tokens, such as an object key and its closing brace.
std::string nested(int depth, std::string_view open = "[", std::string_view close = "]") {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

std::string with_args(const std::string& args) { return R"({"cmd":"get_config","args":)" + args + "}"; }

TEST(PageMessage, ReadsTheCommandAndItsArguments) {
    Result<PageMessage> read = read_page_message(R"({"cmd":"window|is_fullscreen","args":{"label":"main"}})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->command, "window|is_fullscreen");
    EXPECT_EQ(read->arguments, nlohmann::json({{"label", "main"}}));

    read = read_page_message(R"({"cmd":"get_config"})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->arguments, nlohmann::json::object());
}

TEST(PageMessage, RefusesWhatIsPastTheBoundsOrMalformed) {
    // The top object is one level: arguments may open page_message_max_depth - 1 more.
    const std::string deepest_allowed = with_args(nested(page_message_max_depth - 1));
    // Sized so the string argument fills the limit exactly: with_args of two quotes plus this
    // padding is page_message_max_bytes long, and one more byte goes over.
    const std::string padding(page_message_max_bytes - with_args(R"("")").size(), 'x');
    struct Case {
        std::string name;
        std::string text;
        std::string error;  // empty: read
    };
    // Brackets inside strings, even after an escaped quote, must not count toward depth, and
    // anything after the object, even past a NUL, must still be refused. The expected messages
    // spell out 64 and 1048576, so they follow the current values of page_message_max_depth and
    // page_message_max_bytes.
    const std::vector<Case> cases{
        {"depth at the bound", deepest_allowed, ""},
        {"one level more", with_args(nested(page_message_max_depth)), "nests deeper than 64 levels"},
        {"300,000 levels", with_args(nested(300'000)), "nests deeper than 64 levels"},
        {"objects count as levels", with_args(nested(page_message_max_depth, R"({"a":)", "}")), "nests deeper"},
        {"brackets inside strings do not nest", with_args("\"" + std::string(1000, '[') + "\""), ""},
        {"an escaped quote keeps the string open",
         with_args(R"(["\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["])"), ""},
        {"size at the bound", with_args("\"" + padding + "\""), ""},
        {"one byte more", with_args("\"" + padding + "x\""), "larger than 1048576 bytes"},
        {"unbalanced closers", with_args("]]]]"), "malformed page command"},
        {"not JSON", "not json", "malformed page command"},
        {"not an object", "[\"get_config\"]", "malformed page command"},
        {"command not a text", R"({"cmd":5})", "malformed page command"},
        {"no command", R"({"args":{}})", "malformed page command"},
        {"empty", "", "malformed page command"},
        {"a NUL after the value", std::string(R"({"cmd":"get_config"})") + '\0' + "x", "malformed page command"},
    };
    // An empty expected error means the read must succeed; otherwise the message only has to
    // contain the expected text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<PageMessage> read = read_page_message(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(read) << read.error();
        } else {
            ASSERT_FALSE(read);
            EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
        }
    }
}

}  // namespace
}  // namespace lumacrest::webview
