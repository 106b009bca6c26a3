#include "main/exit.hpp"

#include <thread>

namespace lumacrest::shell {

std::atomic<bool> exiting_for_update{false};

SidecarStopper system_sidecar_stopper() {
    return {
        .has_ended =
            [](platform::Child& child) {
                auto status = platform::try_wait(child);
                return status && status->has_value();
            },
        .sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); },
        .terminate = [](platform::Child& child) { (void)platform::terminate(child, terminated_sidecar_exit_code); },
    };
}

void stop_sidecar(SidecarState& state, bool for_update, const SidecarStopper& stopper) {
    std::lock_guard guard(state.child_lock);
    std::optional<platform::Child> child = std::exchange(state.child, std::nullopt);
    if (!child) return;
    // Closing its standard input is how the sidecar is asked to end.
    child->stdin_pipe.close();
    const int polls = for_update ? sidecar_exit_polls_for_update : sidecar_exit_polls;
    for (int poll = 0; poll < polls; ++poll) {
        if (stopper.has_ended(*child)) return;
        stopper.sleep(sidecar_exit_poll_interval);
    }
    // On an update exit the sidecar may still be finishing its part; the helper waits for it.
    if (!for_update) stopper.terminate(*child);
}

void on_run_event(webview::AppHandle& app, const webview::RunEvent& event) {
    if (event.kind != webview::RunEventKind::Exit) return;
    auto state = app.try_state<SidecarState>();
    if (!state) return;
    stop_sidecar(*state, exiting_for_update.load(), system_sidecar_stopper());
}

void exit_for_update(const webview::AppHandle& app) {
    exiting_for_update.exchange(true);
    app.exit(0);
}

}  // namespace lumacrest::shell
