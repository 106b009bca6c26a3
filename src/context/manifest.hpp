#pragma once
// The application manifest handed to the webview framework at start.

#include "webview/app_context.hpp"

namespace lumacrest::context {

// The asset table compiled into the executable: the splash page under "/index.html"
// with its script hash.
webview::AssetTable embedded_asset_table();

// Builds the complete manifest around the given assets. Reads nothing outside the
// executable; every call yields an equal record. Ends the process if the compiled-in
// version text does not parse.
webview::AppContext generate_app_context(webview::AssetTable assets);

// The page-command permissions of the main window, resolved from the permission
// manifests of the framework's core plugins and of the opener plugin.
webview::RuntimePermissions main_window_permissions();

}  // namespace lumacrest::context
