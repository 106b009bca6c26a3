/*
 * Checks the command admission rules, wildcard matching, the opener's address scope, the path
 * commands and file address building, each through a table of cases. Most cases start from
 * main_window_permissions. It grants three framework commands to the window labelled main on local
 * pages and one command to remote admin windows at one address, and gives the opener scope four
 * address patterns. Each loop wraps its check in SCOPED_TRACE so that a failing row names its
 * inputs. Tests change only their own copy of the permissions, so the order of steps within a test
 * matters.
 */
#include "webview/admission.hpp"

#include <gtest/gtest.h>

#include "webview/core.hpp"

namespace lumacrest::webview {
namespace {

// Builds a grant that names only windows; every other field keeps its default, and only the remote
// grant below changes any of them.
Grant local_grant(std::vector<std::string> windows) {
    Grant grant;
    grant.windows = std::move(windows);
    return grant;
}

RuntimePermissions main_window_permissions() {
    RuntimePermissions permissions;
    // Keys join a plugin name and a command with a bar, and the cases match them exactly, so a key
    // with a trailing blank is a different key.
    for (std::string key : {"window|is_fullscreen", "path|join", "opener|open_url"})
        permissions.allowed_commands[key] = {local_grant({"main"})};
    // The admin* pattern covers labels such as admin and admin-2, which the cases use; for this
    // grant, only addresses under the remote pattern count.
    Grant remote = local_grant({"admin*"});
    remote.context = PageContext::Remote;
    remote.remote_urls = {"https://cloud.example/*"};
    permissions.allowed_commands["app|name"] = {remote};
    // Four allow entries, each a single url pattern; the opener test expects every other scheme,
    // an uppercase HTTPS included, to be refused.
    permissions.global_scope["opener"].allow = {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}},
                                                {{"url", "https://*"}}};
    return permissions;
}

TEST(Admission, DecidedByWindowLabelAndPageOrigin) {
    RuntimePermissions permissions = main_window_permissions();
    struct Case {
        std::string key;
        std::string label;
        std::string page;  // as the engine reports it
        bool admitted;
    };
    // Rows cover a label that differs (admin, mainx), a wrong scheme, host, port or credentials,
    // an empty page that fails to parse, an ungranted command and a padded key; get_config has no
    // grant here yet is admitted from own pages.
    std::vector<Case> cases{
        {"window|is_fullscreen", "main", "lumacrest://localhost/index.html", true},
        {"path|join", "main", "lumacrest://localhost/other/page.html?x#y", true},
        {"window|is_fullscreen", "admin", "lumacrest://localhost/index.html", false},
        {"window|is_fullscreen", "mainx", "lumacrest://localhost/index.html", false},
        {"window|is_fullscreen", "main", "http://127.0.0.1:4321/__session?t=x", false},
        {"window|is_fullscreen", "main", "lumacrest://evil/index.html", false},
        // The framework's pages are exactly lumacrest://localhost: no port, no credentials.
        {"window|is_fullscreen", "main", "lumacrest://localhost:1/index.html", false},
        {"get_config", "main", "lumacrest://localhost:1/index.html", false},
        {"window|is_fullscreen", "main", "lumacrest://u@localhost/index.html", false},
        {"get_config", "main", "lumacrest://:p@localhost/index.html", false},
        {"window|is_fullscreen", "main", "lumacrest-asset://localhost/index.html", false},
        {"window|is_fullscreen", "main", "", false},
        {"window|set_fullscreen", "main", "lumacrest://localhost/index.html", false},
        {"window|is_fullscreen ", "main", "lumacrest://localhost/index.html", false},
        // The application's own commands: its own pages, any window; nowhere else.
        {"get_config", "main", "lumacrest://localhost/index.html", true},
        {"get_config", "admin", "lumacrest://localhost/index.html", true},
        {"get_config", "main", "http://127.0.0.1:4321/", false},
        {"get_config", "admin", "https://cloud.example/panel", false},
        // A remote grant: its windows and its addresses only, never the framework's pages.
        {"app|name", "admin-2", "https://cloud.example/panel", true},
        {"app|name", "admin", "https://cloud.example.evil/panel", false},
        {"app|name", "admin", "lumacrest://localhost/index.html", false},
        {"app|name", "main", "https://cloud.example/panel", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " from " + c.label + " at " + c.page);
        // An unparsable page, such as the empty text, yields no Url, so the caller gets a null
        // page and the row expects a refusal.
        std::optional<url::Url> page = url::parse(c.page);
        Result<void> result = admit_command(permissions, c.key, Caller{c.label, page ? &*page : nullptr});
        EXPECT_EQ(result.has_value(), c.admitted);
        if (!result) {
            // Each refusal message must contain the command key, so that the denied call can be
            // identified from the error alone.
            EXPECT_NE(result.error().find(c.key), std::string::npos) << result.error();
        }
    }
}

