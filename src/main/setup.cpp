#include "main/setup.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "context/page_scripts.hpp"
#include "main/config.hpp"
#include "main/diagnostic.hpp"
#include "main/sidecar_launch.hpp"
#include "platform/fatal.hpp"
#include "webview/admission.hpp"

namespace lumacrest::shell {

namespace {

// What the external opener may be handed at all; everything else (file:, custom
// protocol handlers, ...) could start local programs and is never passed on.
bool opener_may_open(std::string_view address) {
    static constexpr std::array<std::string_view, 4> prefixes{"mailto:", "tel:", "http://", "https://"};
    for (std::string_view prefix : prefixes) {
        if (address.starts_with(prefix)) return true;
    }
    return false;
}

std::optional<std::uint16_t> read_port(PortCell& cell) {
    try {
        std::lock_guard guard(cell.lock);
        return cell.port;
    } catch (const std::system_error&) {
        platform::fatal("port lock");
    }
}

}  // namespace

bool allow_main_navigation(PortCell& cell, const url::Url& target,
                           const std::function<void(std::string_view)>& open_external) {
    // Exactly the origin the framework serves its pages under; its asset scheme serves none.
    const bool framework_page = webview::is_local_page(&target);
    // The cell is read on every call, framework pages included, so the filter's cost does
    // not depend on the address.
    const std::optional<std::uint16_t> sidecar_port = read_port(cell);
    if (framework_page) return true;
    if (target.host == "127.0.0.1" && target.port && sidecar_port && *target.port == *sidecar_port) return true;

    const std::string address = target.href();
    if (opener_may_open(address)) open_external(address);
    return false;
}

void setup_shell(webview::AppHandle& app) {
    read_env_override();
    AppConfig config = load_app_config(app);
    std::string cloud_url = config.cloud_url;
    std::optional<std::string> update_url = normalize_update_url(config.update_url);

    auto config_state = std::make_shared<ConfigState>();
    config_state->config = std::move(config);
    app.manage(config_state);

    auto cell = std::make_shared<PortCell>();
    auto sidecar = std::make_shared<SidecarState>();
    sidecar->port = cell;
    app.manage(sidecar);

    webview::WindowSpec spec;
    spec.label = "main";
    spec.content = webview::AppPage{"index.html"};
    spec.title = "Lumacrest Desktop";
    spec.inner_size = {1280, 800};
    spec.min_inner_size = webview::LogicalSize{1024, 700};
    spec.centered = true;
    spec.main_frame_init_scripts = {std::string(context::fullscreen_key_script())};
    // When a page keeps ending the window's web process, the splash page comes back in its error state.
    spec.fallback_script = std::string(context::failure_hook_script);
    spec.on_navigation = [cell, app](const url::Url& target) {
        return allow_main_navigation(*cell, target, [&app](std::string_view address) { (void)app.open_external(address); });
    };
    auto window = app.build_window(std::move(spec));
    if (!window) platform::fatal("failed to build main window: " + window.error());

    std::optional<url::Url> cloud_origin = url::parse(cloud_url);
    LauncherInputs inputs{app, std::move(*window), std::move(cloud_url), std::move(cloud_origin), std::move(update_url)};
    try {
        std::thread(launch_sidecar, std::move(inputs)).detach();
    } catch (const std::system_error& e) {
        platform::fatal(std::string("failed to spawn thread: ") + e.what());
    }
}

}  // namespace lumacrest::shell
