/*
 * Keeps one process-wide list of fault rules and the pause hook, both under a single mutex. The
 * first injected_failure call loads rules from LUMACREST_TEST_FAULTS and appends them after any
 * rules already added. After that, each call walks the rules in order and fails with the first one
 * that matches. If clear_fault_rules runs before that first query, the variable is never read.
 */
#include "platform/fault_injection.hpp"

#if LUMACREST_TEST_HOOKS

#include <charconv>
#include <mutex>
#include <vector>

#include "platform/env.hpp"

namespace lumacrest::platform {
namespace {

struct ActiveRule {
    FaultRule rule;
    unsigned seen = 0;    // matching calls so far
    unsigned failed = 0;  // of them, failed by this rule
};

struct Rules {
    std::mutex lock;
    std::vector<ActiveRule> active;
    bool environment_read = false;
    PauseHook pause_hook;
};

Rules& rules() {
    static Rules* all = new Rules();  // never destroyed: calls may come during exit
    return *all;
}

// Rejects empty text, trailing characters, values out of range and, for unsigned types, a leading
// minus. For example, "12x" fails.
template <class N>
bool parse_number(std::string_view text, N& value) {
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end && !text.empty();
}

// Example: "rename:13:2:1:/tmp/a:b" gives site "rename", error 13, skip 2, count 1 and path part
// "/tmp/a:b".
std::optional<FaultRule> parse_rule(std::string_view text) {
    std::string_view fields[5];
    for (int i = 0; i < 4; ++i) {
        const auto colon = text.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        fields[i] = text.substr(0, colon);
        text.remove_prefix(colon + 1);
    }
    fields[4] = text;  // the path part may hold colons itself
    FaultRule rule;
    rule.site = std::string(fields[0]);
    if (rule.site.empty() || !parse_number(fields[1], rule.error) || !parse_number(fields[2], rule.skip) ||
        !parse_number(fields[3], rule.count))
        return std::nullopt;
    rule.path_part = std::string(fields[4]);
    return rule;
}

}  // namespace

// Empty segments, as in ";;" or after a trailing ";", have no colon and are dropped like any other
// malformed rule.
std::vector<FaultRule> parse_fault_rules(std::string_view text) {
    std::vector<FaultRule> parsed;
    while (!text.empty()) {
        const auto end = text.find(';');
        if (auto rule = parse_rule(text.substr(0, end))) parsed.push_back(std::move(*rule));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return parsed;
}

void add_fault_rule(FaultRule rule) {
    Rules& all = rules();
    std::lock_guard guard(all.lock);
    all.active.push_back(ActiveRule{std::move(rule)});
}

void clear_fault_rules() {
    Rules& all = rules();
    std::lock_guard guard(all.lock);
    all.active.clear();
    all.environment_read = true;  // a test that clears wants no rules from outside either
}

std::optional<Error> injected_failure(std::string_view site, const Path& path) {
    Rules& all = rules();
    std::lock_guard guard(all.lock);
    if (!all.environment_read) {
        all.environment_read = true;
        if (auto text = env_get("LUMACREST_TEST_FAULTS")) {
            for (auto& rule : parse_fault_rules(*text)) all.active.push_back(ActiveRule{std::move(rule)});
        }
    }
    if (all.active.empty()) return std::nullopt;
    // The path is converted only when there is at least one rule to test.
    const std::string text = display_text(path);
    for (ActiveRule& active : all.active) {
        const FaultRule& rule = active.rule;
        // An empty path part matches every path, since find of an empty string returns 0.
        if (rule.site != site || text.find(rule.path_part) == std::string::npos) continue;
        // The seen counter grows on every matching call, even after the rule is used up. With skip
        // 2 and count 1, calls 1 and 2 pass, call 3 fails, and call 4 onward pass.
        if (active.seen++ < rule.skip) continue;
        if (rule.count != 0 && active.failed >= rule.count) continue;
        ++active.failed;
        // The first matching rule wins, so rules after it do not count this call.
        return error_from_code(rule.error);
    }
    return std::nullopt;
}

void set_pause_hook(PauseHook hook) {
    Rules& all = rules();
    std::lock_guard guard(all.lock);
    all.pause_hook = std::move(hook);
}

bool hooked_pause(std::chrono::milliseconds pause) {
    PauseHook hook;
    {
        Rules& all = rules();
        std::lock_guard guard(all.lock);
        // The hook is copied so that it can be called after the lock is released.
        hook = all.pause_hook;
    }
    // Called without the lock: the hook may well make calls that consult the rules.
    if (!hook) return false;
    hook(pause);
    return true;
}

}  // namespace lumacrest::platform

#endif
