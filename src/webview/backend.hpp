#pragma once
// The seam between the framework and the GUI toolkit that draws its windows. The backend
// lives in a module of its own (loaded at build time of the application) so that the
// program links no GUI library until it really shows a window.
//
// Every call below runs on the main thread, except post() and is_main_thread(), which
// any thread may call.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "webview/app.hpp"

namespace lumacrest::webview {

// What the framework answers for one request under its own scheme.
struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The framework's side, called by the backend on the main thread.
class BackendHost {
public:
    virtual ~BackendHost() = default;
    // A request under the "lumacrest" or "lumacrest-asset" scheme.
    virtual AssetResponse serve(std::string_view uri) = 0;
    // Before the window's main frame loads an address: before its request leaves, again for
    // each redirect hop, and for an address that sends no request before it takes the page's
    // place (new_window: a page asked for a new window, which is never opened whatever the
    // answer). Never for a subframe.
    virtual bool allow_navigation(std::string_view label, std::string_view uri, bool new_window) = 0;
    // A page command from the window's top document; `page_uri` is the address of the
    // document that sent it, as that document had it when it called.
    virtual void page_message(std::string_view label, std::string_view page_uri, std::string_view message,
                              std::function<void(Result<std::string>)> reply) = 0;
    // The window is gone (closed by the user or destroyed).
    virtual void window_destroyed(std::string_view label) = 0;
};

struct BackendConfig {
    std::vector<std::string> global_scripts;  // every page, before its own scripts
    Image icon;                               // the windows' default icon; may be empty
};

struct BackendWindowSpec {
    std::string label;
    std::string uri;
    std::string title;
    LogicalSize inner_size;
    std::optional<LogicalSize> min_inner_size;
    bool centered = false;
    std::vector<std::string> main_frame_init_scripts;
    std::string fallback_script;
};

class BackendWindow {
public:
    virtual ~BackendWindow() = default;
    virtual void navigate(const std::string& uri) = 0;
    // Queued until the first page has loaded when asked for earlier.
    virtual void eval(const std::string& script) = 0;
    virtual bool is_fullscreen() = 0;
    virtual void set_fullscreen(bool fullscreen) = 0;
    virtual void unminimize() = 0;
    virtual void focus() = 0;
    // The window and webview page commands the toolkit can answer ("window|is_maximized").
    // Returns nothing for a command the backend does not offer.
    virtual std::optional<Result<nlohmann::json>> command(std::string_view key, const nlohmann::json& args) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Opens the display and prepares the engine; fails without a display.
    virtual Result<void> start(BackendHost& host, const BackendConfig& config) = 0;
    // Runs the event loop until quit().
    virtual void run() = 0;
    virtual void quit() = 0;
    // Carries `task` to the main thread; tasks run in the order posted.
    virtual void post(std::function<void()> task) = 0;
    virtual bool is_main_thread() const = 0;
    virtual Result<std::unique_ptr<BackendWindow>> create_window(const BackendWindowSpec& spec) = 0;
    // Hands an address to the system's default handler.
    virtual Result<void> open_default(const std::string& uri) = 0;
    // Monitors and the like, for window commands that need no window.
    virtual std::optional<Result<nlohmann::json>> command(std::string_view key, const nlohmann::json& args) = 0;
};

// The module's one export: a new backend, or null when `abi` is not the module's.
inline constexpr int backend_abi = 3;
inline constexpr const char* backend_factory_symbol = "lumacrest_webview_create_backend";
using BackendFactory = Backend* (*)(int abi);

}  // namespace lumacrest::webview
