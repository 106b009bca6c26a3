/*
 * Checks the main window's runtime permissions as built by main_window_permissions: the per-plugin
 * manifests, the resolved allow list of commands, and the opener's address scope. Manifests hold
 * an allow/deny permission pair per command plus a named default set. The allow list keys each
 * command as "plugin|command" with one grant, limited to the main window's local pages. A table of
 * probes shows which query commands pages get and which window-changing ones they are refused.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "context/manifest.hpp"

namespace {

using namespace lumacrest;

// Built once and shared by every test below.
const webview::RuntimePermissions& permissions() {
    static const webview::RuntimePermissions built = context::main_window_permissions();
    return built;
}

// The text before the first '|'. A key with no '|' is returned whole.
std::string plugin_of(const std::string& key) { return key.substr(0, key.find('|')); }

TEST(Permissions, ManifestsHoldAnAllowAndDenyPairPerCommand) {
    // The counts add up to the 333 checked below. Opener's 7 are three allow/deny pairs plus
    // allow-default-urls.
    const std::map<std::string, std::size_t> expected_counts = {
        {"core", 0},           {"core:app", 30},    {"core:event", 8},    {"core:image", 10},
        {"core:menu", 44},     {"core:path", 16},   {"core:resources", 2}, {"core:tray", 24},
        {"core:webview", 36},  {"core:window", 156}, {"opener", 7},
    };
    const auto& manifests = permissions().manifests;
    ASSERT_EQ(manifests.size(), expected_counts.size());
    std::size_t total = 0;
    for (const auto& [id, manifest] : manifests) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(expected_counts.contains(id));
        EXPECT_EQ(manifest.permissions.size(), expected_counts.at(id));
        EXPECT_EQ(manifest.default_set.identifier, "default");
        EXPECT_EQ(manifest.default_set.description, "");
        total += manifest.permissions.size();
        for (const auto& [name, permission] : manifest.permissions) {
            SCOPED_TRACE(name);
            EXPECT_EQ(permission.identifier, name);
            // allow-default-urls carries a scope and no command, so it fits none of the pair
            // checks below.
            if (name == "allow-default-urls") continue;
            bool allow = name.starts_with("allow-");
            const auto& named = allow ? permission.commands_allow : permission.commands_deny;
            const auto& other = allow ? permission.commands_deny : permission.commands_allow;
            ASSERT_EQ(named.size(), 1u);
            EXPECT_TRUE(other.empty());
            std::string suffix = named[0];
            // Names use hyphens where commands use underscores: command open_url gives
            // allow-open-url and its partner deny-open-url.
            std::replace(suffix.begin(), suffix.end(), '_', '-');
            EXPECT_EQ(name, (allow ? "allow-" : "deny-") + suffix);
            EXPECT_TRUE(manifest.permissions.contains((allow ? "deny-" : "allow-") + suffix));
            EXPECT_FALSE(permission.scope_allow || permission.scope_deny);
        }
    }
    EXPECT_EQ(total, 333u);
    EXPECT_EQ(manifests.at("core").default_set.members,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));
    EXPECT_EQ(manifests.at("opener").default_set.members,
              (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
}

TEST(Permissions, AllowListGrantsTheMainWindowsOwnPagesOnly) {
    const auto& allowed = permissions().allowed_commands;
    // 94 is the sum of the per-plugin counts below: 8 + 4 + 5 + 22 + 2 + 8 + 1 + 12 + 4 + 28.
    EXPECT_EQ(allowed.size(), 94u);
    webview::Grant expected;
    expected.windows = {"main"};
    expected.context = webview::PageContext::Local;
    std::map<std::string, std::size_t> per_plugin;
    for (const auto& [key, grants] : allowed) {
        SCOPED_TRACE(key);
        ASSERT_EQ(grants.size(), 1u);
        EXPECT_EQ(grants[0], expected);
        // Keys use the short plugin name, so "window|close" counts under window, not core:window.
        ++per_plugin[plugin_of(key)];
    }
    EXPECT_EQ(per_plugin, (std::map<std::string, std::size_t>{{"app", 8}, {"event", 4}, {"image", 5},
                                                              {"menu", 22}, {"opener", 2}, {"path", 8},
                                                              {"resources", 1}, {"tray", 12}, {"webview", 4},
                                                              {"window", 28}}));
    EXPECT_TRUE(permissions().denied_commands.empty());
    EXPECT_TRUE(permissions().command_scopes.empty());
}

TEST(Permissions, PagesMayQueryButNotChangeTheWindow) {
    // Lookups are exact. A bare command, an empty plugin name or the manifest id core:window as
    // the prefix all miss.
    const struct {
        const char* key;
        bool allowed;
    } cases[] = {
        {"window|is_fullscreen", true},
        {"window|internal_toggle_maximize", true},
        {"path|join", true},
        {"app|framework_version", true},
        {"opener|open_url", true},
        {"opener|reveal_item_in_dir", true},
        {"window|set_fullscreen", false},
        {"window|close", false},
        {"window|toggle_maximize", false},
        {"webview|create_webview_window", false},
        {"app|default_window_icon", false},
        {"opener|open_path", false},
        {"get_config", false},
        {"|get_config", false},
        {"core:window|is_fullscreen", false},
        {"is_fullscreen", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(permissions().allowed_commands.contains(c.key), c.allowed);
    }
}

TEST(Permissions, OpenerScopeAllowsTheFourAddressPatternsInOrder) {
    const auto& scope = permissions().global_scope;
    ASSERT_EQ(scope.size(), 1u);
    ASSERT_TRUE(scope.contains("opener"));
    const auto& entries = scope.at("opener");
    // Order matters: the vector comparison fails if the same four patterns come in another order.
    EXPECT_EQ(entries.allow, (std::vector<nlohmann::json>{{{"url", "mailto:*"}}, {{"url", "tel:*"}},
                                                          {{"url", "http://*"}}, {{"url", "https://*"}}}));
    EXPECT_TRUE(entries.deny.empty());

    const auto& default_urls = permissions().manifests.at("opener").permissions.at("allow-default-urls");
    EXPECT_TRUE(default_urls.commands_allow.empty());
    EXPECT_TRUE(default_urls.commands_deny.empty());
    // The global opener scope equals the allow-default-urls permission's own scope list.
    EXPECT_EQ(default_urls.scope_allow, entries.allow);
    EXPECT_FALSE(default_urls.scope_deny);
    // Unlike every command permission, it has no deny partner.
    EXPECT_FALSE(permissions().manifests.at("opener").permissions.contains("deny-default-urls"));
}

}  // namespace
