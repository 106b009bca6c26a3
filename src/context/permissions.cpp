// The main window's page-command permissions: the permission manifests of the
// framework's core plugins and of the opener plugin, and the capability that grants
// their default sets to the window "main" on the application's own pages, expanded
// into the tables the framework checks every page command against.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/manifest.hpp"

namespace lumacrest::context {
namespace {

using webview::Grant;
using webview::PageContext;
using webview::Permission;
using webview::PermissionManifest;
using webview::PermissionSet;
using webview::RuntimePermissions;

// A plugin's page commands: those its default set allows, and those it offers only
// behind an explicit grant.
struct PluginCommands {
    std::string_view manifest;  // "core:window", "opener"
    std::string_view plugin;    // the plugin part of a command key
    // Each becomes an "allow-" member of the plugin's "default" set; plugin_manifest also gives it
    // an allow and a deny permission.
    std::span<const std::string_view> in_default_set;
    // These get the same allow and deny permissions but stay out of the default set, so the
    // capability granted here never reaches them.
    std::span<const std::string_view> outside_default_set;
};

// Command names keep the underscores pages send; permission_suffix turns them into hyphenated
// permission identifiers, while the command tables are keyed by the original name.
constexpr std::string_view app_default[] = {
    "bundle_type", "framework_version", "identifier", "name", "register_listener", "remove_listener",
    "supports_multiple_windows", "version",
};
constexpr std::string_view app_other[] = {
    "app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
    "set_app_theme", "set_dock_visibility",
};
constexpr std::string_view event_default[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view image_default[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view menu_default[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked",
    "set_enabled", "set_icon", "set_text", "text",
};
constexpr std::string_view path_default[] = {
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
};
constexpr std::string_view resources_default[] = {"close"};
constexpr std::string_view tray_default[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
};
constexpr std::string_view webview_default[] = {
    "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size",
};
constexpr std::string_view webview_other[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
    "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus", "set_webview_position",
    "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_show",
};
// State queries only: a page never changes the window; fullscreen goes through the sidecar.
constexpr std::string_view window_default[] = {
    "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
    "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title",
};
// Every window-changing command, set_fullscreen included, lives here and so sits only behind an
// explicit grant, which this capability does not give.
constexpr std::string_view window_other[] = {
    "center", "close", "create", "destroy", "hide", "maximize", "minimize", "request_user_attention",
    "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count",
    "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
    "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects", "set_enabled",
    "set_focus", "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size",
    "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
    "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
    "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
    "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging", "toggle_maximize",
    "unmaximize", "unminimize",
};
constexpr std::string_view opener_default[] = {"open_url", "reveal_item_in_dir"};
constexpr std::string_view opener_other[] = {"open_path"};

// In the order the umbrella manifest "core" lists their default sets.
constexpr PluginCommands core_plugins[] = {
    {"core:path", "path", path_default, {}},
    {"core:event", "event", event_default, {}},
    {"core:window", "window", window_default, window_other},
    {"core:webview", "webview", webview_default, webview_other},
    {"core:app", "app", app_default, app_other},
    {"core:image", "image", image_default, {}},
    {"core:resources", "resources", resources_default, {}},
    {"core:menu", "menu", menu_default, {}},
    {"core:tray", "tray", tray_default, {}},
};
// Manifest key and plugin part are both "opener", so plugin_of leaves it as is.
constexpr PluginCommands opener_plugin = {"opener", "opener", opener_default, opener_other};

// A permission with a URL scope and no commands; it joins the opener default set, so its scope
// becomes global for the plugin.
constexpr std::string_view opener_default_urls = "allow-default-urls";
constexpr std::string_view opener_url_patterns[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// The capability of the main window.
constexpr std::string_view granted_sets[] = {"core:default", "opener:default"};
constexpr std::string_view granted_window = "main";

// Replaces each underscore by a hyphen: "set_always_on_top" becomes "set-always-on-top"; a name
// without underscores comes back unchanged.
std::string permission_suffix(std::string_view command) {
    std::string suffix(command);
    for (char& c : suffix) {
        if (c == '_') c = '-';
    }
    return suffix;
}

std::string allow_id(std::string_view command) { return "allow-" + permission_suffix(command); }

// For "opener" the default set gets "allow-open-url" and "allow-reveal-item-in-dir", and the
// permissions map holds six entries, an allow and a deny for each of its three commands, before
// permission_manifests adds the URL one.
PermissionManifest plugin_manifest(const PluginCommands& plugin) {
    PermissionManifest manifest;
    manifest.default_set.identifier = "default";
    for (auto command : plugin.in_default_set) manifest.default_set.members.push_back(allow_id(command));
    for (auto commands : {plugin.in_default_set, plugin.outside_default_set}) {
        for (auto command : commands) {
            std::string suffix = permission_suffix(command);
            Permission& allow = manifest.permissions["allow-" + suffix];
            allow.identifier = "allow-" + suffix;
            allow.commands_allow = {std::string(command)};
            Permission& deny = manifest.permissions["deny-" + suffix];
            deny.identifier = "deny-" + suffix;
            deny.commands_deny = {std::string(command)};
        }
    }
    return manifest;
}

// Keyed by manifest name: "core", each "core:<plugin>" from core_plugins, and "opener". The "core"
// manifest holds no permissions, only a default set naming each plugin's default set.
std::map<std::string, PermissionManifest> permission_manifests() {
    std::map<std::string, PermissionManifest> manifests;
    PermissionManifest& core = manifests["core"];
    core.default_set.identifier = "default";
    for (const auto& plugin : core_plugins) {
        // For example "core:window:default", which expand_member resolves to the default set of
        // the "core:window" manifest.
        core.default_set.members.push_back(std::string(plugin.manifest) + ":default");
        manifests[std::string(plugin.manifest)] = plugin_manifest(plugin);
    }

    PermissionManifest opener = plugin_manifest(opener_plugin);
    Permission default_urls;
    default_urls.identifier = opener_default_urls;
    default_urls.scope_allow.emplace();
    // Each entry is a JSON object with the pattern under "url".
    for (auto pattern : opener_url_patterns) default_urls.scope_allow->push_back({{"url", pattern}});
    opener.permissions[default_urls.identifier] = default_urls;
    // Appended after the allow ids, so expansion yields the open_url and reveal_item_in_dir
    // permissions first and this one last.
    opener.default_set.members.push_back(default_urls.identifier);
    manifests["opener"] = std::move(opener);
    return manifests;
}

// The plugin part of command keys for a manifest: "core:window" -> "window".
std::string plugin_of(std::string_view manifest) {
    // Only the last colon counts: "core:window" gives "window", and "opener", having none, comes
    // back whole.
    auto colon = manifest.rfind(':');
    return std::string(colon == std::string_view::npos ? manifest : manifest.substr(colon + 1));
}

// A permission found by expansion, with the manifest it belongs to, from which
// main_window_permissions derives the plugin part of its command keys.
struct ResolvedPermission {
    std::string manifest;
    // Points into the map handed to expand_member; that map must stay alive and keep the entry
    // while the pointer is used.
    const Permission* permission;
};

// A set member is a permission of the same manifest, or "<manifest>:default".
void expand_member(const std::map<std::string, PermissionManifest>& manifests, const std::string& manifest,
                   const std::string& member, std::vector<ResolvedPermission>& out) {
    constexpr std::string_view set_suffix = ":default";
    // A set reference recurses into the named manifest's default set, that manifest owning its
    // members: "core:default" goes to "core", whose members lead on to "core:path", whose members
    // are plain allow ids.
    if (member.ends_with(set_suffix)) {
        std::string target = member.substr(0, member.size() - set_suffix.size());
        for (const auto& inner : manifests.at(target).default_set.members) expand_member(manifests, target, inner, out);
        return;
    }
    // Plain identifiers are looked up in the owning manifest; .at throws std::out_of_range for a
    // name or manifest not present, as it does for an unknown set above.
    out.push_back({manifest, &manifests.at(manifest).permissions.at(member)});
}

}  // namespace

// Builds the manifests, expands the granted sets into permissions, then files each permission's
// commands under "plugin|command" keys and its command-free scopes under the plugin name.
RuntimePermissions main_window_permissions() {
    RuntimePermissions result;
    result.manifests = permission_manifests();

    std::vector<ResolvedPermission> granted;
    // The empty manifest name is never looked up, since every granted set ends in ":default" and
    // is resolved by its own name.
    for (auto set : granted_sets) expand_member(result.manifests, {}, std::string(set), granted);

    Grant grant;
    grant.windows = {std::string(granted_window)};
    grant.context = PageContext::Local;
    for (const auto& [manifest, permission] : granted) {
        std::string plugin = plugin_of(manifest);
        bool names_commands = !permission->commands_allow.empty() || !permission->commands_deny.empty();
        bool has_scope = permission->scope_allow || permission->scope_deny;
        // A fresh copy per permission, so a scope_id given to one permission does not carry into
        // the grants of the next.
        Grant command_grant = grant;
        if (names_commands && has_scope) {
            // Scope entries that travel with commands apply to those commands only.
            command_grant.scope_id = result.command_scopes.size();
            // The id is the table's size before the insert, so ids run 0, 1, 2 as command-scoped
            // permissions appear; a missing allow or deny list becomes empty.
            auto& scope = result.command_scopes[*command_grant.scope_id];
            scope.allow = permission->scope_allow.value_or(std::vector<nlohmann::json>{});
            scope.deny = permission->scope_deny.value_or(std::vector<nlohmann::json>{});
        }
        // Keys join plugin and command with "|": allow-is-focused of "core:window" files a grant
        // under "window|is_focused". Only allow permissions are reached from these sets, so
        // denied_commands stays empty here.
        for (const auto& command : permission->commands_allow) {
            result.allowed_commands[plugin + "|" + command].push_back(command_grant);
        }
        for (const auto& command : permission->commands_deny) {
            result.denied_commands[plugin + "|" + command].push_back(command_grant);
        }
        // Scope without commands applies to every command of the plugin: allow-default-urls adds
        // its four URL entries to global_scope["opener"]. Lists from several permissions are
        // concatenated, not merged.
        if (!names_commands && has_scope) {
            auto& scope = result.global_scope[plugin];
            if (permission->scope_allow) scope.allow.insert(scope.allow.end(), permission->scope_allow->begin(), permission->scope_allow->end());
            if (permission->scope_deny) scope.deny.insert(scope.deny.end(), permission->scope_deny->begin(), permission->scope_deny->end());
        }
    }
    return result;
}

}  // namespace lumacrest::context
