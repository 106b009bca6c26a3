#pragma once
// Which page commands a page may call. Decided only from what the engine reports about the
// caller (its window's label and its page's address), never from what the page sends.

#include <string>
#include <string_view>

#include "url/url.hpp"
#include "webview/app.hpp"

namespace lumacrest::webview {

// The manifest key under which an application would declare permissions for its own
// commands; while the table holds none, its own pages may call them without an entry.
inline constexpr std::string_view own_commands_manifest = "__app__";

struct Caller {
    std::string_view window_label;
    const url::Url* page = nullptr;  // null when the engine's address does not parse
};

// True for pages served by the framework itself: exactly the origin lumacrest://localhost
// (no port, no user name or password), the only one under which it serves pages.
bool is_local_page(const url::Url* page);

// "*" stands for any run of characters (none included); everything else matches itself.
bool wildcard_match(std::string_view pattern, std::string_view text);

// Nothing when `key` ("plugin|command", or a bare name for the application's own commands)
// may run for the caller; otherwise the message the page gets.
Result<void> admit_command(const RuntimePermissions& permissions, std::string_view key, const Caller& caller);

// The grant that admitted the command, for its scope; null when none did.
const Grant* admitting_grant(const RuntimePermissions& permissions, std::string_view key, const Caller& caller);

// An entry {"<field>": pattern} of the plugin's global scope (and of the grant's command
// scope, when it has one) must match `value`, and no deny entry may.
bool scope_allows(const RuntimePermissions& permissions, std::string_view plugin, const Grant* grant,
                  std::string_view field, std::string_view value);

}  // namespace lumacrest::webview
