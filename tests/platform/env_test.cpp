#include "platform/env.hpp"

#include <gtest/gtest.h>

#include "platform/args.hpp"
#include "platform/fatal.hpp"
#include "platform/module.hpp"
#include "platform/result.hpp"
#include "platform/utf8.hpp"

namespace lumacrest::platform {
namespace {

TEST(Env, GetOnlyReturnsValidUnicodeButIsSetSeesEverything) {
    env_set("LUMACREST_TEST_OK", "d\xC3\xA9j\xC3\xA0");
    env_set("LUMACREST_TEST_RAW", "bad\xFF");
    env_set("LUMACREST_TEST_EMPTY", "");
    EXPECT_EQ(env_get("LUMACREST_TEST_OK"), "d\xC3\xA9j\xC3\xA0");
    EXPECT_EQ(env_get("LUMACREST_TEST_RAW"), std::nullopt);
    EXPECT_TRUE(env_is_set("LUMACREST_TEST_RAW"));
    EXPECT_EQ(env_get("LUMACREST_TEST_EMPTY"), "");
    EXPECT_TRUE(env_is_set("LUMACREST_TEST_EMPTY"));
    EXPECT_FALSE(env_is_set("lumacrest_test_ok"));  // names are case-sensitive here

    const Environment block = current_environment();
    EXPECT_EQ(environment_get(block, "LUMACREST_TEST_RAW"), "bad\xFF");
    EXPECT_EQ(environment_get(block, "LUMACREST_TEST_EMPTY"), "");

    env_unset("LUMACREST_TEST_OK");
    EXPECT_FALSE(env_is_set("LUMACREST_TEST_OK"));
    env_set("", "ignored");        // refused by the C library, changes nothing
    env_set("A=B", "ignored");
    EXPECT_FALSE(env_is_set("A"));
}

TEST(Env, BlockEditsReplaceAndRemoveEveryCopy) {
    Environment block{{{"PATH", "/bin"}, {"X", "1"}, {"X", "2"}, {"x", "lower"}}};
    environment_set(block, "X", "3");
    EXPECT_EQ(environment_get(block, "X"), "3");
    EXPECT_EQ(std::count_if(block.entries.begin(), block.entries.end(), [](auto& e) { return e.first == "X"; }), 1);
    environment_remove(block, "x");
    EXPECT_EQ(environment_get(block, "x"), std::nullopt);
    EXPECT_EQ(environment_get(block, "X"), "3");
    EXPECT_EQ(environment_get(block, "PATH"), "/bin");
}

TEST(Args, KeepArgumentsAndReplaceInvalidUtf8) {
    char a0[] = "/opt/app/lumacrest.exe";
    char a1[] = "--print-config";
    char a2[] = "out\xFF.json";
    char* argv[] = {a0, a1, a2, nullptr};
    EXPECT_EQ(process_arguments(3, argv),
              (std::vector<std::string>{"/opt/app/lumacrest.exe", "--print-config", "out\xEF\xBF\xBD.json"}));
}

TEST(Utf8, ReplacesEachMaximalIllFormedSubpart) {
    struct Case {
        std::string_view input;
        std::string_view output;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},              // U+1F600
        {"a\x80" "b", "a\xEF\xBF\xBD" "b"},                    // lone continuation byte
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},                  // truncated sequence, one replacement
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                      // truncated at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.input)));
        EXPECT_EQ(to_valid_utf8(c.input), c.output);
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.output);
    }
}

TEST(Errors, CarryTheCodeAndTheSystemText) {
    const Error error = error_from_code(ENOENT);
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_EQ(error.message, "No such file or directory");
    errno = EACCES;
    EXPECT_EQ(last_error().code, EACCES);
}

TEST(FatalDeathTest, WritesTheMessageAndExitsWithTheFatalCode) {
    EXPECT_EXIT(fatal("invalid JSON in bundled config 'x': y"), ::testing::ExitedWithCode(fatal_exit_code),
                "^invalid JSON in bundled config 'x': y\n$");
}

using CosFunction = double (*)(double);

TEST(Modules, LoadsAModuleAndFindsItsSymbols) {
    auto module = open_module("libm.so.6");
    ASSERT_TRUE(module) << module.error().message;
    auto cos = find_symbol(*module, "cos");
    ASSERT_TRUE(cos) << cos.error().message;
    EXPECT_EQ(reinterpret_cast<CosFunction>(*cos)(0.0), 1.0);

    const auto missing_symbol = find_symbol(*module, "lumacrest_no_such_symbol");
    ASSERT_FALSE(missing_symbol);
    EXPECT_NE(missing_symbol.error().message.find("lumacrest_no_such_symbol"), std::string::npos);

    Module moved = std::move(*module);
    EXPECT_FALSE(module->is_open());
    EXPECT_TRUE(moved.is_open());

    const auto missing_file = open_module("/nonexistent/libgui-backend.so");
    ASSERT_FALSE(missing_file);
    EXPECT_NE(missing_file.error().message.find("/nonexistent/libgui-backend.so"), std::string::npos);
    EXPECT_FALSE(find_symbol(Module(), "cos"));
}

}  // namespace
}  // namespace lumacrest::platform
