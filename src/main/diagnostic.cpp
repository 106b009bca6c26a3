/*
 * Builds the diagnostic configuration report and writes it to a file. write_print_config finds the
 * configuration beside the executable, print_config_report reads it leniently and fills a fixed
 * set of keys, and write_pretty sorts and indents them.
 */
#include "main/diagnostic.hpp"

#include <nlohmann/json.hpp>

#include "json/writer.hpp"
#include "main/config.hpp"
#include "platform/env.hpp"
#include "platform/utf8.hpp"
#include "updater/journal.hpp"

namespace lumacrest::shell {

namespace {
constexpr std::string_view built_environment = "production";

nlohmann::json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}
}  // namespace

// The value is read and thrown away; the report reads TOVEL_ENV again later, only to show it.
void read_env_override() { (void)platform::env_get("TOVEL_ENV"); }

platform::Path config_path_beside(const platform::Path& executable) {
    return executable.parent_path() / "config" / ("env." + std::string(built_environment) + ".json");
}

std::string print_config_report(const platform::Path& config_file, const std::optional<std::string>& runtime_var) {
    std::optional<AppConfig> config;
    // A file that cannot be read, decoded or parsed leaves config empty, and the fields drawn from
    // it become null rather than an error.
    if (auto text = platform::read_file(config_file); text && platform::is_valid_utf8(*text)) {
        if (auto parsed = parse_app_config(*text)) config = std::move(*parsed);
    }

    nlohmann::json report = nlohmann::json::object();
    report["baked_env"] = built_environment;
    report["cloud_url"] = config ? nlohmann::json(config->cloud_url) : nlohmann::json(nullptr);
    report["config_environment"] = config ? nlohmann::json(config->environment) : nlohmann::json(nullptr);
    report["config_file"] = platform::display_text(config_file);
    report["debug_build"] = false;
    report["environment"] = built_environment;
    report["flavor"] = "standard";
    report["runtime_override_allowed"] = false;
    report["runtime_var"] = text_or_null(runtime_var);
    // The update URL goes through normalize_update_url first, so a rejected address shows as null,
    // while cloud_url appears as written.
    report["update_url"] = text_or_null(config ? normalize_update_url(config->update_url) : std::nullopt);
    report["version"] = updater::APP_VERSION;
    return json::write_pretty(report);
}

platform::Result<void> write_print_config(std::string_view file) {
    read_env_override();
    auto executable = platform::current_executable_path();
    // Only a missing executable path fails here; a bad configuration still produces a report.
    if (!executable) return std::unexpected(executable.error());
    std::string report = print_config_report(config_path_beside(*executable), platform::env_get("TOVEL_ENV"));
    return platform::write_file(platform::path_from_utf8(file), report);
}

}  // namespace lumacrest::shell
