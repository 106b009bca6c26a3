/*
 * Answers the page's get_config command with a compact JSON copy of the shared configuration.
 * dispatch_command fetches ConfigState from the app, answer_command copies it under its lock, and
 * get_config_reply serialises that copy outside the lock.
 */
#include "main/app_commands.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "json/writer.hpp"
#include "platform/fatal.hpp"

namespace lumacrest::shell {

std::string get_config_reply(const AppConfig& config) {
    // ordered_json keeps the keys in insertion order.
    nlohmann::ordered_json reply;
    reply["environment"] = config.environment;
    reply["cloudUrl"] = config.cloud_url;
    reply["healthPath"] = config.health_path;
    // An absent update URL is written as null rather than left out.
    reply["updateUrl"] = config.update_url ? nlohmann::ordered_json(*config.update_url) : nlohmann::ordered_json(nullptr);
    reply["version"] = config.version;
    return json::write_compact(reply);
}

bool answer_command(const std::shared_ptr<ConfigState>& state, webview::Invocation& invocation) {
    if (invocation.command != "get_config") return false;
    if (!state) {
        invocation.respond(std::unexpected(std::string("the configuration is not registered")));
        return true;
    }
    AppConfig copy;
    try {
        std::lock_guard guard(state->lock);
        // Copying under the lock lets serialising and responding happen without holding it.
        copy = state->config;
    } catch (const std::system_error&) {
        // A system_error thrown while locking stops the program rather than answering.
        platform::fatal("config lock poisoned");
    }
    invocation.respond(get_config_reply(copy));
    return true;
}

bool dispatch_command(webview::AppHandle& app, webview::Invocation& invocation) {
    if (invocation.command != "get_config") return false;
    return answer_command(app.try_state<ConfigState>(), invocation);
}

}  // namespace lumacrest::shell
