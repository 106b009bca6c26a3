// The decisions of the launcher, apart from its effects.

#include <string>

#include "main/sidecar_launch.hpp"

namespace lumacrest::shell {

// An override, even an empty text, wins over the resolved path. Only when both are missing does
// the bare sidecar name become the path.
platform::Path sidecar_executable_path(const std::optional<std::string>& override_path,
                                       const webview::Result<platform::Path>& resolved) {
    if (override_path) return platform::path_from_utf8(*override_path);
    if (resolved) return *resolved;
    return platform::path_from_utf8(sidecar_bare_name);
}

platform::Environment sidecar_environment(platform::Environment inherited, std::string_view cloud_url,
                                          const std::optional<std::string>& update_url,
                                          const platform::Path& updates_dir) {
    platform::environment_set(inherited, "TOVEL_CLOUD_URL", cloud_url);
    platform::environment_set(inherited, "TOVEL_APP_VERSION", updater::APP_VERSION);
    // Both variables are always removed from what the shell inherited, whatever the update
    // setting.
    platform::environment_remove(inherited, "TOVEL_LAB_SESSION");
    platform::environment_remove(inherited, "TOVEL_UPDATE_CA_FILE");
    if (update_url) {
        platform::environment_set(inherited, "TOVEL_AUTO_UPDATE_ENABLED", "1");
        platform::environment_set(inherited, "TOVEL_UPDATE_URL", *update_url);
        platform::environment_set(inherited, "TOVEL_UPDATES_DIR", platform::display_text(updates_dir));
        platform::environment_set(inherited, "TOVEL_SHELL_UPDATE_PROTOCOL", "1");
    } else {
        // Without an update address, any inherited auto-update switch and address are removed.
        platform::environment_remove(inherited, "TOVEL_AUTO_UPDATE_ENABLED");
        platform::environment_remove(inherited, "TOVEL_UPDATE_URL");
    }
    return inherited;
}

std::optional<url::Url> session_url(std::uint16_t port, std::string_view token) {
    std::string text = "http://127.0.0.1:";
    text += std::to_string(port);
    text += "/__session?t=";
    text += token;
    return url::parse(text);
}

FailedStartEnding judge_failed_start(const std::optional<updater::Outcome>& outcome) {
    // The three flags are whether to record an outcome, whether a rollback is safe, and whether to
    // exit for the update. The stay value leaves all three false.
    constexpr FailedStartEnding write_and_roll_back{.write_outcome = true, .rollback_safe = true, .exit_for_update = true};
    constexpr FailedStartEnding write_and_stay{.write_outcome = true, .rollback_safe = false, .exit_for_update = false};
    constexpr FailedStartEnding roll_back{.write_outcome = false, .rollback_safe = false, .exit_for_update = true};
    constexpr FailedStartEnding stay{};

    // No outcome at all records one and rolls back.
    if (!outcome) return write_and_roll_back;
    // A verdict the new version already gave stands.
    if (outcome->status == "OK") return stay;
    // "FAILED" rolls back without writing only when rollback_safe is true; otherwise the shell
    // stays.
    if (outcome->status == "FAILED") return outcome->rollback_safe == true ? roll_back : stay;
    // Once the database was touched, going back is no longer safe.
    if (outcome->db_touched == true) return write_and_stay;
    // An outcome with no phase, or one still at "STARTED", counts as a start that did not get far
    // enough to touch anything.
    if (outcome->phase.empty() || outcome->phase == "STARTED") return write_and_roll_back;
    if (outcome->phase == "DB_READY" && outcome->rollback_safe == true) return write_and_roll_back;
    // Example: phase "DB_READY" without a safe rollback, or any other phase, records an outcome
    // and stays.
    return write_and_stay;
}

}  // namespace lumacrest::shell
