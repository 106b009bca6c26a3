// The framework's own page commands: app information, paths, events, window and webview
// queries, and the opener. Everything here runs on the main thread, after admission.
#include <algorithm>
#include <array>

#include "platform/env.hpp"
#include "webview/core.hpp"

namespace lumacrest::webview::detail {

namespace {

using nlohmann::json;

// The version of this framework, answered by app|framework_version.
constexpr std::string_view framework_version = "1.0.0";

// Counted over all events for one window label, so listen fails once that window holds 1024
// listeners, whichever events they belong to.
constexpr std::size_t max_listeners_per_window = 1024;

// The error for a key that no branch answers, such as "command app|foo is not offered by this
// framework".
std::unexpected<std::string> not_offered(std::string_view key) {
    return std::unexpected("command " + std::string(key) + " is not offered by this framework");
}

// Each error starts with the full key, so the page sees which command refused, such as "command
// path|join: ...".
std::unexpected<std::string> bad_argument(std::string_view key, std::string_view what) {
    return std::unexpected("command " + std::string(key) + ": " + std::string(what));
}

// Gives nothing when args is not an object, the name is absent or the value is not a string. An
// empty string comes back as it is, so callers that need content check for emptiness themselves.
std::optional<std::string> text_arg(const json& args, std::string_view name) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(std::string(name));
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string path_text(const platform::Path& path) { return platform::display_text(path); }

// The whole list fails on the first item that is not a string. An empty array gives an empty
// vector, not an error.
Result<std::vector<std::string>> text_list(const json& args, std::string_view name) {
    std::vector<std::string> out;
    if (!args.is_object() || !args.contains(std::string(name)) || !args[std::string(name)].is_array())
        return std::unexpected("\"" + std::string(name) + "\" must be a list of texts");
    for (const json& item : args[std::string(name)]) {
        if (!item.is_string()) return std::unexpected("\"" + std::string(name) + "\" must be a list of texts");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// A variable that is set but empty counts as unset, so HOME="" falls through to USERPROFILE in
// home_dir.
std::optional<platform::Path> env_dir(std::string_view name) {
    std::optional<std::string> value = platform::env_get(name);
    if (!value || value->empty()) return std::nullopt;
    return platform::path_from_utf8(*value);
}

std::optional<platform::Path> home_dir() {
    if (auto home = env_dir("HOME")) return home;
    return env_dir("USERPROFILE");
}

// The user's folder of one kind: the Windows variable when set, else the XDG one, else
// its usual place below the home folder.
std::optional<platform::Path> user_dir(std::string_view windows_var, std::string_view xdg_var, std::string_view below_home) {
    if (auto dir = env_dir(windows_var)) return dir;
    if (auto dir = env_dir(xdg_var)) return dir;
    // With neither variable set and HOME=/home/u, Config gives /home/u/.config. Nothing at all
    // comes back only when no home folder is known either.
    if (auto home = home_dir()) return *home / platform::path_from_utf8(below_home);
    return std::nullopt;
}

// Names match exactly and case-sensitively. An unknown name, or a base that cannot be found, gives
// nothing, which resolve_directory reports as an error. The App names append the identifier:
// AppConfig with XDG_CONFIG_HOME=/x and identifier com.ex.app gives /x/com.ex.app.
std::optional<platform::Path> base_directory(std::string_view name, const PathBases& bases) {
    auto app_dir = [&](std::optional<platform::Path> base) -> std::optional<platform::Path> {
        if (!base) return std::nullopt;
        return *base / platform::path_from_utf8(bases.identifier);
    };
    // Whatever builtin_command put in bases; nothing when the resource folder could not be
    // resolved.
    if (name == "Resource") return bases.resource;
    if (name == "Temp") return platform::temp_directory();
    if (name == "Home") return home_dir();
    if (name == "Config") return user_dir("APPDATA", "XDG_CONFIG_HOME", ".config");
    if (name == "Data") return user_dir("APPDATA", "XDG_DATA_HOME", ".local/share");
    if (name == "LocalData") return user_dir("LOCALAPPDATA", "XDG_DATA_HOME", ".local/share");
    if (name == "Cache") return user_dir("LOCALAPPDATA", "XDG_CACHE_HOME", ".cache");
    if (name == "AppConfig") return app_dir(user_dir("APPDATA", "XDG_CONFIG_HOME", ".config"));
    if (name == "AppData") return app_dir(user_dir("APPDATA", "XDG_DATA_HOME", ".local/share"));
    if (name == "AppLocalData") return app_dir(user_dir("LOCALAPPDATA", "XDG_DATA_HOME", ".local/share"));
    if (name == "AppCache") return app_dir(user_dir("LOCALAPPDATA", "XDG_CACHE_HOME", ".cache"));
    // The AppLocalData folder with logs below it.
    if (name == "AppLog") {
        auto base = app_dir(user_dir("LOCALAPPDATA", "XDG_DATA_HOME", ".local/share"));
        if (!base) return std::nullopt;
        return *base / "logs";
    }
    return std::nullopt;
}

}  // namespace

// Gives nothing for an unknown command, so the caller can answer that it is not offered. A known
// command always gives a result, which is an error for bad arguments.
std::optional<Result<json>> path_command(std::string_view command, const json& args, const PathBases& bases) {
    std::string key = "path|" + std::string(command);
    auto single = [&]() -> Result<platform::Path> {
        std::optional<std::string> path = text_arg(args, "path");
        if (!path) return bad_argument(key, "\"path\" must be a text");
        return platform::path_from_utf8(*path);
    };
    // Parts are appended with /=, so an absolute part replaces everything before it:
    // ["a","/b","c"] joins to /b/c. lexically_normal then folds a/./b/../c to a/c.
    if (command == "join" || command == "resolve") {
        Result<std::vector<std::string>> parts = text_list(args, "paths");
        if (!parts) return bad_argument(key, parts.error());
        platform::Path joined;
        for (const std::string& part : *parts) joined /= platform::path_from_utf8(part);
        if (command == "resolve" && !joined.is_absolute()) {
            // If the current folder cannot be read, current_path returns an empty path and the
            // joined path stays relative.
            std::error_code ignored;
            joined = std::filesystem::current_path(ignored) / joined;
        }
        return json(path_text(joined.lexically_normal()));
    }
    if (command == "normalize") {
        Result<platform::Path> path = single();
        if (!path) return std::unexpected(path.error());
        return json(path_text(path->lexically_normal()));
    }
    if (command == "dirname") {
        Result<platform::Path> path = single();
        if (!path) return std::unexpected(path.error());
        platform::Path trimmed = *path;
        // A trailing separator is dropped first, so "a/b/" answers "a", the same as "a/b".
        if (trimmed.has_relative_path() && !trimmed.has_filename()) trimmed = trimmed.parent_path();
        // Only an empty path or a bare root is refused. A single name such as "a" passes and
        // answers an empty text, its parent.
        if (!trimmed.has_relative_path()) return bad_argument(key, "the path has no parent");
        return json(path_text(trimmed.parent_path()));
    }
    if (command == "basename") {
        Result<platform::Path> path = single();
        if (!path) return std::unexpected(path.error());
        platform::Path trimmed = *path;
        if (trimmed.has_relative_path() && !trimmed.has_filename()) trimmed = trimmed.parent_path();
        std::string name = path_text(trimmed.filename());
        // The ext is cut only from a strictly longer name: "x.txt" with ext "x.txt" stays "x.txt"
        // rather than becoming empty.
        if (std::optional<std::string> ext = text_arg(args, "ext"); ext && name.size() > ext->size() && name.ends_with(*ext))
            name.resize(name.size() - ext->size());
        return json(name);
    }
    if (command == "extname") {
        Result<platform::Path> path = single();
        if (!path) return std::unexpected(path.error());
        // extension() includes the dot, which substr(1) drops: "a/b.tar.gz" answers "gz". A
        // dot-file such as ".bashrc" has no extension and is refused.
        std::string ext = path_text(path->extension());
        if (ext.empty()) return bad_argument(key, "the path has no extension");
        return json(ext.substr(1));
    }
    if (command == "is_absolute") {
        Result<platform::Path> path = single();
        if (!path) return std::unexpected(path.error());
        return json(path->is_absolute());
    }
    if (command == "resolve_directory") {
        std::optional<std::string> directory = text_arg(args, "directory");
        if (!directory) return bad_argument(key, "\"directory\" must be the name of a base folder");
        std::optional<platform::Path> base = base_directory(*directory, bases);
        if (!base) return bad_argument(key, "no folder \"" + *directory + "\" on this system");
        platform::Path result = *base;
        // An absent or empty path answers the base folder itself.
        if (std::optional<std::string> below = text_arg(args, "path"); below && !below->empty()) {
            platform::Path relative = platform::path_from_utf8(*below);
            // Both checks are needed. On Windows a path like \dir has a root directory but no
            // drive, so is_absolute alone would let it replace the base's root.
            if (relative.is_absolute() || relative.has_root_directory())
                return bad_argument(key, "\"path\" must be relative to the base folder");
            result /= relative;
        }
        return json(path_text(result.lexically_normal()));
    }
    return std::nullopt;
}

std::string file_uri(const platform::Path& path) {
    std::string text = platform::display_text(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    std::string out = "file://";
    if (!text.starts_with('/')) out += '/';
    static constexpr char hex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                    c == '_' || c == '~' || c == '/' || c == ':';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high nibble and then the low nibble in upper-case hex: a space, 0x20, gives %20.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

namespace {

// Read under windows_lock. A window whose backend window is not built yet, or is already gone, is
// left out.
std::vector<std::string> window_labels(AppCore& app) {
    std::vector<std::string> labels;
    std::lock_guard lock(app.windows_lock);
    for (const auto& [label, window] : app.windows)
        if (window->window) labels.push_back(label);
    return labels;
}

// Each window gets the event once, with the ids of its handlers: the payload is written
// once per window whatever the number of listeners.
void dispatch_event(AppCore& app, std::string_view event, const json& payload, std::optional<std::string_view> target) {
    auto it = app.listeners.find(event);
    if (it == app.listeners.end()) return;
    std::map<std::string, json, std::less<>> handlers;
    for (const EventListener& listener : it->second) {
        // With a target, only the listeners that the target label registered are kept.
        if (target && listener.window_label != *target) continue;
        // handlers[label] starts as JSON null and push_back turns it into an array, so two
        // handlers give ids such as [3,7].
        handlers[listener.window_label].push_back(listener.handler);
    }
    if (handlers.empty()) return;
    // The tail shared by every window. For event "ready" and payload {"a":1} it is , "ready",
    // {"a":1}). The event name goes in as a JSON string.
    const std::string arguments = ", " + json(event).dump() + ", " + payload.dump() + ")";
    for (const auto& [label, ids] : handlers) {
        std::shared_ptr<WindowCore> window = app.find_window(label);
        // A window that is gone is skipped. Its listeners stay registered. eval queues the script
        // until that window's first page has loaded.
        if (!window || !window->window) continue;
        window->window->eval("window.__LUMACREST_DISPATCH__ && window.__LUMACREST_DISPATCH__(" + ids.dump() + arguments);
    }
}

// Walks every event's list, so its cost grows with the listeners of all windows.
std::size_t listener_count(const AppCore& app, std::string_view window_label) {
    std::size_t count = 0;
    for (const auto& [event, list] : app.listeners)
        count += static_cast<std::size_t>(std::count_if(
            list.begin(), list.end(), [&](const EventListener& l) { return l.window_label == window_label; }));
    return count;
}

Result<json> event_command(AppCore& app, const Caller& caller, std::string_view command, const json& args) {
    std::string key = "event|" + std::string(command);
    std::optional<std::string> event = text_arg(args, "event");
    // Every event command needs the event name, emit and unlisten included.
    if (!event || event->empty()) return bad_argument(key, "\"event\" must be a non-empty text");
    // A missing payload is sent as JSON null.
    json payload = args.is_object() && args.contains("payload") ? args["payload"] : json();
    if (command == "listen") {
        if (!args.contains("handler") || !args["handler"].is_number_integer())
            return bad_argument(key, "\"handler\" must be a whole number");
        // A page could otherwise make every later emit as slow as it likes.
        if (listener_count(app, caller.window_label) >= max_listeners_per_window)
            return bad_argument(key, "the window has " + std::to_string(max_listeners_per_window) + " listeners already");
        // Handler ids are not checked for duplicates. A handler listened twice is stored twice and
        // its id is sent twice on each emit.
        std::int64_t handler = args["handler"].get<std::int64_t>();
        app.listeners[*event].push_back(EventListener{std::string(caller.window_label), handler});
        // The handler id doubles as the event id that unlisten takes as eventId.
        return json(handler);
    }
    if (command == "unlisten") {
        if (!args.contains("eventId") || !args["eventId"].is_number_integer())
            return bad_argument(key, "\"eventId\" must be a whole number");
        std::int64_t handler = args["eventId"].get<std::int64_t>();
        if (auto it = app.listeners.find(*event); it != app.listeners.end())
            std::erase_if(it->second, [&](const EventListener& l) {
                return l.handler == handler && l.window_label == caller.window_label;
            });
        return json();
    }
    if (command == "emit") {
        // Every window with a listener gets the event, the caller's window included.
        dispatch_event(app, *event, payload, std::nullopt);
        return json();
    }
    if (command == "emit_to") {
        std::optional<std::string> target = text_arg(args, "target");
        if (!target) return bad_argument(key, "\"target\" must be a window label");
        dispatch_event(app, *event, payload, *target);
        return json();
    }
    return not_offered(key);
}

Result<json> app_command(AppCore& app, std::string_view command) {
    const ManifestConfig& config = app.context.config;
    if (command == "name") return json(config.product_name);
    if (command == "version") return json(config.version);
    if (command == "identifier") return json(config.identifier);
    if (command == "framework_version") return json(std::string(framework_version));
    if (command == "bundle_type") return json();  // not known to a running program here
    if (command == "supports_multiple_windows") return json(true);
    // Application-level events (such as a mobile back button) never occur on a desktop.
    if (command == "register_listener" || command == "remove_listener") return json();
    return not_offered("app|" + std::string(command));
}

Result<json> opener_command(AppCore& app, const Caller& caller, std::string_view command, const json& args) {
    std::string key = "opener|" + std::string(command);
    // When the opener is not enabled, every opener command is answered as not offered.
    if (!app.opener) return not_offered(key);
    // A "with" that is null counts as absent.
    if (args.is_object() && args.contains("with") && !args["with"].is_null())
        return bad_argument(key, "opening with a named program is not offered");
    if (command == "open_url") {
        std::optional<std::string> address = text_arg(args, "url");
        if (!address) return bad_argument(key, "\"url\" must be a text");
        const Grant* grant = admitting_grant(app.context.permissions, key, caller);
        // The address is checked against the opener's url scope, as seen through the grant that
        // admitted this key for this caller. The opener's scope decides what a page may hand to
        // the system's default handler.
        if (!scope_allows(app.context.permissions, "opener", grant, "url", *address))
            return bad_argument(key, "the address " + *address + " is not allowed by the opener's scope");
        if (Result<void> opened = app.backend->open_default(*address); !opened) return bad_argument(key, opened.error());
        return json();
    }
    if (command == "reveal_item_in_dir") {
        std::vector<std::string> paths;
        // A text "path" takes precedence. A "path" that is not a text falls back to "paths".
        if (std::optional<std::string> one = text_arg(args, "path")) {
            paths.push_back(*one);
        } else {
            Result<std::vector<std::string>> many = text_list(args, "paths");
            if (!many) return bad_argument(key, many.error());
            paths = std::move(*many);
        }
        if (paths.empty()) return bad_argument(key, "no path given");
        // Paths are handled in order. An error on the third path leaves the folders of the first
        // two already opened.
        for (const std::string& text : paths) {
            platform::Path path = platform::path_from_utf8(text);
            if (!path.is_absolute()) return bad_argument(key, "\"" + text + "\" is not an absolute path");
            std::error_code error;
            if (!std::filesystem::exists(path, error)) return bad_argument(key, "\"" + text + "\" does not exist");
            // Opens the folder that holds the item with the default handler. A root's parent is
            // the root itself.
            if (Result<void> opened = app.backend->open_default(file_uri(path.parent_path())); !opened)
                return bad_argument(key, opened.error());
        }
        return json();
    }
    return not_offered(key);
}

}  // namespace

Result<json> builtin_command(AppCore& app, const Caller& caller, std::string_view key, const json& args) {
    // Without a bar, bar is npos. npos+1 wraps to 0, so both plugin and command are the whole key,
    // and that key reaches not_offered.
    std::size_t bar = key.find('|');
    std::string_view plugin = key.substr(0, bar);
    std::string_view command = key.substr(bar + 1);
    if (plugin == "app") return app_command(app, command);
    if (plugin == "event") return event_command(app, caller, command, args);
    if (plugin == "opener") return opener_command(app, caller, command, args);
    if (plugin == "path") {
        PathBases bases;
        // The parent of the resolved empty resource path becomes the Resource base. A failure
        // leaves Resource unknown, and "Resource" then answers as missing.
        if (Result<platform::Path> resource = app.handle().resolve_resource("")) bases.resource = resource->parent_path();
        bases.identifier = app.context.config.identifier;
        if (std::optional<Result<json>> answer = path_command(command, args, bases)) return *answer;
        return not_offered(key);
    }
    // Answered before any window lookup, since these commands need no window.
    if (key == "window|get_all_windows" || key == "webview|get_all_webviews") return json(window_labels(app));
    if (plugin == "window" || plugin == "webview") {
        // The target is the caller's own window unless the page names another.
        std::string label = text_arg(args, "label").value_or(std::string(caller.window_label));
        std::shared_ptr<WindowCore> window = app.find_window(label);
        // The target window's own command is tried first, then the backend's display-wide commands
        // such as the monitor list. A missing window is reported only when neither answers, so
        // window|primary_monitor still works with an unknown label.
        if (window && window->window)
            if (std::optional<Result<json>> answer = window->window->command(key, args)) return *answer;
        if (std::optional<Result<json>> answer = app.backend->command(key, args)) return *answer;
        if (!window || !window->window) return std::unexpected("no window labelled \"" + label + "\"");
    }
    // Also reached for an existing window whose command neither the window nor the backend offers.
    return not_offered(key);
}

}  // namespace lumacrest::webview::detail
