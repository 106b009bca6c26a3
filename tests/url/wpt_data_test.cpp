// The web-platform tests' URL data, run through our parser.

#include "test_data.hpp"
#include "url/idna.hpp"
#include "url/url.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace lumacrest::url {
namespace {

using nlohmann::json;
using testing::load_tolerant_json;

std::string describe(const json& entry) {
    std::string text = "input: " + entry["input"].dump();
    if (entry.contains("base")) text += "  base: " + entry["base"].dump();
    return text;
}

// Cases listed with a reason in idna_known_differences.json; the test skips them and
// complains when one of them starts to pass, so the list cannot go stale.
std::map<std::string, std::string> load_known_differences(const std::string& file_name) {
    std::map<std::string, std::string> known;
    for (const json& entry : load_tolerant_json(file_name)) {
        known.emplace(entry.at("input").get<std::string>(), entry.at("reason").get<std::string>());
    }
    return known;
}

// Compares every URL API getter the data gives; reports each mismatch by name.
bool components_match(const Url& url, const json& expected) {
    const std::pair<const char*, std::string> actual[] = {
        {"href", url.href()},         {"protocol", url.protocol()}, {"username", url.username},
        {"password", url.password},   {"host", url.host_and_port()}, {"hostname", url.hostname()},
        {"port", url.port_text()},    {"pathname", url.pathname()},  {"search", url.search()},
        {"hash", url.hash()},         {"origin", url.origin()},
    };
    bool all = true;
    for (const auto& [name, value] : actual) {
        if (!expected.contains(name)) continue;  // origin is only given for some cases
        const std::string want = expected[name].get<std::string>();
        if (value != want) {
            ADD_FAILURE() << name << ": got \"" << value << "\", expected \"" << want << "\"";
            all = false;
        }
    }
    return all;
}

std::optional<Url> parse_against(const json& entry) {
    const std::string input = entry["input"].get<std::string>();
    if (entry["base"].is_null()) return parse(input);
    const auto base = parse(entry["base"].get<std::string>());
    if (!base) {
        ADD_FAILURE() << "base does not parse";
        return std::nullopt;
    }
    return parse(input, &*base);
}

TEST(UrlTestData, ParsedComponentsMatch) {
    const json data = load_tolerant_json("urltestdata.json");
    // The Windows build's IDNA comes from the system; its few differences are listed.
    const auto known = idna_backend() == "win32"
                           ? load_known_differences("url_known_differences_win32.json")
                           : std::map<std::string, std::string>();
    int cases = 0;
    int passed = 0;
    for (const json& entry : data) {
        if (!entry.is_object() || entry.value("failure", false)) continue;
        SCOPED_TRACE(describe(entry));
        ++cases;
        const auto url = parse_against(entry);
        if (const auto it = known.find(entry["input"].get<std::string>()); it != known.end()) {
            EXPECT_FALSE(url && url->href() == entry["href"].get<std::string>())
                << "listed as a known difference but now passes: " << it->second;
            continue;
        }
        if (!url) {
            ADD_FAILURE() << "did not parse";
            continue;
        }
        if (components_match(*url, entry)) ++passed;
    }
    std::cout << "urltestdata.json: " << passed << " of " << cases << " parsing cases match, "
              << known.size() << " listed as known differences\n";
}

TEST(UrlTestData, FailureCasesFail) {
    const json data = load_tolerant_json("urltestdata.json");
    // "relativeTo" marks relative inputs that fail only for want of a base: they must
    // parse against some hierarchical base (the one matching a scheme they name), and
    // for "any-base" against an opaque-path base too.
    std::vector<Url> hierarchical_bases;
    for (const char* text : {"http://example.org/dir/file?q#f", "https://example.org/dir/", "file:///C:/dir/"}) {
        hierarchical_bases.push_back(*parse(text));
    }
    const Url opaque_base = *parse("sc:opaque-path");
    int cases = 0;
    for (const json& entry : data) {
        if (!entry.is_object() || !entry.value("failure", false)) continue;
        SCOPED_TRACE(describe(entry));
        ++cases;
        EXPECT_FALSE(parse_against(entry).has_value());
        const std::string relative_to = entry.value("relativeTo", "");
        if (relative_to.empty()) continue;
        const std::string input = entry["input"].get<std::string>();
        bool parses_against_some_base = false;
        for (const Url& base : hierarchical_bases) {
            parses_against_some_base = parses_against_some_base || parse(input, &base).has_value();
        }
        EXPECT_TRUE(parses_against_some_base) << "fails against every hierarchical base";
        EXPECT_EQ(parse(input, &opaque_base).has_value(), relative_to == "any-base")
            << "against " << opaque_base.href();
    }
    std::cout << "urltestdata.json: " << cases << " failure cases checked\n";
}

// Serializing and parsing again must give the same URL; the shell compares URLs it has
// already serialized, so a drifting href would make equal addresses differ.
TEST(UrlTestData, HrefParsesBackToTheSameUrl) {
    const json data = load_tolerant_json("urltestdata.json");
    for (const json& entry : data) {
        if (!entry.is_object() || entry.value("failure", false)) continue;
        SCOPED_TRACE(describe(entry));
        const auto url = parse_against(entry);
        if (!url) continue;  // reported by ParsedComponentsMatch
        const auto again = parse(url->href());
        ASSERT_TRUE(again.has_value()) << url->href();
        EXPECT_EQ(again->href(), url->href());
        EXPECT_EQ(*again, *url);
    }
}

// The known differences of the IDNA data files, which both files' tests skip.
constexpr const char* idna_known_differences = "idna_known_differences.json";

// Runs a file of domain-to-ASCII cases: each is the host of https://<input>/x, as the
// web-platform tests run it, and an output of null means the URL must not parse.
void expect_hosts_match(const std::string& file_name) {
    const std::string backend = idna_backend();
    const json data = load_tolerant_json(file_name);
    const auto known = load_known_differences(idna_known_differences);
    // The list is written for Unicode 15.0 data; with another ICU only skip its entries.
    const bool list_is_for_this_icu = backend.find("unicode 15.0") != std::string::npos;
    int cases = 0;
    int passed = 0;
    int skipped = 0;
    for (const json& entry : data) {
        if (!entry.is_object()) continue;
        const std::string input = entry["input"].get<std::string>();
        if (input.empty()) continue;  // "https:///x" has no host to test
        SCOPED_TRACE("input: " + entry["input"].dump() + "  comment: " + entry.value("comment", ""));
        ++cases;
        const auto url = parse("https://" + input + "/x");
        bool matches = false;
        if (entry["output"].is_null()) {
            matches = !url.has_value();
        } else {
            const std::string output = entry["output"].get<std::string>();
            matches = url && url->host == output && url->path == "/x" &&
                      url->href() == "https://" + output + "/x";
        }
        if (const auto it = known.find(input); it != known.end()) {
            ++skipped;
            if (list_is_for_this_icu) {
                EXPECT_FALSE(matches) << "listed as a known difference but now passes: " << it->second;
            }
            continue;
        }
        if (matches) {
            ++passed;
        } else {
            ADD_FAILURE() << "got " << (url ? url->href() : std::string("failure")) << ", expected "
                          << entry["output"].dump();
        }
    }
    std::cout << file_name << " (" << backend << "): " << passed << " of " << cases << " match, "
              << skipped << " listed as known differences\n";
}

bool idna_data_applies() {
    // Windows' IdnToAscii follows IDNA2008 with its own options, not these expectations.
    return idna_backend() != "win32";
}

TEST(IdnaTestData, HostsMatch) {
    if (!idna_data_applies()) GTEST_SKIP() << "the data is checked against the ICU backend";
    expect_hosts_match("IdnaTestV2.json");
}

TEST(ToAsciiTestData, HostsMatch) {
    if (!idna_data_applies()) GTEST_SKIP() << "the data is checked against the ICU backend";
    expect_hosts_match("toascii.json");
}

// An entry whose input is in neither file would hide nothing and only mislead.
TEST(IdnaTestData, EveryKnownDifferenceIsACaseOfTheData) {
    std::set<std::string> inputs;
    for (const char* file_name : {"IdnaTestV2.json", "toascii.json"}) {
        for (const json& entry : load_tolerant_json(file_name)) {
            if (entry.is_object()) inputs.insert(entry["input"].get<std::string>());
        }
    }
    for (const auto& [input, reason] : load_known_differences(idna_known_differences)) {
        EXPECT_TRUE(inputs.contains(input)) << json(input).dump() << " is in neither file";
    }
}

}  // namespace
}  // namespace lumacrest::url
