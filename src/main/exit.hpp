#pragma once
// Leaving the application: the stop of the sidecar at exit, and the exit for an update step.

#include <chrono>
#include <functional>

#include "main/shared_state.hpp"
#include "platform/process.hpp"
#include "webview/app.hpp"

namespace lumacrest::shell {

inline constexpr std::chrono::milliseconds sidecar_exit_poll_interval{100};
inline constexpr int sidecar_exit_polls = 50;              // about 5 s, then the sidecar is killed
inline constexpr int sidecar_exit_polls_for_update = 600;  // about 60 s, and it is never killed
inline constexpr int terminated_sidecar_exit_code = 1;

// The process operations of the stop, replaceable so that a test need not wait for real.
struct SidecarStopper {
    std::function<bool(platform::Child&)> has_ended;  // a failing question counts as "still running"
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<void(platform::Child&)> terminate;  // failures are ignored
};
SidecarStopper system_sidecar_stopper();

// Takes the ready sidecar out of `state`, closes its standard input and waits for it to end,
// holding the child lock throughout; kills it after the ordinary wait, never on an update exit.
void stop_sidecar(SidecarState& state, bool for_update, const SidecarStopper& stopper);

// The run-event handler: stops the sidecar on the exit event and ignores every other event.
void on_run_event(webview::AppHandle& app, const webview::RunEvent& event);

// Sets exiting_for_update, then asks the application to exit with code 0.
void exit_for_update(const webview::AppHandle& app);

}  // namespace lumacrest::shell
