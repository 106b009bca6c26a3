#pragma once
// Small helpers for the tests that drive the shell on a virtual display.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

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
    std::string output;
    std::array<char, 4096> buffer{};
    while (true) {
        auto got = platform::read_pipe(child->stdout_pipe, buffer);
        if (!got || *got == 0) break;
        output.append(buffer.data(), *got);
    }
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

// How long a test waits for something it needs before it gives up. Only a wait that would
// fail anyway lasts this long; on a busy machine a window can take a minute to show.
inline constexpr std::chrono::seconds patience{180};

// Repeats `attempt` until it yields a value, for at most `limit`.
template <class F>
auto poll_until(F attempt, std::chrono::seconds limit = patience) -> decltype(attempt()) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto result = attempt();
        if (result || std::chrono::steady_clock::now() > end) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace lumacrest::e2e
