#pragma once
// Scripts the shell runs in its main window.

#include <string_view>

namespace lumacrest::context {

// The main window's initialization script: on the sidecar's pages it turns F11 and
// Escape into requests to the sidecar's fullscreen endpoint. Exact bytes, CRLF line ends.
std::string_view fullscreen_key_script();

// Switches the splash page to its error state; does nothing on a page without the hook.
inline constexpr std::string_view failure_hook_script =
    "window.__tovelSidecarFailed && window.__tovelSidecarFailed()";

}  // namespace lumacrest::context
