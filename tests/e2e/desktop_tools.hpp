#pragma once
// Small helpers for the tests that drive the shell on a virtual display.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "support/test_support.hpp"

namespace lumacrest::e2e {

// Runs a tool (xprop, wmctrl, xdotool, import, ...) to its end and returns its standard
// output; nothing when it cannot start or fails.
inline std::optional<std::string> output_of(const std::string& program, std::vector<std::string> arguments) {
    platform::ProcessOptions options;
    options.program = program;
    options.arguments = std::move(arguments);
    options.stdin_mode = platform::Stdio::Null;
    options.stdout_mode = platform::Stdio::Pipe;
    options.stderr_mode = platform::Stdio::Null;
    auto child = platform::spawn_process(options);
    if (!child) return std::nullopt;
    std::string output = test_support::read_all(child->stdout_pipe);
    auto code = platform::wait(*child);
    if (!code || *code != 0) return std::nullopt;
    return output;
}

// Starts the shell with `environment` and no standard streams.
inline platform::Result<platform::Child> start_shell(const platform::Path& executable, platform::Environment environment) {
    platform::ProcessOptions options;
    options.program = executable;
    options.environment = std::move(environment);
    options.stdin_mode = platform::Stdio::Null;
    options.stdout_mode = platform::Stdio::Null;
    options.stderr_mode = platform::Stdio::Null;
    return platform::spawn_process(options);
}

using test_support::patience;
using test_support::wait_for;

}  // namespace lumacrest::e2e