TEST(Admission, DenialsWinAndAnOwnManifestEndsTheFreePass) {
    RuntimePermissions permissions = main_window_permissions();
    std::optional<url::Url> page = url::parse("lumacrest://localhost/index.html");
    Caller caller{"main", &*page};
    // A deny grant whose window pattern is * outweighs the allow grant the main window holds for
    // path|join.
    permissions.denied_commands["path|join"] = {local_grant({"*"})};
    EXPECT_FALSE(admit_command(permissions, "path|join", caller));
    // Denial also reaches an own command, which needs no allow grant to be admitted.
    permissions.denied_commands["get_config"] = {local_grant({"main"})};
    EXPECT_FALSE(admit_command(permissions, "get_config", caller));
    // Clearing the denials restores the state that the manifest steps start from.
    permissions.denied_commands.clear();

    // An empty manifest registered under the own-commands name makes get_config need an explicit
    // allow grant, as the next two checks show.
    permissions.manifests[std::string(own_commands_manifest)] = PermissionManifest{};
    EXPECT_FALSE(admit_command(permissions, "get_config", caller));
    permissions.allowed_commands["get_config"] = {local_grant({"main"})};
    EXPECT_TRUE(admit_command(permissions, "get_config", caller));
}

TEST(Admission, WildcardsCoverWholeTexts) {
    struct Case {
        std::string pattern;
        std::string text;
        bool matches;
    };
    // Matching is anchored at both ends and is case-sensitive; * spans any run of characters, none
    // and slashes included, and an empty pattern matches only empty text. For example, a*b*c
    // against aXbYbZ fails because nothing after the last b ends in c.
    std::vector<Case> cases{
        {"main", "main", true},       {"main", "Main", false},      {"main", "main2", false},
        {"*", "", true},              {"*", "any/thing", true},     {"ma*", "main", true},
        {"*in", "main", true},        {"m*n", "main", true},        {"m*n", "mains", false},
        {"a*b*c", "aXbYbZc", true},   {"a*b*c", "aXbYbZ", false},   {"https://*", "https://", true},
        {"https://*", "HTTPS://x", false},                          {"", "", true},
        {"", "x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " ~ " + c.text);
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.matches);
    }
}

TEST(OpenerScope, OnlyTheAllowedAddressPatternsOpen) {
    RuntimePermissions permissions = main_window_permissions();
    for (std::string_view address : {"https://example.com/a?b", "http://x", "mailto:a@b.c", "tel:+90"}) {
        SCOPED_TRACE(address);
        // No page is passed, so only the global scope of the opener plugin can decide these
        // addresses.
        EXPECT_TRUE(scope_allows(permissions, "opener", nullptr, "url", address));
    }
    // A leading blank, an uppercase scheme and the empty text all fail because a pattern must
    // cover the whole address.
    for (std::string_view address : {"file:///etc/passwd", "ftp://x", "HTTPS://x", " https://x", "javascript:alert(1)", ""}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(scope_allows(permissions, "opener", nullptr, "url", address));
    }
    // A deny pattern wins over the broad https allow entry.
    permissions.global_scope["opener"].deny = {{{"url", "https://blocked.example/*"}}};
    EXPECT_FALSE(scope_allows(permissions, "opener", nullptr, "url", "https://blocked.example/x"));
    // A plugin with no scope entry refuses the same address that opener allows.
    EXPECT_FALSE(scope_allows(permissions, "other", nullptr, "url", "https://example.com"));
}

