/*
 * Checks the test-only fault injection that makes chosen file operations fail on purpose. When
 * LUMACREST_TEST_HOOKS is on, rules come either from text given to parse_fault_rules or from
 * add_fault_rule. injected_failure consults a shared rule list on every call, so a test clears
 * that list both before and after it uses it. When the hooks are off, the feature reports itself
 * as absent and injects nothing.
 */
#include "platform/fault_injection.hpp"

#include <gtest/gtest.h>

namespace lumacrest::platform {
namespace {

#if LUMACREST_TEST_HOOKS

TEST(FaultInjection, RulesFromTheVariableKeepTheirFieldsAndMalformedOnesAreLeftOut) {
    // Rules are separated by ';' and their fields by ':' in the order site, error, skip, count,
    // path part. "bad" and the copy rule are both dropped. The flush rule's path part keeps the
    // rest of the text, colons included.
    const auto rules = parse_fault_rules("rename:28:1:2:apply/helper.json;bad;copy:x:0:0:;flush:5:0:0:C:\\a:b");
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].site, "rename");
    EXPECT_EQ(rules[0].error, 28);
    EXPECT_EQ(rules[0].skip, 1u);
    EXPECT_EQ(rules[0].count, 2u);
    EXPECT_EQ(rules[0].path_part, "apply/helper.json");
    EXPECT_EQ(rules[1].site, "flush");
    EXPECT_EQ(rules[1].path_part, "C:\\a:b");
}

TEST(FaultInjection, ARuleSkipsThenFailsItsCountOfMatchingCallsOnly) {
    clear_fault_rules();
    // The rule lets one matching call through, then fails the next two. A call matches only if its
    // site is rename and its path contains "helper".
    add_fault_rule({.site = "rename", .error = 28, .skip = 1, .count = 2, .path_part = "helper"});
    const Path journal = path_from_utf8("u/apply/helper.json");
    // A different path or a different site does not match and does not use up the skip. That is
    // why the third call is the skipped one.
    EXPECT_FALSE(injected_failure("rename", path_from_utf8("u/apply/outcome.json")));
    EXPECT_FALSE(injected_failure("copy", journal));
    EXPECT_FALSE(injected_failure("rename", journal));  // skipped
    auto first = injected_failure("rename", journal);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->code, 28);
    EXPECT_TRUE(injected_failure("rename", journal));
    EXPECT_FALSE(injected_failure("rename", journal));  // its count is spent
    // Clearing again stops the spent rule from reaching other tests in the same process.
    clear_fault_rules();
}

#else

TEST(FaultInjection, IsNotBuiltIntoThisBuild) {
    EXPECT_FALSE(fault_injection_built);
    EXPECT_FALSE(injected_failure("rename", path_from_utf8("helper.json")));
}

#endif

}  // namespace
}  // namespace lumacrest::platform
