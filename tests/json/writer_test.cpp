/*
 * Checks the two JSON writers against exact output: write_pretty gives sorted keys, two-space
 * indents and only the escapes JSON requires, and write_compact keeps an ordered_json's insertion
 * order with no blanks.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

namespace lumacrest::json {
namespace {

TEST(WritePretty, SortsKeysIndentsAndEscapesOnlyWhatJsonNeeds) {
    nlohmann::json value;
    value["zeta"] = 1;
    value["alpha"] = "a/b \"q\" \\ \b\f\n\r\t\x01\x1f \xC3\xA7\xE2\x82\xAC";
    value["nested"] = {{"b", true}, {"a", nullptr}};
    value["list"] = {1, 2};
    value["empty"] = nlohmann::json::object();
    EXPECT_EQ(write_pretty(value),
              "{\n"
              "  \"alpha\": \"a/b \\\"q\\\" \\\\ \\b\\f\\n\\r\\t\\u0001\\u001f \xC3\xA7\xE2\x82\xAC\",\n"
              "  \"empty\": {},\n"
              "  \"list\": [\n"
              "    1,\n"
              "    2\n"
              "  ],\n"
              "  \"nested\": {\n"
              "    \"a\": null,\n"
              "    \"b\": true\n"
              "  },\n"
              "  \"zeta\": 1\n"
              "}");
}

TEST(WritePretty, ReplacesInvalidUtf8InsteadOfThrowing) {
    // 0xFF cannot occur in UTF-8, so the writer puts the three-byte replacement character in its
    // place. The literal is split so that b is not read into the hex escape.
    EXPECT_EQ(write_pretty(nlohmann::json{{"k", "a\xFF" "b"}}), "{\n  \"k\": \"a\xEF\xBF\xBD" "b\"\n}");
}

TEST(WriteCompact, KeepsInsertionOrderWithoutBlanks) {
    nlohmann::ordered_json value;
    value["event"] = "fullscreen";
    value["action"] = "toggle";
    value["n"] = {1, nullptr};
    EXPECT_EQ(write_compact(value), R"({"event":"fullscreen","action":"toggle","n":[1,null]})");
}

}  // namespace
}  // namespace lumacrest::json
