#pragma once
// What happened in a GUI case, in order (what a navigation hook was asked, what pages
// reported), and a way to wait for an event. The hook runs in the engine's policy callback,
// so once an address shows here the engine's decision on it has been taken too.

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace lumacrest::webview::test {

class EventLog {
public:
    void add(std::string event) {
        std::lock_guard guard(lock_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }
    int count(const std::string& event) const {
        std::lock_guard guard(lock_);
        return static_cast<int>(std::count(events_.begin(), events_.end(), event));
    }
    // Waits until `event` has happened `times` times; the case's watchdog ends a hung wait.
    void wait_for(const std::string& event, int times = 1) const {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return std::count(events_.begin(), events_.end(), event) >= times; });
    }
    std::vector<std::string> seen() const {
        std::lock_guard guard(lock_);
        return events_;
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::string> events_;
};

}  // namespace lumacrest::webview::test
