#pragma once
// The application manifest the framework is built with: identity, security policy,
// embedded assets, icon, package information, page-command permissions, page scripts.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumacrest::webview {

struct ManifestConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string csp;
    std::string frontend_dir;
    std::vector<std::string> bundle_icons;
    bool operator==(const ManifestConfig&) const = default;
};

enum class HashKind { Script, Style };

struct HashSource {
    HashKind kind = HashKind::Script;
    std::string source;  // "'sha256-<base64>'"
    bool operator==(const HashSource&) const = default;
};

struct AssetTable {
    std::map<std::string, std::string_view, std::less<>> assets;  // key -> Brotli-compressed bytes
    std::vector<HashSource> global_hashes;
    std::map<std::string, std::vector<HashSource>, std::less<>> page_hashes;
    bool operator==(const AssetTable&) const = default;
};

// The decompressed bytes of an asset; nothing for a key that is not in the table.
std::optional<std::string> asset_get(const AssetTable& table, std::string_view key);

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;  // straight alpha, rows top to bottom
    bool operator==(const Image& other) const {
        return width == other.width && height == other.height &&
               std::equal(rgba.begin(), rgba.end(), other.rgba.begin(), other.rgba.end());
    }
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;
    std::string build;
    bool operator==(const SemVer&) const = default;
};
// Semantic Versioning 2.0.0.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageMeta {
    std::string display_name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
    bool operator==(const PackageMeta&) const = default;
};

// --- Page-command permissions -------------------------------------------------------

struct Permission {
    std::string identifier;
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
    std::optional<std::vector<nlohmann::json>> scope_allow;
    std::optional<std::vector<nlohmann::json>> scope_deny;
    bool operator==(const Permission&) const = default;
};

struct PermissionSet {
    std::string identifier;   // "default"
    std::string description;
    std::vector<std::string> members;  // "allow-x" of the same manifest, or "<manifest>:default"
    bool operator==(const PermissionSet&) const = default;
};

struct PermissionManifest {
    PermissionSet default_set;
    std::map<std::string, Permission> permissions;
    bool operator==(const PermissionManifest&) const = default;
};

enum class PageContext { Local /* the framework's own pages */, Remote };

struct Grant {
    std::vector<std::string> windows;   // label patterns
    std::vector<std::string> webviews;
    PageContext context = PageContext::Local;
    std::vector<std::string> remote_urls;  // patterns, for Remote
    std::optional<std::size_t> scope_id;
    bool operator==(const Grant&) const = default;
};

struct ScopeEntries {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
    bool operator==(const ScopeEntries&) const = default;
};

// Command keys are "plugin|command"; the application's own commands have no plugin part.
struct RuntimePermissions {
    std::map<std::string, PermissionManifest> manifests;
    std::map<std::string, std::vector<Grant>> allowed_commands;
    std::map<std::string, std::vector<Grant>> denied_commands;
    std::map<std::size_t, ScopeEntries> command_scopes;
    std::map<std::string, ScopeEntries> global_scope;  // keyed by plugin
    bool operator==(const RuntimePermissions&) const = default;
};

struct AppContext {
    ManifestConfig config;
    AssetTable assets;
    Image default_window_icon;
    PackageMeta package;
    RuntimePermissions permissions;
    std::vector<std::string_view> global_scripts;  // run in every page before its own scripts
    bool operator==(const AppContext&) const = default;
};

// The framework's page-side API bundle and the opener plugin's page API.
std::string_view page_api_script();
std::string_view opener_page_api_script();

}  // namespace lumacrest::webview
