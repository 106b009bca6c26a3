/*
 * Assembles the webview framework's application context from data compiled into the executable.
 * embedded_asset_table turns the embedded frontend files into the asset map and the per-page
 * script hash lists. generate_app_context wraps a given table with the manifest settings, package
 * metadata, window icon, main-window permissions and the two page API scripts, building each
 * afresh on every call. Building the package metadata stops the process through platform::fatal
 * when the version text does not parse.
 */
#include "context/manifest.hpp"

#include <string>

#include "context/embedded_data.hpp"
#include "context/page_scripts.hpp"
#include "platform/fatal.hpp"

namespace lumacrest::context {
namespace {

constexpr std::string_view product_name = "Lumacrest Desktop";
constexpr std::string_view version_text = "1.4.3";

webview::ManifestConfig manifest_config() {
    return {
        .product_name = std::string(product_name),
        .version = std::string(version_text),
        .identifier = "com.quennoria.lumacrest.desktop",
        .csp = "default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'; "
               "img-src 'self' data:; script-src 'self'",
        .frontend_dir = std::string(embedded::frontend_dir),
        .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"},
    };
}

webview::PackageMeta package_meta() {
    // Parsed on each call from the same text the config carries, so config and package report one
    // version.
    auto version = webview::parse_semver(version_text);
    if (!version) platform::fatal("invalid package version '1.4.3'");
    return {
        .display_name = std::string(product_name),
        .version = *version,
        .authors = "",
        .description = std::string(product_name) +
                       " \u2014 thin native shell for Lumacrest Cloud. No local backend, no local database, "
                       "no business logic.",
        .package_name = "lumacrest-desktop",
    };
}

}  // namespace

webview::AssetTable embedded_asset_table() {
    webview::AssetTable table;
    for (const auto& file : embedded::frontend_files) {
        table.assets.emplace(std::string(file.key), file.brotli);
        // Pages without inline scripts get no page_hashes entry at all, so that map only holds
        // keys of pages with at least one hash.
        if (file.script_hashes.empty()) continue;
        auto& hashes = table.page_hashes[std::string(file.key)];
        for (auto source : file.script_hashes) {
            hashes.push_back({.kind = webview::HashKind::Script, .source = std::string(source)});
        }
    }
    return table;
}

webview::AppContext generate_app_context(webview::AssetTable assets) {
    return {
        .config = manifest_config(),
        .assets = std::move(assets),
        .default_window_icon = {.width = embedded::window_icon_size,
                                .height = embedded::window_icon_size,
                                .rgba = embedded::window_icon_rgba},
        .package = package_meta(),
        .permissions = main_window_permissions(),
        .global_scripts = {webview::page_api_script(), webview::opener_page_api_script()},
    };
}

std::string_view fullscreen_key_script() { return embedded::fullscreen_key_script_text; }

}  // namespace lumacrest::context
