/*
 * Tests `read_record`, which parses JSON text into plain structs described by `record_spec`
 * overloads and returns either the struct or an error whose message ends with a line and column.
 * Each struct tries a different mix of `required`, `optional` and `defaulted` members, and each
 * test reads it in two forms. In object form, keys come in any order and unknown keys are skipped.
 * In array form, values are matched to members by the order given in `record_spec`. The tests pin
 * down which inputs are accepted, the exact error text and position for rejected ones, and how
 * numbers, strings, NUL bytes and deep nesting are handled.
 */
#include "json/record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumacrest::json {
namespace {

// Small records shaped like the ones the program reads: required, optional and
// defaulted members of every supported type.
struct Config {
    std::string environment;
    std::string cloudUrl;
    std::string healthPath;
    // As a `std::optional`, this member takes JSON null and stays empty. `version` below is a
    // plain string, so null for it is rejected even though it is also defaulted.
    std::optional<std::string> updateUrl;
    // This initial value survives whenever the key is absent or the array stops before this
    // position. The tests check for "unset" to prove nothing overwrote it.
    std::string version = "unset";
};
// Found by overload on `std::type_identity<Config>`. The name "AppConfig" appears in type and
// length errors, and the order of the members here sets the array positions.
constexpr auto record_spec(std::type_identity<Config>) {
    return record<Config>("AppConfig", required("environment", &Config::environment),
                          required("cloudUrl", &Config::cloudUrl), required("healthPath", &Config::healthPath),
                          defaulted("updateUrl", &Config::updateUrl), defaulted("version", &Config::version));
}

struct Ready {
    std::string event;
    // The width is 16 bits, so 65535 reads and 70000 fails with "expected u16".
    std::optional<std::uint16_t> port;
    std::optional<std::string> token;
};
// `optional` members may be missing or null in an object. In an array, though, they still need
// their position: `["ready",80]` is rejected for length.
constexpr auto record_spec(std::type_identity<Ready>) {
    return record<Ready>("ReadyLine", required("event", &Ready::event), optional("port", &Ready::port),
                         optional("token", &Ready::token));
}

struct Numbers {
    std::uint32_t schema = 0;
    std::int64_t sequence = 0;
    std::uint64_t size = 0;
};
// The three widths let the tests probe each numeric limit: u32, i64 and u64.
constexpr auto record_spec(std::type_identity<Numbers>) {
    return record<Numbers>("Numbers", required("schema", &Numbers::schema), required("sequence", &Numbers::sequence),
                           required("size", &Numbers::size));
}

struct Verdict {
    std::string request_id;
    std::optional<bool> rollback_safe;
    // The initial value 7 is kept when `updated_unix` is absent. The tests expect 7 back from both
    // `{"rollback_safe":true}` and `[]`.
    std::uint64_t updated_unix = 7;
};
constexpr auto record_spec(std::type_identity<Verdict>) {
    // All three members are `defaulted`, so `{}` and `[]` both read successfully.
    return record<Verdict>("Outcome", defaulted("request_id", &Verdict::request_id),
                           defaulted("rollback_safe", &Verdict::rollback_safe),
                           defaulted("updated_unix", &Verdict::updated_unix));
}

// The error text of reading `text` as R, or "ok".
template <class R>
std::string outcome(std::string_view text) {
    auto result = read_record<R>(text);
    // Turns a result into one string so that a table can compare it against the exact error
    // message.
    return result ? "ok" : result.error().message;
}

TEST(ReadRecord, ReadsObjectForm) {
    // Leading whitespace, a trailing newline, an unknown key given twice with a nested value, and
    // null for the optional `updateUrl` are all accepted here.
    auto config = read_record<Config>(
        " \t\r\n{\"environment\":\"staging\",\"cloudUrl\":\"https://c.example\",\"healthPath\":\"/h\","
        "\"extra\":{\"deep\":[1,2,{}]},\"extra\":null,\"updateUrl\":null}\n");
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->environment, "staging");
    EXPECT_EQ(config->cloudUrl, "https://c.example");
    EXPECT_EQ(config->healthPath, "/h");
    EXPECT_FALSE(config->updateUrl);
    EXPECT_EQ(config->version, "unset");

