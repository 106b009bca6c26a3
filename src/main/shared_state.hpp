#pragma once
// State the GUI process shares between its threads.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/process.hpp"

namespace lumacrest::shell {

// The sidecar's port: empty until the sidecar is ready, then set once. Shared by
// SidecarState and the main window's navigation filter.
struct PortCell {
    std::mutex lock;
    std::optional<std::uint16_t> port;
};

struct SidecarState {
    std::shared_ptr<PortCell> port;
    std::mutex child_lock;
    std::optional<platform::Child> child;  // the ready sidecar, with its stdin write end
};

// Set just before the application is asked to exit for an update step.
extern std::atomic<bool> exiting_for_update;

}  // namespace lumacrest::shell
