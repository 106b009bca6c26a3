#pragma once
// A fresh folder for one Windows test, removed afterwards with the injected failures and
// the pause hook the test set.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "platform/fault_injection.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace lumacrest::platform::testing {

class WindowsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        root = temp_directory() / (L"lumacrest-win32-" + std::to_wstring(current_process_id()) + L"-" +
                                   std::to_wstring(counter++));
        ASSERT_TRUE(platform::create_directories(root));
        clear_fault_rules();
    }
    void TearDown() override {
        set_pause_hook({});
        clear_fault_rules();
        (void)remove_tree(root);
    }

    // The OS layer's retry pauses are recorded instead of waited out; `between` runs in
    // each, before the next attempt.
    void record_pauses(std::function<void()> between = {}) {
        pauses.clear();
        set_pause_hook([this, between = std::move(between)](std::chrono::milliseconds pause) {
            pauses.push_back(pause);
            if (between) between();
        });
    }
    std::chrono::milliseconds paused() const {
        return std::accumulate(pauses.begin(), pauses.end(), std::chrono::milliseconds{0});
    }
    // The only rule in force.
    static void only_rule(FaultRule rule) {
        clear_fault_rules();
        add_fault_rule(std::move(rule));
    }

    Path root;
    std::vector<std::chrono::milliseconds> pauses;
};

// Another program's handle on the file, reading, with the sharing given.
class Holder {
public:
    Holder(const Path& path, DWORD share)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr)) {}
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() { let_go(); }
    bool holds() const { return handle_ != INVALID_HANDLE_VALUE; }
    void let_go() {
        if (holds()) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

inline constexpr DWORD share_everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

inline Path child_program() { return current_executable_path().value().parent_path() / L"platform_test_child.exe"; }

}  // namespace lumacrest::platform::testing