    auto ready = read_record<Ready>(R"({"token":"t\u00e9\n","port":65535,"event":"ready"})");
    ASSERT_TRUE(ready) << ready.error().message;
    EXPECT_EQ(ready->event, "ready");
    EXPECT_EQ(ready->port, 65535);
    EXPECT_EQ(ready->token, "t\xC3\xA9\n");

    // Each value sits exactly at its type's limit: 2^32−1, INT64_MIN and 2^64−1.
    auto numbers = read_record<Numbers>(
        R"({"schema":4294967295,"sequence":-9223372036854775808,"size":18446744073709551615})");
    ASSERT_TRUE(numbers) << numbers.error().message;
    EXPECT_EQ(numbers->schema, 4294967295u);
    EXPECT_EQ(numbers->sequence, INT64_MIN);
    EXPECT_EQ(numbers->size, UINT64_MAX);

    auto verdict = read_record<Verdict>(R"({"rollback_safe":true})");
    ASSERT_TRUE(verdict) << verdict.error().message;
    EXPECT_EQ(verdict->request_id, "");
    EXPECT_EQ(verdict->rollback_safe, true);
    EXPECT_EQ(verdict->updated_unix, 7u);
}

TEST(ReadRecord, ReadsArrayForm) {
    // Three elements suffice because the last two members are defaulted. The "array too short"
    // case still reports "with 5 elements".
    auto shortest = read_record<Config>(R"(["dev","https://c","/h"])");
    ASSERT_TRUE(shortest) << shortest.error().message;
    EXPECT_EQ(shortest->healthPath, "/h");
    EXPECT_FALSE(shortest->updateUrl);
    EXPECT_EQ(shortest->version, "unset");

    auto full = read_record<Config>(R"(["dev","https://c","/h","https://u","9.9.9"])");
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->updateUrl, "https://u");
    EXPECT_EQ(full->version, "9.9.9");

    // Null in an optional's array position leaves it empty, and the next position still fills
    // `token`.
    auto null_optional = read_record<Ready>(R"(["ready",null,"tok"])");
    ASSERT_TRUE(null_optional) << null_optional.error().message;
    EXPECT_FALSE(null_optional->port);
    EXPECT_EQ(null_optional->token, "tok");

    auto empty = read_record<Verdict>("[]");
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(empty->updated_unix, 7u);
}

TEST(ReadRecord, RejectsWithPositionedErrors) {
    using namespace std::string_literals;
    using Reader = std::string (*)(std::string_view);
    struct Case {
        const char* label;
        Reader read;
        std::string input;
        std::string error;
    };
    // Plain function pointers let one table mix record types whose results differ.
    const Reader config = outcome<Config>;
    const Reader ready = outcome<Ready>;
    const Reader numbers = outcome<Numbers>;
    const Reader verdict = outcome<Verdict>;
    // Columns are 1-based, and each counts the offending character. For `{"healthPath":"/h"}` the
    // missing field is noticed at the closing brace, its 19th character. For a duplicate key,
    // column 32 is where the second `"environment"` ends: 1 for the brace, 2–14 for the first key,
    // 15 for the colon, 16–18 for "a", 19 for the comma, and 20–32 for the second key.
    const Case cases[] = {
        {"empty text", config, "", "EOF while parsing a value at line 1 column 0"},
        {"blank text", config, " \n\t", "EOF while parsing a value at line 2 column 1"},
        {"byte-order mark", verdict, "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"second value", verdict, "{} {}", "trailing characters at line 1 column 4"},
        {"trailing garbage", verdict, "{}x", "trailing characters at line 1 column 3"},
        {"unclosed object", verdict, "{\"request_id\":\"a\"", "EOF while parsing an object at line 1 column 17"},
        {"unclosed array", verdict, "[\"a\",", "EOF while parsing a list at line 1 column 5"},
        {"missing first required field", config, R"({"healthPath":"/h"})",
         "missing field `environment` at line 1 column 19"},
        {"missing field on a later line", config, "{\"environment\":\"e\",\n\"cloudUrl\":\"c\"\n}",
         "missing field `healthPath` at line 3 column 1"},
        {"own key twice", config, R"({"environment":"a","environment":"b","cloudUrl":"c","healthPath":"h"})",
         "duplicate field `environment` at line 1 column 32"},
        {"null for a required string", config, R"({"environment":null,"cloudUrl":"c","healthPath":"h"})",
         "invalid type: null, expected a string at line 1 column 19"},
        {"null for a defaulted string", config, R"({"environment":"e","cloudUrl":"c","healthPath":"h","version":null})",
         "invalid type: null, expected a string at line 1 column 65"},
        {"number for a string", ready, R"({"event":5})", "invalid type: integer `5`, expected a string at line 1 column 11"},
        {"string for a number", ready, R"({"event":"ready","port":"80"})",
         "invalid type: string \"80\", expected u16 at line 1 column 28"},
        {"bool for a string", ready, R"({"event":true})",
         "invalid type: boolean `true`, expected a string at line 1 column 13"},
        {"number for a bool", verdict, R"({"rollback_safe":1})",
         "invalid type: integer `1`, expected a boolean at line 1 column 19"},
        {"u16 out of width", ready, R"({"event":"ready","port":70000})",
         "invalid value: integer `70000`, expected u16 at line 1 column 30"},
        {"negative unsigned", numbers, R"({"schema":-1,"sequence":1,"size":1})",
         "invalid value: integer `-1`, expected u32 at line 1 column 13"},
        {"fraction", numbers, R"({"schema":1.0,"sequence":1,"size":1})",
         "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
        {"exponent", numbers, R"({"schema":1,"sequence":1e3,"size":1})",
         "invalid type: floating point `1e3`, expected i64 at line 1 column 27"},
        {"u64 beyond 64 bits", numbers, R"({"schema":1,"sequence":1,"size":18446744073709551616})",
         "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 53"},
        {"i64 above its range", numbers, R"({"schema":1,"sequence":9223372036854775808,"size":1})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 43"},
        {"array too short", config, R"(["e","c"])",
         "invalid length 2, expected struct AppConfig with 5 elements at line 1 column 9"},
        {"optional element left out", ready, R"(["ready",80])",
         "invalid length 2, expected struct ReadyLine with 3 elements at line 1 column 12"},
        {"array too long", ready, R"(["ready",80,"t",1])",
         "invalid length 4, expected struct ReadyLine with 3 elements at line 1 column 18"},
        {"wrong type in array", numbers, R"([1,"2",3])", "invalid type: string \"2\", expected i64 at line 1 column 6"},
        {"string value", config, R"("text")", "invalid type: string \"text\", expected struct AppConfig at line 1 column 6"},
        {"number value", config, "42", "invalid type: integer `42`, expected struct AppConfig at line 1 column 2"},
        {"null value", config, "null", "invalid type: null, expected struct AppConfig at line 1 column 4"},
        {"invalid UTF-8 in a string", ready, "{\"event\":\"\xFF\"}",
         "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 11"},
        {"invalid UTF-8 in an unknown key's value", ready, "{\"x\":\"\xC3\x28\",\"event\":\"e\"}",
         "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 8"},
        {"form feed is not JSON whitespace", verdict, "\f{}", "syntax error while parsing value - invalid literal at line 1 column 1"},
        {"no-break space after the value", verdict, "{}\xC2\xA0", "trailing characters at line 1 column 3"},
        {"leading zero", ready, R"({"event":"e","port":08})",
         "syntax error while parsing object - unexpected number literal; expected '}' at line 1 column 23"},
        {"unpaired surrogate escape", ready, R"({"event":"\ud800"})",
         "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by "
         "U+DC00..U+DFFF at line 1 column 17"},
        {"comment", verdict, "{} // note", "trailing characters at line 1 column 4"},
        {"NUL after the value", verdict, "{}\0garbage"s, "trailing characters at line 1 column 3"},
        {"NUL as the last byte", verdict, "{} \n\0"s, "trailing characters at line 2 column 1"},
        {"NUL after a top-level number", config, "42\0"s, "trailing characters at line 1 column 3"},
        {"NUL inside a string", ready, "{\"event\":\"a\0\"}"s,
         "syntax error while parsing value - invalid string: control character U+0000 (NUL) must be escaped to "
         "\\u0000 at line 1 column 12"},
        {"NUL in place of a closing brace", verdict, "{\"request_id\":\"a\"\0}"s,
         "syntax error while parsing object - unexpected end of input; expected '}' at line 1 column 18"},
        {"own field beyond the double range", numbers, R"({"schema":1,"sequence":1,"size":1e400})",
         "invalid type: floating point `1e400`, expected u64 at line 1 column 38"},
        {"own field of 400 digits", numbers, R"({"schema":1,"sequence":1,"size":)" + std::string(400, '9') + "}",
         "invalid value: integer `" + std::string(400, '9') + "`, expected u64 at line 1 column 433"},
        {"own string field beyond the double range", ready, R"({"event":-1E+400})",
         "invalid type: floating point `-1E+400`, expected a string at line 1 column 17"},
        {"top level beyond the double range", config, "1e999",
         "invalid type: floating point `1e999`, expected struct AppConfig at line 1 column 5"},
        {"number beyond the double range without a comma after it", verdict, R"({"x":1e400 "y":1})",
         "syntax error while parsing object - unexpected string literal; expected '}' at line 1 column 14"},
    };
    // `SCOPED_TRACE` names the failing case, so one loop covers every input.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.read(c.input), c.error);
    }
}

// An unknown key's number is skipped whatever its size. The same numbers in a record's own field
// are errors, as the table above shows.
TEST(ReadRecord, SkipsUnknownKeysWhateverNumberTheyHold) {
    const std::string huge_integer(400, '7');
    const std::string huge_fraction = "0." + std::string(400, '0') + "1e400";
    // This list includes values past the double range, 400-digit integers, underflowing fractions
    // and exponents too long for any integer.
    const std::string numbers[] = {"1e400",  "-1e400", "1E+309", huge_integer, "-" + huge_integer, huge_fraction,
                                   "1e-400", "1.7976931348623159e308", "123456789e999999999999999999",
                                   huge_integer + "e-50", "0.01e311", "1.8e308", "-17976931348623159e292"};
    for (const std::string& number : numbers) {
        SCOPED_TRACE(number);
        // Each number appears at the top level and nested inside arrays and objects. The known
        // keys after it must still be read correctly.
        auto ready = read_record<Ready>("{\"x\":" + number + ",\"event\":\"ready\",\"deep\":[{\"y\":[" + number +
                                        "," + number + "]}],\"port\":8080}");
        ASSERT_TRUE(ready) << ready.error().message;
        EXPECT_EQ(ready->event, "ready");
        EXPECT_EQ(ready->port, 8080);
    }
    // Numbers inside strings stay as written, also after escaped quotes and backslashes.
    auto texts = read_record<Ready>(R"({"x\"1e400":"\\","event":"\"1e400 -1e999","token":"9e9999"})");
    // Numbers inside strings, including after escaped quotes and backslashes, are copied as text
    // rather than parsed.
    ASSERT_TRUE(texts) << texts.error().message;
    EXPECT_EQ(texts->event, "\"1e400 -1e999");
    EXPECT_EQ(texts->token, "9e9999");
}

TEST(ReadRecord, RefusesDeepNestingWithoutRecursingIntoIt) {
    // The text is `{"x":` followed by 100000 opening brackets and nothing to close them.
    const std::string deep = "{\"x\":" + std::string(100000, '[');
    // Column 133 is the 128th bracket after the five-character prefix. The reader stops there, far
    // short of the end of the input.
    EXPECT_EQ(outcome<Verdict>(deep), "recursion limit exceeded at line 1 column 133");
}

}  // namespace
}  // namespace lumacrest::json
