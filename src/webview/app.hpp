#pragma once
// The webview application framework: builder, event loop, windows, page commands.
//
// Everything here may be called from any thread unless it says otherwise; window
// operations asked for off the main thread are carried to it, and only the fullscreen
// query waits for the main thread's answer.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fs.hpp"
#include "url/url.hpp"
#include "webview/app_context.hpp"

namespace lumacrest::webview {

template <class T>
using Result = std::expected<T, std::string>;

// The framework's own origin for embedded pages is lumacrest://localhost (is_local_page), the
// only one it serves pages under. Its asset scheme for local files serves nothing.
inline constexpr std::string_view app_scheme = "lumacrest";
inline constexpr std::string_view asset_scheme = "lumacrest-asset";

struct LogicalSize {
    double width = 0;
    double height = 0;
};

struct AppPage {
    std::string path;  // app-relative, e.g. "index.html"
};
struct ExternalPage {
    url::Url url;
};
using WindowContent = std::variant<AppPage, ExternalPage>;

// Consulted once for each address the window's main frame is to load, before anything is
// requested from it: for a navigation, and again for each redirect hop. A click on a link
// of the main frame's page is judged before its load starts; a navigation the page makes by
// script, once its load has started (which stops the requests the page had in flight), but
// still before its request leaves. Also consulted for every request of a page for a new
// window, which is never opened. False cancels the navigation and the page stays. Subframes
// are left to the page's content security policy and never reach the hook.
using NavigationHook = std::function<bool(const url::Url&)>;

struct WindowSpec {
    std::string label;
    WindowContent content;
    std::string title;
    LogicalSize inner_size{800, 600};
    std::optional<LogicalSize> min_inner_size;
    bool centered = false;
    std::vector<std::string> main_frame_init_scripts;  // run at the creation of every main-frame document
    NavigationHook on_navigation;
    // When the window's page is gone (its web process ended, or a refused address took its
    // place), the window loads the last page it showed again. After three such returns within
    // a minute it gives up on that page: it shows its first page once more and runs this
    // script there once that page has loaded, and does so again on every later end, unless
    // that fallback itself is gone three times within a minute.
    std::string fallback_script;
};

namespace detail {
struct WindowCore;
struct AppCore;
}  // namespace detail

class WindowHandle {
public:
    explicit WindowHandle(std::shared_ptr<detail::WindowCore> core) : core_(std::move(core)) {}

    const std::string& label() const;
    Result<void> navigate(const url::Url& url) const;
    // Runs once the window's current first page has loaded, when asked for earlier.
    Result<void> eval(std::string script) const;
    Result<bool> is_fullscreen() const;  // waits for the main thread
    Result<void> set_fullscreen(bool fullscreen) const;
    Result<void> unminimize() const;
    Result<void> set_focus() const;

private:
    std::shared_ptr<detail::WindowCore> core_;
};

// One page command of the application's own, already admitted by the permission tables.
struct Invocation {
    std::string command;
    nlohmann::json arguments;
    std::string window_label;
    std::string origin;  // the calling page's origin as the engine reports it
    std::function<void(Result<std::string>)> respond;  // reply: JSON text, or an error message
};

class AppHandle;
using SetupHook = std::function<void(AppHandle&)>;
// Returns false when the command is not the handler's; the framework then answers the page.
using CommandHandler = std::function<bool(AppHandle&, Invocation&)>;

enum class RunEventKind { Ready, ExitRequested, Exit };
struct RunEvent {
    RunEventKind kind = RunEventKind::Ready;
    int exit_code = 0;
};
using RunEventHandler = std::function<void(AppHandle&, const RunEvent&)>;

class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

    // A path relative to the resource folder (the running executable's folder).
    Result<platform::Path> resolve_resource(std::string_view relative) const;

    // Shared state, one value per type; manage() during setup, on the main thread.
    template <class T>
    void manage(std::shared_ptr<T> value) const {
        manage_erased(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
    }
    template <class T>
    std::shared_ptr<T> try_state() const {
        return std::static_pointer_cast<T>(state_erased(std::type_index(typeid(T))));
    }

    std::optional<WindowHandle> get_window(std::string_view label) const;
    // On the main thread the window is built at once and a failure is returned; from another
    // thread the build is carried over and its failure is dropped. The label is taken at once.
    Result<WindowHandle> build_window(WindowSpec spec) const;
    // Ends the event loop with `exit_code`; once the loop is gone, ends the process at once.
    void exit(int exit_code) const;
    // The opener plugin: hands the address to the system's default handler.
    Result<void> open_external(std::string_view address) const;

private:
    void manage_erased(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> state_erased(std::type_index type) const;
    std::shared_ptr<detail::AppCore> core_;
};

class App {
public:
    explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
    AppHandle handle() const { return AppHandle(core_); }
    // Runs the event loop on the calling (main) thread and ends the process when the
    // application exits; the Exit event is delivered once, last.
    [[noreturn]] void run(RunEventHandler on_event);

private:
    std::shared_ptr<detail::AppCore> core_;
};

class AppBuilder {
public:
    AppBuilder& with_opener();
    AppBuilder& setup(SetupHook hook);
    AppBuilder& invoke_handler(CommandHandler handler);
    // Loads the GUI backend module that lies beside the executable.
    Result<App> build(AppContext context);

private:
    bool opener_ = false;
    SetupHook setup_;
    CommandHandler handler_;
};

}  // namespace lumacrest::webview
