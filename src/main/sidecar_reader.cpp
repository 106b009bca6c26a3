// The stdout reader thread: the protocol's effects on the windows and the update.

#include "main/admin_window.hpp"
#include "main/exit.hpp"
#include "main/sidecar_protocol.hpp"
#include "updater/handover.hpp"
#include "updater/journal.hpp"

namespace lumacrest::shell {

namespace {

struct ActionRunner {
    const webview::AppHandle& app;
    const webview::WindowHandle& main_window;
    const std::optional<url::Url>& cloud_origin;

    void operator()(const ToggleFullscreen&) const {
        auto fullscreen = main_window.is_fullscreen();
        if (!fullscreen) return;
        (void)main_window.set_fullscreen(!*fullscreen);
    }
    void operator()(const LeaveFullscreen&) const {
        auto fullscreen = main_window.is_fullscreen();
        if (fullscreen && *fullscreen) (void)main_window.set_fullscreen(false);
    }
    void operator()(const OpenAdminWindow& open) const { show_admin_window(app, open.url, cloud_origin); }
    void operator()(const ApplyUpdate&) const {
        // A refused hand-over leaves the shell running; the code is not shown anywhere.
        if (updater::launch_update_helper("--apply-update", updater::resolve_updates_dir())) exit_for_update(app);
    }
    void operator()(const RollbackUpdate&) const {
        if (updater::pending_update_for_this_build(updater::resolve_updates_dir())) exit_for_update(app);
    }
};

}  // namespace

void read_sidecar_stdout(platform::Pipe output, SignalSender sender, webview::AppHandle app,
                         webview::WindowHandle main_window, std::optional<url::Url> cloud_origin) {
    const ActionRunner runner{app, main_window, cloud_origin};
    pump_sidecar_output({
        .read = [&output](std::span<char> buffer) { return platform::read_pipe(output, buffer); },
        // The launcher may have stopped listening; that is not this thread's concern.
        .signal = [&sender](const SidecarSignal& signal) { (void)sender.send(signal); },
        .act = [&runner](const ShellAction& action) { std::visit(runner, action); },
    });
    output.close();
    sender.release();
}

}  // namespace lumacrest::shell
