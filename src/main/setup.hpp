#pragma once
// Setup of the GUI process: configuration, shared state, the main window, the launcher.

#include <functional>
#include <string_view>

#include "main/shared_state.hpp"
#include "url/url.hpp"
#include "webview/app.hpp"

namespace lumacrest::shell {

// The framework's setup hook. Every failure in it ends the program.
void setup_shell(webview::AppHandle& app);

// The main window's navigation filter: the framework's own pages (lumacrest://localhost and
// nothing else), and the sidecar's
// loopback address on its port once the sidecar is ready. Everything else is refused, and
// addresses the system's default handler may take (mailto:, tel:, http://, https://) are
// handed to `open_external`; any other scheme is refused without being opened.
bool allow_main_navigation(PortCell& cell, const url::Url& target,
                           const std::function<void(std::string_view)>& open_external);

}  // namespace lumacrest::shell
