/*
 * Decides which addresses the admin window may show, and builds or reuses that window.
 * is_cloud_origin is the single gate. show_admin_window checks it before opening anything, and the
 * hook built by admin_window_spec sends each later target through judge_admin_navigation, which
 * keeps the page, passes it to the default browser or cancels it.
 */
#include "main/admin_window.hpp"

#include <string>

#include "main/config.hpp"

namespace lumacrest::shell {

namespace {

// A missing port falls back to the scheme's default, so an address with no port and one that
// spells out the default port compare equal.
std::optional<std::uint16_t> effective_port(const url::Url& address) {
    return address.port ? address.port : url::default_port(address.scheme);
}

}  // namespace

bool is_cloud_origin(const url::Url& address, const url::Url& cloud_origin) {
    const bool secure = address.scheme == "https";
    const bool local_plain = address.scheme == "http" && is_loopback_host(address.host);
    if (!secure && !local_plain) return false;
    if (!address.username.empty() || !address.password.empty()) return false;
    if (address.scheme != cloud_origin.scheme) return false;
    // Hosts are compared as text, and a host missing on either side never matches.
    if (!address.host || !cloud_origin.host || *address.host != *cloud_origin.host) return false;
    return effective_port(address) == effective_port(cloud_origin);
}

AdminNavigation judge_admin_navigation(const url::Url& target, const url::Url& cloud_origin) {
    if (is_cloud_origin(target, cloud_origin)) return AdminNavigation::Allow;
    // Web addresses outside the origin go to the browser; every other scheme is cancelled.
    if (target.scheme == "https" || target.scheme == "http") return AdminNavigation::OpenExternally;
    return AdminNavigation::Cancel;
}

bool allow_admin_navigation(const webview::AppHandle& app, const url::Url& target, const url::Url& cloud_origin) {
    switch (judge_admin_navigation(target, cloud_origin)) {
        case AdminNavigation::Allow:
            return true;
        case AdminNavigation::OpenExternally:
            (void)app.open_external(target.href());
            return false;
        case AdminNavigation::Cancel:
            return false;
    }
    // Reached only for a value outside the enum's three members.
    return false;
}

webview::WindowSpec admin_window_spec(const webview::AppHandle& app, url::Url address, url::Url cloud_origin) {
    webview::WindowSpec spec;
    spec.label = std::string(admin_window_label);
    spec.content = webview::ExternalPage{std::move(address)};
    spec.title = std::string(admin_window_title);
    spec.inner_size = {1280, 820};
    spec.min_inner_size = webview::LogicalSize{900, 600};
    spec.centered = false;
    // The hook keeps its own copy of the origin, made now.
    spec.on_navigation = [app, origin = std::move(cloud_origin)](const url::Url& target) {
        return allow_admin_navigation(app, target, origin);
    };
    return spec;
}

void show_admin_window(const webview::AppHandle& app, std::string_view address,
                       const std::optional<url::Url>& cloud_origin) {
    if (!cloud_origin) return;
    auto parsed = url::parse(address);
    // With no origin, or an address that is unparsable or foreign, nothing opens.
    if (!parsed || !is_cloud_origin(*parsed, *cloud_origin)) return;
    // Looking the window up by its label keeps a single admin window, whose hook still holds the
    // origin it was built with.
    if (auto existing = app.get_window(admin_window_label)) {
        // Each step is tried even when the one before it failed.
        (void)existing->navigate(*parsed);
        (void)existing->unminimize();
        (void)existing->set_focus();
        return;
    }
    (void)app.build_window(admin_window_spec(app, std::move(*parsed), *cloud_origin));
}

}  // namespace lumacrest::shell
