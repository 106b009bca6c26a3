#pragma once
// The sidecar launcher thread: start the sidecar, wait for its readiness, show its session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "updater/journal.hpp"
#include "url/url.hpp"
#include "webview/app.hpp"

namespace lumacrest::shell {

struct LauncherInputs {
    webview::AppHandle app;
    webview::WindowHandle main_window;
    std::string cloud_url;                  // as configured
    std::optional<url::Url> cloud_origin;   // cloud_url parsed, or none
    std::optional<std::string> update_url;  // normalize_update_url of updateUrl
};

// Body of the launcher thread; runs once.
void launch_sidecar(LauncherInputs inputs);

inline constexpr std::string_view sidecar_resource_path = "sidecar/tovel-sidecar/tovel-sidecar.exe";
// Left to the system's executable search when the resource folder cannot be resolved.
inline constexpr std::string_view sidecar_bare_name = "tovel-sidecar.exe";
inline constexpr int failed_sidecar_exit_code = 1;

// The override from TOVEL_SIDECAR_EXE (valid Unicode only) wins, then the resource path.
platform::Path sidecar_executable_path(const std::optional<std::string>& override_path,
                                       const webview::Result<platform::Path>& resolved);

// The shell's environment with what the sidecar is told added and what it must not see
// removed. Without an update address the update variables the shell has stay as they are,
// except the two that would switch the sidecar's updating on.
platform::Environment sidecar_environment(platform::Environment inherited, std::string_view cloud_url,
                                          const std::optional<std::string>& update_url,
                                          const platform::Path& updates_dir);

// "http://127.0.0.1:{port}/__session?t={token}", parsed; the token goes in as received and
// the parser percent-encodes what a query may not hold.
std::optional<url::Url> session_url(std::uint16_t port, std::string_view token);

// What a failed start does in a freshly installed version, by the verdict found for it.
struct FailedStartEnding {
    bool write_outcome = false;
    bool rollback_safe = false;  // as written into outcome.json
    bool exit_for_update = false;  // else the splash page's failure hook
    bool operator==(const FailedStartEnding&) const = default;
};
FailedStartEnding judge_failed_start(const std::optional<updater::Outcome>& outcome);

}  // namespace lumacrest::shell
