/*
 * Decides whether a page may run a command, and whether a value passes a plugin's scope, using
 * only the caller's window label and parsed page address. Grants are looked up by command key in a
 * denied table and an allowed table, and a matching denial always wins. A grant matches when the
 * label fits one of its window or webview patterns and the page fits its context. For local grants
 * that is the local page; for remote grants it is a non-local page whose full address fits a
 * remote pattern.
 */
#include "webview/admission.hpp"

namespace lumacrest::webview {

bool is_local_page(const url::Url* page) {
    // A null host fails the comparison with "localhost", and so does any explicit port.
    return page != nullptr && page->scheme == app_scheme && page->host == "localhost" && !page->port &&
           page->username.empty() && page->password.empty();
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
    // Greedy matching with one backtrack point: linear enough for patterns of a few stars.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch after a star, the star swallows one more character and the rest of the
            // pattern is tried again. For "a*c" against "abbc", the star takes nothing, then "b",
            // then "bb", and then "c" matches.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing stars match the empty remainder, so "*" matches "" and "a*" matches "a".
    return p == pattern.size();
}

namespace {

bool any_match(const std::vector<std::string>& patterns, std::string_view text) {
    for (const std::string& pattern : patterns)
        if (wildcard_match(pattern, text)) return true;
    return false;
}

bool grant_matches(const Grant& grant, const Caller& caller) {
    // One webview per window: a webview pattern names the same label.
    if (!any_match(grant.windows, caller.window_label) && !any_match(grant.webviews, caller.window_label)) return false;
    // A null page is never local, so it matches neither kind of grant.
    if (grant.context == PageContext::Local) return is_local_page(caller.page);
    return caller.page != nullptr && !is_local_page(caller.page) && any_match(grant.remote_urls, caller.page->href());
}

const Grant* find_grant(const std::map<std::string, std::vector<Grant>>& table, std::string_view key, const Caller& caller) {
    // The map's key is std::string with the default comparator, so the view is copied for the
    // lookup. The first matching grant in list order wins.
    auto it = table.find(std::string(key));
    if (it == table.end()) return nullptr;
    for (const Grant& grant : it->second)
        if (grant_matches(grant, caller)) return &grant;
    return nullptr;
}

bool scope_entry_matches(const nlohmann::json& entry, std::string_view field, std::string_view value) {
    if (!entry.is_object()) return false;
    auto it = entry.find(std::string(field));
    // A non-object entry, a missing field or a non-string value never matches.
    return it != entry.end() && it->is_string() && wildcard_match(it->get_ref<const std::string&>(), value);
}

}  // namespace

const Grant* admitting_grant(const RuntimePermissions& permissions, std::string_view key, const Caller& caller) {
    // The own-command rule of admit_command is not applied here. An own command admitted that way
    // can therefore yield null.
    if (find_grant(permissions.denied_commands, key, caller) != nullptr) return nullptr;
    return find_grant(permissions.allowed_commands, key, caller);
}

Result<void> admit_command(const RuntimePermissions& permissions, std::string_view key, const Caller& caller) {
    std::string where = caller.page != nullptr ? caller.page->href() : std::string("an unknown page");
    auto refused = [&](std::string_view why) {
        return std::unexpected("command " + std::string(key) + " refused: " + std::string(why) + " (window \"" +
                               std::string(caller.window_label) + "\", page " + where + ")");
    };
    if (find_grant(permissions.denied_commands, key, caller) != nullptr) return refused("denied");
    bool own_command = key.find('|') == std::string_view::npos;
    // Bare names from the local page run without any grant until the manifest table holds the
    // application's own manifest. From then on they need an allowed grant, like plugin commands.
    if (own_command && is_local_page(caller.page) &&
        !permissions.manifests.contains(std::string(own_commands_manifest)))
        return {};
    if (find_grant(permissions.allowed_commands, key, caller) != nullptr) return {};
    return refused("not allowed for this window and page");
}

bool scope_allows(const RuntimePermissions& permissions, std::string_view plugin, const Grant* grant,
                  std::string_view field, std::string_view value) {
    std::vector<const ScopeEntries*> scopes;
    if (auto it = permissions.global_scope.find(std::string(plugin)); it != permissions.global_scope.end())
        scopes.push_back(&it->second);
    if (grant != nullptr && grant->scope_id)
        if (auto it = permissions.command_scopes.find(*grant->scope_id); it != permissions.command_scopes.end())
            scopes.push_back(&it->second);
    // A matching deny entry in either scope refuses at once, even after an allow entry matched
    // earlier. With no scopes, or no matching allow entry, the answer is false.
    bool allowed = false;
    for (const ScopeEntries* scope : scopes) {
        for (const nlohmann::json& entry : scope->deny)
            if (scope_entry_matches(entry, field, value)) return false;
        for (const nlohmann::json& entry : scope->allow)
            if (scope_entry_matches(entry, field, value)) allowed = true;
    }
    return allowed;
}

}  // namespace lumacrest::webview
