#include "main/config.hpp"

#include <array>
#include <cstdint>

#include "platform/fatal.hpp"
#include "updater/journal.hpp"
#include "url/url.hpp"

namespace lumacrest::shell {

json::ReadResult<AppConfig> parse_app_config(std::string_view text) { return json::read_record<AppConfig>(text); }

namespace {

// One code point decoded from the front of `bytes`: its value and length; nothing when
// the bytes there are not well-formed UTF-8.
struct CodePoint {
    char32_t value;
    std::size_t length;
};

std::optional<CodePoint> decode_front(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    const auto lead = static_cast<std::uint8_t>(bytes[0]);
    if (lead < 0x80) return CodePoint{lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07u, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (bytes.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(bytes[i]);
        if ((next & 0xC0u) != 0x80u) return std::nullopt;
        value = (value << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return std::nullopt;
    return CodePoint{value, length};
}

// The last code point of `bytes`, found by stepping back over continuation bytes.
std::optional<CodePoint> decode_back(std::string_view bytes) {
    std::size_t start = bytes.size();
    for (std::size_t stepped = 0; start > 0 && stepped < 4; ++stepped) {
        --start;
        if ((static_cast<std::uint8_t>(bytes[start]) & 0xC0u) != 0x80u) {
            auto decoded = decode_front(bytes.substr(start));
            if (decoded && decoded->length == bytes.size() - start) return decoded;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    while (auto c = decode_front(text)) {
        if (!is_white_space(c->value)) break;
        text.remove_prefix(c->length);
    }
    while (auto c = decode_back(text)) {
        if (!is_white_space(c->value)) break;
        text.remove_suffix(c->length);
    }
    return text;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        auto c = decode_front(bytes);
        if (!c) return false;
        bytes.remove_prefix(c->length);
    }
    return true;
}

std::expected<AppConfig, std::string> load_app_config_from(const webview::Result<platform::Path>& resolved) {
    if (!resolved) {
        return std::unexpected("could not resolve bundled config '" + std::string(bundled_config_path) + "': " +
                               resolved.error());
    }
    const std::string shown_path = platform::display_text(*resolved);
    auto text = platform::read_file(*resolved);
    if (!text) return std::unexpected("could not read bundled config '" + shown_path + "': " + text.error().message);
    if (!is_valid_utf8(*text)) {
        return std::unexpected("could not read bundled config '" + shown_path + "': stream did not contain valid UTF-8");
    }
    auto config = parse_app_config(*text);
    if (!config) return std::unexpected("invalid JSON in bundled config '" + shown_path + "': " + config.error().message);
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
    std::string_view trimmed = trim_white_space(*configured);
    auto parsed = url::parse(trimmed);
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
