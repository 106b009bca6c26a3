#pragma once
// The sidecar launcher thread: start the sidecar, wait for its readiness, show its session.

#include <optional>
#include <string>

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

}  // namespace lumacrest::shell
