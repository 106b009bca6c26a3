#pragma once
// The framework's own state behind AppHandle and WindowHandle. Not for the application.

#include <atomic>
#include <map>
#include <mutex>
#include <typeindex>
#include <vector>

#include "platform/module.hpp"
#include "webview/admission.hpp"
#include "webview/app.hpp"
#include "webview/backend.hpp"

namespace lumacrest::webview::detail {

struct WindowCore {
    std::string label;
    std::weak_ptr<AppCore> app;
    NavigationHook on_navigation;
    std::atomic<bool> closed = false;
    std::unique_ptr<BackendWindow> window;  // main thread only; empty until built and after close
};

enum class LoopState { NotStarted, Running, Gone };

struct EventListener {
    std::string window_label;
    std::int64_t handler = 0;
};

struct AppCore final : BackendHost {
    std::weak_ptr<AppCore> self;
    AppContext context;
    bool opener = false;
    SetupHook setup;
    CommandHandler handler;
    RunEventHandler on_event;

    // The module stays loaded while the backend from it lives: declared first, destroyed last.
    platform::Module module;
    std::unique_ptr<Backend> backend;

    std::mutex state_lock;
    std::map<std::type_index, std::shared_ptr<void>> states;

    std::mutex windows_lock;
    std::map<std::string, std::shared_ptr<WindowCore>, std::less<>> windows;

    std::atomic<LoopState> loop = LoopState::NotStarted;
    std::atomic<bool> exit_requested = false;
    std::atomic<int> exit_code = 0;
    bool exit_delivered = false;  // main thread

    std::map<std::string, std::vector<EventListener>, std::less<>> listeners;  // main thread

    AppHandle handle() { return AppHandle(self.lock()); }
    std::shared_ptr<WindowCore> find_window(std::string_view label);
    void deliver(const RunEvent& event);

    AssetResponse serve(std::string_view uri) override;
    bool allow_navigation(std::string_view label, std::string_view uri, bool new_window) override;
    void page_message(std::string_view label, std::string_view page_uri, std::string_view message,
                      std::function<void(Result<std::string>)> reply) override;
    void window_destroyed(std::string_view label) override;
};

// The framework's own commands ("plugin|command"), answered on the main thread.
Result<nlohmann::json> builtin_command(AppCore& app, const Caller& caller, std::string_view key,
                                       const nlohmann::json& args);

// The path plugin's commands; `resource_dir` and the other bases as this process has them.
struct PathBases {
    std::optional<platform::Path> resource;
    std::string identifier;
};
std::optional<Result<nlohmann::json>> path_command(std::string_view command, const nlohmann::json& args,
                                                   const PathBases& bases);

// file:// address of an absolute path, bytes outside the unreserved set percent-encoded.
std::string file_uri(const platform::Path& path);

}  // namespace lumacrest::webview::detail
