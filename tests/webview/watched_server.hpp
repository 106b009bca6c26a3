#pragma once
// A loopback HTTP server for the GUI cases that need to know what reached a server and when:
// every request is logged and can be waited for, responses can be held until the case lets
// them go, and pages post what they saw to /report/<name>. It lives until the process ends,
// as the application does.

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace lumacrest::webview::test {

class WatchedServer {
public:
    WatchedServer() {
        const auto handle = [this](const httplib::Request& request, httplib::Response& response) { answer(request, response); };
        server_.Get(".*", handle);
        server_.Post(".*", handle);
        port_ = server_.bind_to_any_port("127.0.0.1");
        std::thread([this] { server_.listen_after_bind(); }).detach();
    }

    int port() const { return port_; }
    // "http://<host>:<port><path>"
    std::string at(std::string_view host, std::string_view path) const {
        return "http://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
    }

    void page(const std::string& path, std::string html) {
        std::lock_guard guard(lock_);
        pages_[path] = [html = std::move(html)](const httplib::Request&, httplib::Response& response) {
            response.set_content(html, "text/html; charset=utf-8");
        };
    }
    // A page made per request (the request's query included).
    void page(const std::string& path, std::function<void(const httplib::Request&, httplib::Response&)> make) {
        std::lock_guard guard(lock_);
        pages_[path] = std::move(make);
    }
    void redirect(const std::string& path, std::string location) {
        std::lock_guard guard(lock_);
        pages_[path] = [location = std::move(location)](const httplib::Request&, httplib::Response& response) {
            response.status = 302;
            response.set_header("Location", location);
        };
    }
    // Requests for `path` get no answer until release(path).
    void hold(const std::string& path) {
        std::lock_guard guard(lock_);
        held_.insert(path);
    }
    void release(const std::string& path) {
        std::lock_guard guard(lock_);
        held_.erase(path);
        changed_.notify_all();
    }

    // Every request so far, as "<method> <target>" (the path and query as sent).
    std::vector<std::string> requests() const {
        std::lock_guard guard(lock_);
        return log_;
    }
    int count(const std::string& target) const {
        std::lock_guard guard(lock_);
        return static_cast<int>(std::count(log_.begin(), log_.end(), target));
    }
    // Waits until `target` has been requested `times` times.
    void wait_for(const std::string& target, int times = 1) const {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return std::count(log_.begin(), log_.end(), target) >= times; });
    }
    // Waits for the page's report `name` and returns its body.
    std::string report(const std::string& name) const {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return reports_.contains(name); });
        return reports_.at(name);
    }
    // The page's report `name` if it has come, or comes within `wait`.
    std::optional<std::string> reported(const std::string& name, std::chrono::milliseconds wait = {}) const {
        std::unique_lock guard(lock_);
        if (!changed_.wait_for(guard, wait, [&] { return reports_.contains(name); })) return std::nullopt;
        return reports_.at(name);
    }

private:
    void answer(const httplib::Request& request, httplib::Response& response) {
        std::unique_lock guard(lock_);
        log_.push_back(request.method + " " + request.target);
        if (request.method == "POST" && request.path.starts_with("/report/")) reports_[request.path.substr(8)] = request.body;
        changed_.notify_all();
        changed_.wait(guard, [&] { return !held_.contains(request.path); });
        auto page = pages_.find(request.path);
        if (page == pages_.end()) {
            response.status = request.path.starts_with("/report/") ? 204 : 404;
            return;
        }
        auto make = page->second;
        guard.unlock();
        make(request, response);
    }

    httplib::Server server_;
    int port_ = 0;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::map<std::string, std::function<void(const httplib::Request&, httplib::Response&)>> pages_;
    std::set<std::string> held_;
    std::vector<std::string> log_;
    std::map<std::string, std::string> reports_;
};

}  // namespace lumacrest::webview::test
