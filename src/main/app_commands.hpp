#pragma once
// The application's page commands.

#include <memory>
#include <string>

#include "main/config.hpp"
#include "webview/app.hpp"

namespace lumacrest::shell {

// get_config's reply: {"environment","cloudUrl","healthPath","updateUrl","version"} in this
// order, compact; updateUrl is the configured text unchanged, or null.
std::string get_config_reply(const AppConfig& config);

// Answers `invocation` from `state` when it is get_config and returns true; any other
// command is not ours and returns false with nothing answered.
bool answer_command(const std::shared_ptr<ConfigState>& state, webview::Invocation& invocation);

// The page-command handler given to the framework.
bool dispatch_command(webview::AppHandle& app, webview::Invocation& invocation);

}  // namespace lumacrest::shell
