/*
 * Loads the bundled configuration and screens addresses from it. load_app_config_from turns each
 * failure (unresolved path, unreadable file, invalid UTF-8, bad JSON) into the full message that
 * load_app_config stops with. normalize_update_url and is_loopback_host decide whether a
 * configured update address may be passed on.
 */
#include "main/config.hpp"

#include <array>

#include "platform/fatal.hpp"
#include "platform/utf8.hpp"
#include "updater/journal.hpp"
#include "url/url.hpp"

namespace lumacrest::shell {

json::ReadResult<AppConfig> parse_app_config(std::string_view text) { return json::read_record<AppConfig>(text); }

std::expected<AppConfig, std::string> load_app_config_from(const webview::Result<platform::Path>& resolved) {
    if (!resolved) {
        return std::unexpected("could not resolve bundled config '" + std::string(bundled_config_path) + "': " +
                               resolved.error());
    }
    const std::string shown_path = platform::display_text(*resolved);
    auto text = platform::read_file(*resolved);
    if (!text) return std::unexpected("could not read bundled config '" + shown_path + "': " + text.error().message);
    // UTF-8 is checked before parsing, so invalid bytes get their own message rather than a JSON
    // error.
    if (!platform::is_valid_utf8(*text)) {
        return std::unexpected("could not read bundled config '" + shown_path + "': stream did not contain valid UTF-8");
    }
    auto config = parse_app_config(*text);
    if (!config) return std::unexpected("invalid JSON in bundled config '" + shown_path + "': " + config.error().message);
    // Any version written in the file is overwritten, so the built-in value always wins.
    config->version = std::string(updater::APP_VERSION);
    return std::move(*config);
}

AppConfig load_app_config(const webview::AppHandle& app) {
    auto config = load_app_config_from(app.resolve_resource(bundled_config_path));
    if (!config) platform::fatal(config.error());
    return std::move(*config);
}

std::optional<std::string> normalize_update_url(const std::optional<std::string>& configured) {
    if (!configured) return std::nullopt;
    std::string_view trimmed = platform::trim_unicode_white_space(*configured);
    auto parsed = url::parse(trimmed);
    // The checks use the parsed form, but the result is the trimmed original text, not the
    // parser's serialisation.
    if (!parsed) return std::nullopt;
    if (parsed->scheme != "https" || !parsed->host || !parsed->username.empty() || !parsed->password.empty() ||
        is_loopback_host(parsed->host)) {
        return std::nullopt;
    }
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    return std::string(trimmed);
}

bool is_loopback_host(std::optional<std::string_view> host) {
    if (!host) return false;
    static constexpr std::array<std::string_view, 4> loopback{"localhost", "127.0.0.1", "::1", "[::1]"};
    for (std::string_view name : loopback) {
        if (*host == name) return true;
    }
    return false;
}

}  // namespace lumacrest::shell
