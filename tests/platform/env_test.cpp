/*
 * Checks the environment, argument, error, fatal-exit and module-loading helpers through their
 * public calls. The environment tests write real variables into this test process with env_set and
 * then read them back through env_get, env_is_set and a snapshot from current_environment, so each
 * set has to come before the reads that depend on it. The block tests edit an Environment value in
 * memory and leave the process untouched. The module tests load the system math library by its
 * soname and call cos through the symbol they find.
 */
#include "platform/env.hpp"

#include <gtest/gtest.h>

#include "platform/args.hpp"
#include "platform/fatal.hpp"
#include "platform/module.hpp"
#include "platform/result.hpp"

namespace lumacrest::platform {
namespace {

TEST(Env, GetOnlyReturnsValidUnicodeButIsSetSeesEverything) {
    // The OK value is well-formed multibyte UTF-8. The RAW value ends in the byte 0xFF, which
    // never occurs in UTF-8.
    env_set("LUMACREST_TEST_OK", "d\xC3\xA9j\xC3\xA0");
    env_set("LUMACREST_TEST_RAW", "bad\xFF");
    env_set("LUMACREST_TEST_EMPTY", "");
    EXPECT_EQ(env_get("LUMACREST_TEST_OK"), "d\xC3\xA9j\xC3\xA0");
    // env_get returns nullopt for a value that is not valid UTF-8, but env_is_set still reports
    // the variable. A caller that must tell "unset" apart from "unreadable" has to ask env_is_set.
    EXPECT_EQ(env_get("LUMACREST_TEST_RAW"), std::nullopt);
    EXPECT_TRUE(env_is_set("LUMACREST_TEST_RAW"));
    // An empty value counts as set and comes back as an empty string, distinct from nullopt.
    EXPECT_EQ(env_get("LUMACREST_TEST_EMPTY"), "");
    EXPECT_TRUE(env_is_set("LUMACREST_TEST_EMPTY"));
    EXPECT_FALSE(env_is_set("lumacrest_test_ok"));  // names are case-sensitive here

    const Environment block = current_environment();
    // A snapshot keeps the raw bytes, so environment_get on the block returns the invalid value
    // unchanged, unlike env_get.
    EXPECT_EQ(environment_get(block, "LUMACREST_TEST_RAW"), "bad\xFF");
    EXPECT_EQ(environment_get(block, "LUMACREST_TEST_EMPTY"), "");

    env_unset("LUMACREST_TEST_OK");
    EXPECT_FALSE(env_is_set("LUMACREST_TEST_OK"));
    env_set("", "ignored");        // refused by the C library, changes nothing
    // A name containing '=' is refused as well; no variable named "A" appears as a result.
    env_set("A=B", "ignored");
    EXPECT_FALSE(env_is_set("A"));
}

TEST(Env, BlockEditsReplaceAndRemoveEveryCopy) {
    // The block has two entries named "X" and one named "x". Edits must act on every exact-case
    // match and leave the other case alone.
    Environment block{{{"PATH", "/bin"}, {"X", "1"}, {"X", "2"}, {"x", "lower"}}};
    // Both "X" copies collapse into a single entry holding "3", as the count just below confirms.
    environment_set(block, "X", "3");
    EXPECT_EQ(environment_get(block, "X"), "3");
    EXPECT_EQ(std::count_if(block.entries.begin(), block.entries.end(), [](auto& e) { return e.first == "X"; }), 1);
    // Removal is case-sensitive: only "x" goes, while "X" and PATH remain.
    environment_remove(block, "x");
    EXPECT_EQ(environment_get(block, "x"), std::nullopt);
    EXPECT_EQ(environment_get(block, "X"), "3");
    EXPECT_EQ(environment_get(block, "PATH"), "/bin");
}

TEST(Args, KeepArgumentsAndReplaceInvalidUtf8) {
    char a0[] = "/opt/app/lumacrest.exe";
    char a1[] = "--print-config";
    // The 0xFF byte cannot be decoded. process_arguments swaps it for the three bytes of the
    // replacement character and keeps every other byte.
    char a2[] = "out\xFF.json";
    // This mirrors main's argv layout, including the null pointer after the last argument.
    char* argv[] = {a0, a1, a2, nullptr};
    EXPECT_EQ(process_arguments(3, argv),
              (std::vector<std::string>{"/opt/app/lumacrest.exe", "--print-config", "out\xEF\xBF\xBD.json"}));
}

TEST(Errors, CarryTheCodeAndTheSystemText) {
    // The message is the C library's text for the code.
    const Error error = error_from_code(ENOENT);
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_EQ(error.message, "No such file or directory");
    // last_error reads errno at the moment of the call, so setting errno just before it is enough.
    errno = EACCES;
    EXPECT_EQ(last_error().code, EACCES);
}

TEST(FatalDeathTest, WritesTheMessageAndExitsWithTheFatalCode) {
    // EXPECT_EXIT runs fatal in a child process. The anchored pattern requires stderr to hold
    // exactly the message plus one newline, and the exit status to equal fatal_exit_code.
    EXPECT_EXIT(fatal("invalid JSON in bundled config 'x': y"), ::testing::ExitedWithCode(fatal_exit_code),
                "^invalid JSON in bundled config 'x': y\n$");
}

using CosFunction = double (*)(double);

TEST(Modules, LoadsAModuleAndFindsItsSymbols) {
    // The math library is loaded by soname, so the dynamic loader's normal search finds it.
    auto module = open_module("libm.so.6");
    ASSERT_TRUE(module) << module.error().message;
    auto cos = find_symbol(*module, "cos");
    ASSERT_TRUE(cos) << cos.error().message;
    // cos(0.0) is exactly 1.0, so exact floating equality is sound here.
    EXPECT_EQ(reinterpret_cast<CosFunction>(*cos)(0.0), 1.0);

    const auto missing_symbol = find_symbol(*module, "lumacrest_no_such_symbol");
    ASSERT_FALSE(missing_symbol);
    // A failed lookup's message names the symbol that was asked for.
    EXPECT_NE(missing_symbol.error().message.find("lumacrest_no_such_symbol"), std::string::npos);

    // Moving a Module leaves the source closed, so exactly one object owns the handle afterwards.
    Module moved = std::move(*module);
    EXPECT_FALSE(module->is_open());
    EXPECT_TRUE(moved.is_open());

    const auto missing_file = open_module("/nonexistent/libgui-backend.so");
    ASSERT_FALSE(missing_file);
    EXPECT_NE(missing_file.error().message.find("/nonexistent/libgui-backend.so"), std::string::npos);
    // A default-constructed Module is not open, and find_symbol on it returns an error.
    EXPECT_FALSE(find_symbol(Module(), "cos"));
}

}  // namespace
}  // namespace lumacrest::platform