TEST(PathCommands, AnswerLikeTheirNames) {
    // Skips where / is not an absolute path, such as on Windows.
    if (!platform::Path("/").is_absolute()) GTEST_SKIP() << "the cases are written in POSIX paths";
    // The first base is where the Resource directory resolves, as the resolve_directory rows show.
    detail::PathBases bases{platform::Path("/opt/app"), "com.example.app"};
    struct Case {
        std::string command;
        nlohmann::json args;
        nlohmann::json answer;  // null: an error is expected
    };
    // join normalizes after joining (a, b/, ../c gives a/c). dirname of / and extname of a name
    // without a dot are errors. resolve_directory refuses an absolute path and an unknown
    // directory, and wrongly typed arguments are errors.
    std::vector<Case> cases{
        {"join", {{"paths", {"a", "b/", "../c"}}}, "a/c"},
        {"join", {{"paths", {"/x", "y"}}}, "/x/y"},
        {"normalize", {{"path", "/a/./b/../c"}}, "/a/c"},
        {"dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
        {"dirname", {{"path", "/a/b/"}}, "/a"},
        {"dirname", {{"path", "/"}}, nullptr},
        {"basename", {{"path", "/a/b/c.txt"}}, "c.txt"},
        {"basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, "c"},
        {"extname", {{"path", "/a/b/c.tar.gz"}}, "gz"},
        {"extname", {{"path", "/a/b/c"}}, nullptr},
        {"is_absolute", {{"path", "/a"}}, true},
        {"is_absolute", {{"path", "a"}}, false},
        {"resolve_directory", {{"directory", "Resource"}, {"path", "config/env.json"}}, "/opt/app/config/env.json"},
        {"resolve_directory", {{"directory", "Resource"}, {"path", "/etc/passwd"}}, nullptr},
        {"resolve_directory", {{"directory", "Nowhere"}}, nullptr},
        {"join", {{"paths", "a"}}, nullptr},
        {"join", {{"paths", {"a", 1}}}, nullptr},
        {"basename", nlohmann::json::array(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        // The outer optional tells whether the command name is known; the inner Result carries the
        // answer or an error.
        std::optional<Result<nlohmann::json>> answer = detail::path_command(c.command, c.args, bases);
        ASSERT_TRUE(answer);
        if (c.answer.is_null()) {
            EXPECT_FALSE(*answer);
        } else {
            ASSERT_TRUE(*answer) << answer->error();
            EXPECT_EQ(**answer, c.answer);
        }
    }
    // An unknown command gives an empty optional rather than an error.
    EXPECT_FALSE(detail::path_command("unheard_of", {}, bases));
}

TEST(FileUri, EscapesWhatAnAddressCannotHold) {
    // Blanks and non-ASCII characters become percent-encoded UTF-8 bytes.
    EXPECT_EQ(detail::file_uri(platform::path_from_utf8("/home/ali/Belgeler ve Ödevler")),
              "file:///home/ali/Belgeler%20ve%20%C3%96devler");
    // # and ? are escaped so that they stay part of the path instead of starting a fragment or
    // query.
    EXPECT_EQ(detail::file_uri(platform::path_from_utf8("/a#b?c")), "file:///a%23b%3Fc");
    // A drive path gets a third slash, and its backslashes become forward slashes.
    EXPECT_EQ(detail::file_uri(platform::path_from_utf8("C:\\Users\\ali")), "file:///C:/Users/ali");
}

}  // namespace
}  // namespace lumacrest::webview
