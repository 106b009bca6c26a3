/*
 * Checks how content security policies are composed, how nonces are made, how compressed assets
 * are looked up and served, how content types are chosen and how semantic versions are parsed.
 * Pages are stored Brotli-compressed through test::brotli. serve_request is driven with whole
 * addresses, query and fragment included. The serving cases build an AppContext whose config.csp
 * and asset hashes feed the Content-Security-Policy header, and they expect the header's nonce in
 * every placeholder of the body.
 */
#include "webview/assets.hpp"

#include <gtest/gtest.h>

#include "test_pages.hpp"

namespace lumacrest::webview {
namespace {

// Its style-src already allows unsafe-inline, so the first policy case expects neither the nonce
// nor the style hash to be added there.
const std::string manifest_csp =
    "default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self'";

TEST(Csp, HashesAndNonceJoinTheirDirectives) {
    HashSource script{HashKind::Script, "'sha256-AAAA'"};
    HashSource style{HashKind::Style, "'sha256-BBBB'"};
    struct Case {
        std::string name;
        std::string policy;
        std::vector<HashSource> hashes;
        std::optional<std::string> nonce;
        std::string expected;
    };
    // The rows pin down these rules: script hashes are appended to script-src, and style hashes
    // and the nonce join style-src only when unsafe-inline is absent. A missing directive is first
    // copied from default-src, 'none' is dropped once a source joins, and stray blanks and empty
    // directives are removed.
    std::vector<Case> cases{
        {"manifest policy: script hash added, inline styles left as they are", manifest_csp, {script, style}, "N",
         "default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
         "script-src 'self' 'sha256-AAAA'"},
        {"strict styles get the nonce and style hashes", "style-src 'self'; script-src 'self'", {style}, "N",
         "style-src 'self' 'sha256-BBBB' 'nonce-N'; script-src 'self'"},
        {"missing script-src starts from default-src", "default-src 'self' https:", {script}, std::nullopt,
         "default-src 'self' https:; script-src 'self' https: 'sha256-AAAA'"},
        {"'none' gives way to the hash", "script-src 'none'", {script}, std::nullopt, "script-src 'sha256-AAAA'"},
        {"unsafe-inline inherited from default-src keeps styles open", "default-src 'self' 'unsafe-inline'", {style}, "N",
         "default-src 'self' 'unsafe-inline'"},
        {"stray blanks and empty directives vanish", "  script-src   'self' ;; ", {}, std::nullopt, "script-src 'self'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compose_csp(c.policy, c.hashes, c.nonce), c.expected);
    }
}

TEST(Csp, NoncesAreFreshAndBase64) {
    std::string a = make_nonce();
    std::string b = make_nonce();
    EXPECT_EQ(a.size(), 24u);
    // Two calls must differ, so each nonce is drawn anew rather than reused.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="), std::string::npos);
}

TEST(Assets, LookupDecompressesKnownKeysOnly) {
    std::string page = "<!doctype html><p>Merhaba dünya</p>";
    std::string stored = test::brotli(page);
    // Cutting the stream in half leaves an incomplete Brotli stream, which lookup must report as
    // absent instead of returning partial text.
    std::string damaged = stored.substr(0, stored.size() / 2);
    AssetTable table;
    table.assets.emplace("/index.html", stored);
    table.assets.emplace("/damaged.html", damaged);
    EXPECT_EQ(asset_get(table, "/index.html"), page);
    // Keys match exactly: a missing leading slash, the bare root and a change of case all miss.
    for (std::string_view key : {"index.html", "/", "/INDEX.html", "/damaged.html"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(asset_get(table, key), std::nullopt);
    }
}

TEST(Assets, PageIsServedWithItsPolicyAndAFreshStyleNonce) {
    // Every placeholder of the page gets the nonce, the last one at the very end included.
    std::string stored = test::brotli("<style nonce=\"__LUMACREST_STYLE_NONCE__\">p{}</style><p>x</p>"
                                      "<style nonce=\"__LUMACREST_STYLE_NONCE__\">q{}</style>"
                                      "__LUMACREST_STYLE_NONCE____LUMACREST_STYLE_NONCE__");
    AppContext context;
    context.config.csp = "style-src 'self'; script-src 'self'";
    context.assets.assets.emplace("/index.html", stored);
    context.assets.global_hashes.push_back({HashKind::Script, "'sha256-GLOBAL'"});
    context.assets.page_hashes["/index.html"].push_back({HashKind::Script, "'sha256-PAGE'"});

    // The query and fragment are dropped before lookup, so /index.html is still found.
    AssetResponse first = serve_request(context, "lumacrest://localhost/index.html?x=1#top");
    AssetResponse second = serve_request(context, "lumacrest://localhost/index.html");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(first.body.find("__LUMACREST_STYLE_NONCE__"), std::string::npos);
    // A served page gets exactly one extra header, the policy.
    ASSERT_EQ(first.headers.size(), 1u);
    EXPECT_EQ(first.headers[0].first, "Content-Security-Policy");
    const std::string& policy = first.headers[0].second;
    // Global hashes come before the page's own ones, after the configured sources.
    EXPECT_NE(policy.find("script-src 'self' 'sha256-GLOBAL' 'sha256-PAGE'"), std::string::npos) << policy;
    // The nonce in the page is the one in the header, and differs per response.
    std::size_t at = policy.find("'nonce-");
    ASSERT_NE(at, std::string::npos);
    // 7 is the length of the opening quote plus nonce-, and the substring runs up to the closing
    // quote.
    std::string nonce = policy.substr(at + 7, policy.find('\'', at + 7) - at - 7);
    EXPECT_EQ(first.body, "<style nonce=\"" + nonce + "\">p{}</style><p>x</p><style nonce=\"" + nonce + "\">q{}</style>" +
                              nonce + nonce);
    // Each response gets a new nonce, so two bodies of the same page differ.
    EXPECT_NE(first.body, second.body);
}

TEST(Assets, EverythingElseIsRefused) {
    AppContext context;
    context.assets.assets.emplace("/index.html", test::brotli("x"));
    context.assets.assets.emplace("/broken.js", std::string_view("not brotli at all"));
    struct Case {
        std::string uri;
        int status;
    };
    // A missing key, the root, another host and an undecodable asset give 404, while another
    // scheme and an unparsable address give 403. No refusal carries a policy header.
    std::vector<Case> cases{
        {"lumacrest://localhost/missing.html", 404},
        {"lumacrest://localhost/", 404},
        {"lumacrest://elsewhere/index.html", 404},
        {"lumacrest://localhost/broken.js", 404},
        {"lumacrest-asset://localhost/etc/passwd", 403},
        {"not a url", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        AssetResponse response = serve_request(context, c.uri);
        EXPECT_EQ(response.status, c.status);
        EXPECT_TRUE(response.headers.empty());
    }
}

TEST(Assets, ContentTypeFollowsTheExtension) {
    struct Case {
        std::string path;
        std::string type;
    };
    // The extension is compared without regard to case (.HTML), and a dot in a directory name is
    // not taken as an extension.
    std::vector<Case> cases{{"/a/index.HTML", "text/html; charset=utf-8"},
                            {"/app.js", "text/javascript; charset=utf-8"},
                            {"/s.css", "text/css; charset=utf-8"},
                            {"/i.svg", "image/svg+xml"},
                            {"/f.woff2", "font/woff2"},
                            {"/dir.d/noext", "application/octet-stream"},
                            {"/x.unknown", "application/octet-stream"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(content_type_for(c.path), c.type);
    }
}

TEST(SemVer, ParsesByTheStandard) {
    auto v = parse_semver("1.4.3");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, (SemVer{1, 4, 3, "", ""}));
    auto full = parse_semver("10.20.30-rc.1+build.5");
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (SemVer{10, 20, 30, "rc.1", "build.5"}));
    // An identifier that starts with zero is allowed when it is not all digits, and hyphens may
    // appear inside identifiers.
    EXPECT_EQ(parse_semver("1.0.0-0a.x-y")->pre_release, "0a.x-y");
    // Rejected: missing or extra parts, leading zeros in numbers or numeric pre-release
    // identifiers, an empty pre-release, build or identifier, a v prefix, a trailing blank, and a
    // number too large to hold.
    for (std::string_view bad : {"", "1.4", "1.4.3.0", "01.4.3", "1.4.3-", "1.4.3-01", "1.4.3+", "1.4.3-a..b", "v1.4.3",
                                 "1.4.x", "1.4.3 ", "99999999999999999999.0.0"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parse_semver(bad), std::nullopt);
    }
}

}  // namespace
}  // namespace lumacrest::webview
