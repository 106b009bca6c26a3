#pragma once
// The configuration file installed with the program, and the address checks around it.

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/record.hpp"
#include "platform/fs.hpp"
#include "webview/app.hpp"

namespace lumacrest::shell {

struct AppConfig {
    std::string environment;
    std::string cloud_url;                  // as written: neither trimmed nor validated
    std::string health_path;
    std::optional<std::string> update_url;  // as written; absent or null is none
    std::string version;                    // replaced by APP_VERSION once loaded
    bool operator==(const AppConfig&) const = default;
};

constexpr auto record_spec(std::type_identity<AppConfig>) {
    return json::record<AppConfig>("AppConfig",
                                   json::required("environment", &AppConfig::environment),
                                   json::required("cloudUrl", &AppConfig::cloud_url),
                                   json::required("healthPath", &AppConfig::health_path),
                                   json::defaulted("updateUrl", &AppConfig::update_url),
                                   json::defaulted("version", &AppConfig::version));
}

// The loaded configuration as the application's shared state; get_config reads it.
struct ConfigState {
    std::mutex lock;
    AppConfig config;
};

// "config/env.production.json": the environment is fixed when the program is built.
inline constexpr std::string_view bundled_config_path = "config/env.production.json";

json::ReadResult<AppConfig> parse_app_config(std::string_view text);

// Reads and parses the configuration at `resolved` (the resource resolver's answer for
// bundled_config_path), with version replaced by APP_VERSION. The error is the complete
// message the program stops with.
std::expected<AppConfig, std::string> load_app_config_from(const webview::Result<platform::Path>& resolved);
// The configuration of the running program; stops the program when it cannot be loaded.
AppConfig load_app_config(const webview::AppHandle& app);

// The update address to hand on, or none when it must not be used: only https with a host
// that is not loopback and no user name or password. The result is the text as written,
// trimmed of white space and of every trailing "/".
std::optional<std::string> normalize_update_url(const std::optional<std::string>& configured);

// Exactly "localhost", "127.0.0.1", "::1" or "[::1]": hosts as the URL parser serialises them.
bool is_loopback_host(std::optional<std::string_view> host);

}  // namespace lumacrest::shell
