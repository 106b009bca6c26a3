#pragma once
// The admin window: pages of the cloud origin only, shown directly rather than through the sidecar.

#include <optional>
#include <string_view>

#include "url/url.hpp"
#include "webview/app.hpp"

namespace lumacrest::shell {

inline constexpr std::string_view admin_window_label = "admin";
inline constexpr std::string_view admin_window_title = "Lumacrest Yönetim";

// True when `address` is a credential-free https address, or http on a loopback host, with
// the same scheme, host text and effective port as `cloud_origin`. Path, query and fragment
// do not matter.
bool is_cloud_origin(const url::Url& address, const url::Url& cloud_origin);

enum class AdminNavigation { Allow, OpenExternally, Cancel };
AdminNavigation judge_admin_navigation(const url::Url& target, const url::Url& cloud_origin);

// The admin window's navigation hook: cloud-origin pages stay, other web addresses go to the
// default browser, anything else is cancelled.
bool allow_admin_navigation(const webview::AppHandle& app, const url::Url& target, const url::Url& cloud_origin);

webview::WindowSpec admin_window_spec(const webview::AppHandle& app, url::Url address, url::Url cloud_origin);

// Opens `address` in the admin window, or brings the existing one to it; addresses outside
// the cloud origin, and every failure, are ignored.
void show_admin_window(const webview::AppHandle& app, std::string_view address,
                       const std::optional<url::Url>& cloud_origin);

}  // namespace lumacrest::shell
