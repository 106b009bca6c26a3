/*
 * Runs the application over a GUI backend loaded as a module beside the executable.
 * AppBuilder::build loads the module, creates the backend through its factory and starts it with
 * an AppCore that receives the backend's callbacks. AppCore holds the window table (guarded by
 * windows_lock), the state map, the command handler and the permissions. Page messages are parsed
 * and admitted, then routed to built-in plugin commands or to the application's handler. Handle
 * operations run at once on the main thread and are otherwise posted to the backend's loop.
 * App::run posts setup and Ready, runs the loop, delivers Exit and ends the process.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "platform/fs.hpp"
#include "webview/assets.hpp"
#include "webview/core.hpp"
#include "webview/page_message.hpp"

namespace lumacrest::webview {

using detail::AppCore;
using detail::LoopState;
using detail::WindowCore;

namespace {

// Name of the GUI backend module beside the executable; empty where there is none.
constexpr std::string_view backend_module_name = LUMACREST_WEBVIEW_BACKEND_MODULE;

// std::_Exit runs no atexit handlers or static destructors, so stdout and stderr are flushed by
// hand first.
[[noreturn]] void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

// Every leading slash is dropped so that the path follows exactly one slash. "/index.html" and
// "index.html" both end in "://localhost/index.html", and "" gives the root.
std::string app_page_uri(const std::string& path) {
    std::string_view relative = path;
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    return std::string(app_scheme) + "://localhost/" + std::string(relative);
}

}  // namespace

// --- AppCore: the backend's callbacks ------------------------------------------------

namespace detail {

std::shared_ptr<WindowCore> AppCore::find_window(std::string_view label) {
    std::lock_guard lock(windows_lock);
    auto it = windows.find(label);
    // The shared pointer is copied under the lock, so the window outlives the lock even if it is
    // destroyed meanwhile.
    return it == windows.end() ? nullptr : it->second;
}

void AppCore::deliver(const RunEvent& event) {
    if (!on_event) return;
    AppHandle app = handle();
    on_event(app, event);
}

AssetResponse AppCore::serve(std::string_view uri) { return serve_request(context, uri); }

// An address that does not parse is refused. With no window or no hook the navigation is allowed,
// and a hook that throws counts as a refusal.
bool AppCore::allow_navigation(std::string_view label, std::string_view uri, bool new_window) {
    std::optional<url::Url> parsed = url::parse(uri);
    if (!parsed) return false;
    std::shared_ptr<WindowCore> window = find_window(label);
    bool allowed = true;
    if (window && window->on_navigation) {
        try {
            allowed = window->on_navigation(*parsed);
        } catch (...) {
            allowed = false;
        }
    }
    // A new window is never opened: the hook has seen the address, which is all it needs to
    // hand it elsewhere.
    return allowed && !new_window;
}

void AppCore::page_message(std::string_view label, std::string_view page_uri, std::string_view message,
                           std::function<void(Result<std::string>)> reply) {
    // A malformed message is answered before the page address is parsed.
    Result<PageMessage> request = read_page_message(message);
    if (!request) {
        reply(std::unexpected(request.error()));
        return;
    }
    std::optional<url::Url> page = url::parse(page_uri);
    // The caller points into the local page optional, so it serves only this call; the deferred
    // respond callback does not capture it.
    Caller caller{label, page ? &*page : nullptr};
    const std::string& key = request->command;
    if (Result<void> admitted = admit_command(context.permissions, key, caller); !admitted) {
        reply(std::unexpected(admitted.error()));
        return;
    }
    nlohmann::json args = std::move(request->arguments);
    try {
        // Keys containing '|' go to the built-in dispatcher, which answers synchronously; a
        // successful result is serialized as JSON text.
        if (key.find('|') != std::string::npos) {
            Result<nlohmann::json> answer = builtin_command(*this, caller, key, args);
            if (answer) {
                reply(answer->dump());
            } else {
                reply(std::unexpected(answer.error()));
            }
            return;
        }
        if (!handler) {
            reply(std::unexpected("command " + key + " is not handled by the application"));
            return;
        }
        // The handler sees the fixed local origin for framework pages and the page's own origin
        // otherwise. It sees "null" when the address did not parse.
        std::string origin = is_local_page(caller.page) ? std::string(app_scheme) + "://localhost"
                                                        : (page ? page->origin() : std::string("null"));
        // The handler may answer from any thread; the engine takes the answer on the main one.
        std::weak_ptr<AppCore> weak = self;
        auto respond = [weak, reply](Result<std::string> answer) {
            std::shared_ptr<AppCore> app = weak.lock();
            if (!app) return;
            if (app->backend->is_main_thread()) {
                reply(std::move(answer));
            } else {
                app->backend->post([reply, answer = std::move(answer)]() mutable { reply(std::move(answer)); });
            }
        };
        Invocation invocation{key, std::move(args), std::string(label), origin, respond};
        AppHandle app = handle();
        // A handler that returns false declines the command, and the decline goes through respond
        // like any other answer.
        if (!handler(app, invocation)) respond(std::unexpected("command " + key + " is not handled by the application"));
    } catch (const std::exception& error) {
        reply(std::unexpected("command " + key + " failed: " + error.what()));
    }
}

void AppCore::window_destroyed(std::string_view label) {
    std::shared_ptr<WindowCore> window;
    bool last = false;
    {
        std::lock_guard lock(windows_lock);
        auto it = windows.find(label);
        // Unknown labels, including a repeated report for the same window, are ignored.
        if (it == windows.end()) return;
        window = it->second;
        windows.erase(it);
        last = windows.empty();
    }
    // The window is marked closed before its backend window is released, so new handle operations
    // refuse it. The last-window check was taken under the same lock as the removal.
    window->closed = true;
    window->window.reset();
    for (auto& [event, list] : listeners)
        std::erase_if(list, [&](const EventListener& l) { return l.window_label == label; });
    // Destroying the last window ends the application with code 0.
    if (last) handle().exit(0);
}

}  // namespace detail

// --- WindowHandle ----------------------------------------------------------------

namespace {

// Runs `op` on the window's main-thread side: at once on the main thread, else carried over.
Result<void> on_window(const std::shared_ptr<WindowCore>& core, std::function<void(BackendWindow&)> op) {
    std::shared_ptr<AppCore> app = core->app.lock();
    if (!app || core->closed) return std::unexpected("window \"" + core->label + "\" is closed");
    if (app->loop == LoopState::Gone) return std::unexpected(std::string("the event loop has ended"));
    // The operation runs at once only on the main thread with a built window. Otherwise it is
    // posted and the call reports success. The posted operation is skipped if the window is not
    // built or has been released by the time it runs.
    if (app->backend->is_main_thread() && core->window) {
        op(*core->window);
        return {};
    }
    // Off the main thread, or a window whose build is still queued: the operation queues
    // behind it.
    app->backend->post([core, op = std::move(op)] {
        if (core->window) op(*core->window);
    });
    return {};
}

}  // namespace

const std::string& WindowHandle::label() const { return core_->label; }

Result<void> WindowHandle::navigate(const url::Url& url) const {
    // The address is serialized now, so later changes to the caller's Url do not affect the
    // navigation.
    return on_window(core_, [uri = url.href()](BackendWindow& w) { w.navigate(uri); });
}

Result<void> WindowHandle::eval(std::string script) const {
    return on_window(core_, [script = std::move(script)](BackendWindow& w) { w.eval(script); });
}

Result<bool> WindowHandle::is_fullscreen() const {
    std::shared_ptr<AppCore> app = core_->app.lock();
    if (!app || core_->closed) return std::unexpected("window \"" + core_->label + "\" is closed");
    if (app->backend->is_main_thread()) {
        if (!core_->window) return std::unexpected("window \"" + core_->label + "\" is not open");
        return core_->window->is_fullscreen();
    }
    // The promise is shared with the posted task, so it stays valid if this call returns early
    // because the loop ended. A window without a backend window when the task runs yields nullopt,
    // which is reported as not open.
    auto answer = std::make_shared<std::promise<std::optional<bool>>>();
    std::future<std::optional<bool>> future = answer->get_future();
    std::shared_ptr<WindowCore> core = core_;
    app->backend->post([core, answer] {
        answer->set_value(core->window ? std::optional<bool>(core->window->is_fullscreen()) : std::nullopt);
    });
    // The loop may end before it runs the question; never wait past that.
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (app->loop == LoopState::Gone) return std::unexpected(std::string("the event loop has ended"));
    }
    std::optional<bool> value = future.get();
    if (!value) return std::unexpected("window \"" + core_->label + "\" is not open");
    return *value;
}

Result<void> WindowHandle::set_fullscreen(bool fullscreen) const {
    return on_window(core_, [fullscreen](BackendWindow& w) { w.set_fullscreen(fullscreen); });
}

Result<void> WindowHandle::unminimize() const {
    return on_window(core_, [](BackendWindow& w) { w.unminimize(); });
}

Result<void> WindowHandle::set_focus() const {
    return on_window(core_, [](BackendWindow& w) { w.focus(); });
}

// --- AppHandle ----------------------------------------------------------------------

Result<platform::Path> AppHandle::resolve_resource(std::string_view relative) const {
    platform::Path path = platform::path_from_utf8(relative);
    // Rooted paths are refused, including a root name without a root directory such as "C:x" on
    // Windows. Anything else is joined onto the executable's folder.
    if (path.is_absolute() || path.has_root_name() || path.has_root_directory())
        return std::unexpected("resource path \"" + std::string(relative) + "\" is not relative");
    platform::Result<platform::Path> exe = platform::current_executable_path();
    if (!exe) return std::unexpected("cannot find the resource folder: " + exe.error().message);
    return exe->parent_path() / path;
}

void AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
    std::lock_guard lock(core_->state_lock);
    // A second value of the same type replaces the first.
    core_->states.insert_or_assign(type, std::move(value));
}

std::shared_ptr<void> AppHandle::state_erased(std::type_index type) const {
    std::lock_guard lock(core_->state_lock);
    auto it = core_->states.find(type);
    return it == core_->states.end() ? nullptr : it->second;
}

std::optional<WindowHandle> AppHandle::get_window(std::string_view label) const {
    std::shared_ptr<WindowCore> window = core_->find_window(label);
    if (!window) return std::nullopt;
    return WindowHandle(window);
}

Result<WindowHandle> AppHandle::build_window(WindowSpec spec) const {
    if (spec.label.empty()) return std::unexpected(std::string("a window needs a label"));
    auto window = std::make_shared<WindowCore>();
    window->label = spec.label;
    window->app = core_;
    window->on_navigation = std::move(spec.on_navigation);
    {
        std::lock_guard lock(core_->windows_lock);
        // The label is reserved before the backend window exists, so a second build with the same
        // label fails even while the first build is still queued.
        if (core_->windows.contains(spec.label))
            return std::unexpected("a window labelled \"" + spec.label + "\" already exists");
        core_->windows.emplace(spec.label, window);
    }
    BackendWindowSpec backend_spec;
    backend_spec.label = spec.label;
    if (const auto* page = std::get_if<AppPage>(&spec.content)) {
        backend_spec.uri = app_page_uri(page->path);
    } else {
        backend_spec.uri = std::get<ExternalPage>(spec.content).url.href();
    }
    backend_spec.title = std::move(spec.title);
    backend_spec.inner_size = spec.inner_size;
    backend_spec.min_inner_size = spec.min_inner_size;
    backend_spec.centered = spec.centered;
    backend_spec.main_frame_init_scripts = std::move(spec.main_frame_init_scripts);
    backend_spec.fallback_script = std::move(spec.fallback_script);

    std::weak_ptr<AppCore> weak = core_;
    auto create = [weak, window, backend_spec]() -> Result<void> {
        std::shared_ptr<AppCore> app = weak.lock();
        if (!app) return std::unexpected(std::string("the application is gone"));
        Result<std::unique_ptr<BackendWindow>> made = app->backend->create_window(backend_spec);
        if (!made) {
            window->closed = true;
            std::lock_guard lock(app->windows_lock);
            // On failure the entry is removed only if it still holds this window, and the window
            // is marked closed so later operations report it closed.
            if (auto it = app->windows.find(window->label); it != app->windows.end() && it->second == window)
                app->windows.erase(it);
            return std::unexpected(made.error());
        }
        window->window = std::move(*made);
        return {};
    };
    // On the main thread a failed creation is returned to the caller. When creation is posted, the
    // failure is dropped and the returned handle reports closed afterwards.
    if (core_->backend->is_main_thread()) {
        if (Result<void> made = create(); !made) return std::unexpected(made.error());
    } else {
        core_->backend->post([create] { (void)create(); });
    }
    return WindowHandle(window);
}

void AppHandle::exit(int exit_code) const {
    // Before the loop runs, or after it has ended, the process ends at once with this code and no
    // events are delivered.
    if (core_->loop != LoopState::Running) end_process(exit_code);
    // Only the first request during the loop counts, and later codes are ignored. ExitRequested is
    // delivered on the loop before the loop is told to quit.
    if (core_->exit_requested.exchange(true)) return;
    core_->exit_code = exit_code;
    std::shared_ptr<AppCore> app = core_;
    app->backend->post([app, exit_code] {
        app->deliver(RunEvent{RunEventKind::ExitRequested, exit_code});
        app->backend->quit();
    });
}

Result<void> AppHandle::open_external(std::string_view address) const {
    if (!core_->backend) return std::unexpected(std::string("no webview backend"));
    // On the main thread the backend's result is returned. From other threads the request is
    // posted and success is reported whatever happens.
    if (core_->backend->is_main_thread()) return core_->backend->open_default(std::string(address));
    std::shared_ptr<AppCore> app = core_;
    app->backend->post([app, uri = std::string(address)] { (void)app->backend->open_default(uri); });
    return {};
}

// --- App and AppBuilder -------------------------------------------------------------

void App::run(RunEventHandler on_event) {
    core_->on_event = std::move(on_event);
    // Setup and the Ready event are posted, so they run inside the loop once it starts, in that
    // order.
    core_->loop = LoopState::Running;
    std::shared_ptr<AppCore> app = core_;
    app->backend->post([app] {
        if (app->setup) {
            AppHandle handle = app->handle();
            app->setup(handle);
        }
        app->deliver(RunEvent{RunEventKind::Ready, 0});
    });
    app->backend->run();
    // After the loop returns, window operations refuse with "the event loop has ended", and a
    // pending is_fullscreen stops waiting. The Exit event carries the stored exit code, and run
    // never returns.
    app->loop = LoopState::Gone;
    int code = app->exit_code;
    app->deliver(RunEvent{RunEventKind::Exit, code});
    end_process(code);
}

AppBuilder& AppBuilder::with_opener() {
    opener_ = true;
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Result<App> AppBuilder::build(AppContext context) {
    // The module is loaded from the executable's folder, and its factory symbol is resolved and
    // called with backend_abi. A null backend is reported as built for another version.
    if (backend_module_name.empty()) return std::unexpected(std::string("no webview backend on this platform"));
    platform::Result<platform::Path> exe = platform::current_executable_path();
    if (!exe) return std::unexpected("cannot find the webview backend: " + exe.error().message);
    platform::Path module_path = exe->parent_path() / platform::path_from_utf8(backend_module_name);
    platform::Result<platform::Module> module = platform::open_module(module_path);
    if (!module)
        return std::unexpected("cannot load the webview backend " + platform::display_text(module_path) + ": " +
                               module.error().message);
    platform::Result<void*> symbol = platform::find_symbol(*module, backend_factory_symbol);
    if (!symbol)
        return std::unexpected("the webview backend " + platform::display_text(module_path) + " is not usable: " +
                               symbol.error().message);
    auto factory = reinterpret_cast<BackendFactory>(*symbol);
    std::unique_ptr<Backend> backend(factory(backend_abi));
    if (!backend)
        return std::unexpected("the webview backend " + platform::display_text(module_path) +
                               " was built for another version of the framework");

    auto core = std::make_shared<AppCore>();
    // The core keeps a weak pointer to itself, so deferred page answers can reach it without
    // owning it.
    core->self = core;
    core->context = std::move(context);
    core->opener = opener_;
    core->setup = std::move(setup_);
    core->handler = std::move(handler_);
    core->module = std::move(*module);
    core->backend = std::move(backend);

    BackendConfig config;
    // Global scripts are copied into the configuration as strings, and the backend then starts
    // with the core as its callback receiver. A start failure fails the build.
    for (std::string_view script : core->context.global_scripts) config.global_scripts.emplace_back(script);
    config.icon = core->context.default_window_icon;
    if (Result<void> started = core->backend->start(*core, config); !started)
        return std::unexpected(started.error());
    return App(core);
}

}  // namespace lumacrest::webview
