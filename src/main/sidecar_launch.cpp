#include "main/sidecar_launch.hpp"

#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "context/page_scripts.hpp"
#include "main/exit.hpp"
#include "main/readiness_wait.hpp"
#include "main/shared_state.hpp"
#include "main/sidecar_channel.hpp"
#include "main/sidecar_protocol.hpp"
#include "platform/fatal.hpp"
#include "platform/process.hpp"
#include "updater/handover.hpp"

namespace lumacrest::shell {

namespace {

void show_failure_state(const LauncherInputs& inputs) {
    (void)inputs.main_window.eval(std::string(context::failure_hook_script));
}

// A freshly installed version records its failed start and, when going back is safe,
// exits so that the waiting update helper rolls back; every other run shows the offline state.
void end_failed_start(const LauncherInputs& inputs) {
    const updater::Path updates_dir = updater::resolve_updates_dir();
    const auto request = updater::pending_update_for_this_build(updates_dir);
    if (!request) {
        show_failure_state(inputs);
        return;
    }
    const FailedStartEnding ending = judge_failed_start(updater::read_outcome(updates_dir, request->request_id));
    if (ending.write_outcome) {
        // A failed write changes nothing: the helper's own timeout still ends the update.
        (void)updater::write_start_failure_outcome(updates_dir, request->request_id, ending.rollback_safe);
    }
    if (ending.exit_for_update) {
        exit_for_update(inputs.app);
    } else {
        show_failure_state(inputs);
    }
}

platform::ProcessOptions sidecar_process(const LauncherInputs& inputs) {
    const auto override_path = platform::env_get("TOVEL_SIDECAR_EXE");
    platform::ProcessOptions options;
    // The resource folder is only asked when there is no override.
    webview::Result<platform::Path> resolved = std::unexpected(std::string());
    if (!override_path) resolved = inputs.app.resolve_resource(sidecar_resource_path);
    options.program = sidecar_executable_path(override_path, resolved);
    options.environment = sidecar_environment(platform::current_environment(), inputs.cloud_url, inputs.update_url,
                                              updater::resolve_updates_dir());
    options.stdin_mode = platform::Stdio::Pipe;
    options.stdout_mode = platform::Stdio::Pipe;
    options.stderr_mode = platform::Stdio::Null;
    options.no_console_window = true;
    return options;
}

}  // namespace

void launch_sidecar(LauncherInputs inputs) {
    auto child = platform::spawn_process(sidecar_process(inputs));
    if (!child) {
        end_failed_start(inputs);
        return;
    }

    SignalChannel channel = make_signal_channel();
    try {
        std::thread(read_sidecar_stdout, std::move(child->stdout_pipe), std::move(channel.sender), inputs.app,
                    inputs.main_window, inputs.cloud_origin)
            .detach();
    } catch (const std::system_error& error) {
        platform::fatal(std::string("failed to spawn thread: ") + error.what());
    }

    auto ready = wait_for_readiness({
        .now = [] { return ReadinessClock::now(); },
        .receive_until = [&channel](ReadinessClock::time_point deadline) {
            return channel.receiver.receive_until(deadline);
        },
    });
    // Signals after this point are not needed; the reader's sends then fail quietly.
    channel.receiver.release();

    if (!ready) {
        // Reaped once killed, so that no zombie is left for the life of the shell.
        platform::terminate_and_reap(*child, failed_sidecar_exit_code);
        child = std::unexpected(platform::Error{});  // releases its handles and its stdin
        end_failed_start(inputs);
        return;
    }

    auto state = inputs.app.try_state<SidecarState>();
    if (!state) platform::fatal("state() called before manage() for lumacrest_desktop::SidecarState");
    {
        std::lock_guard guard(state->child_lock);
        state->child = std::move(*child);
    }
    // The port goes in before the navigation, so that the main window's filter admits it.
    {
        std::lock_guard guard(state->port->lock);
        state->port->port = ready->port;
    }
    if (auto address = session_url(ready->port, ready->token)) (void)inputs.main_window.navigate(*address);
}

}  // namespace lumacrest::shell
