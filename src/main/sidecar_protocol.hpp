#pragma once
// The sidecar's standard-output protocol: one JSON object per line. Framing and
// classification are pure; read_sidecar_stdout carries the results out.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "main/sidecar_channel.hpp"
#include "platform/process.hpp"
#include "platform/result.hpp"
#include "url/url.hpp"
#include "webview/app.hpp"

namespace lumacrest::shell {

struct ReadyLine {
    std::string event;
    std::optional<std::uint16_t> port;
    std::optional<std::string> token;
};
constexpr auto record_spec(std::type_identity<ReadyLine>) {
    return json::record<ReadyLine>("ReadyLine", json::required("event", &ReadyLine::event),
                                   json::optional("port", &ReadyLine::port),
                                   json::optional("token", &ReadyLine::token));
}

struct Ev {
    std::string event;
};
constexpr auto record_spec(std::type_identity<Ev>) {
    return json::record<Ev>("Ev", json::required("event", &Ev::event));
}

struct ShellEvent {
    std::string event;
    std::optional<std::string> action;
    std::optional<std::string> url;
};
constexpr auto record_spec(std::type_identity<ShellEvent>) {
    return json::record<ShellEvent>("ShellEvent", json::required("event", &ShellEvent::event),
                                    json::optional("action", &ShellEvent::action),
                                    json::optional("url", &ShellEvent::url));
}

// Longest admin address the shell acts on, in bytes.
inline constexpr std::size_t max_admin_url_bytes = 2048;
// Size of one read from the sidecar's output.
inline constexpr std::size_t stdout_read_buffer_bytes = 8192;

// Splits a byte stream into lines ended by LF; the LF and one CR before it are dropped.
struct LineBuffer {
    std::string pending;  // bytes after the last LF seen so far
};
// Appends `chunk` and returns every line it completed, in order.
std::vector<std::string> take_lines(LineBuffer& buffer, std::string_view chunk);
// At the end of the data: the bytes after the last LF as a last line, if there are any.
std::optional<std::string> take_last_line(LineBuffer& buffer);

// Before readiness: what a line tells the launcher, if anything.
std::optional<SidecarSignal> classify_startup_line(std::string_view line);

// After readiness: what a line asks the shell to do.
struct ToggleFullscreen {};
struct LeaveFullscreen {};
struct OpenAdminWindow {
    std::string url;
};
struct ApplyUpdate {};
struct RollbackUpdate {};
using ShellAction = std::variant<ToggleFullscreen, LeaveFullscreen, OpenAdminWindow, ApplyUpdate, RollbackUpdate>;

json::ReadResult<ShellEvent> parse_shell_event(std::string_view text);
std::optional<ShellAction> classify_event_line(std::string_view line);

// The reader loop without its effects, so that it can run over any byte source.
struct OutputPump {
    std::function<platform::Result<std::size_t>(std::span<char>)> read;  // 0 is the end of the data
    std::function<void(const SidecarSignal&)> signal;                   // to the launcher
    std::function<void(const ShellAction&)> act;                        // after readiness
};
// Runs until the data ends, a read fails, a line is not UTF-8, or a failed start is seen.
// Before readiness every way out but a Ready signal ends with Failed.
void pump_sidecar_output(const OutputPump& pump);

// Body of the stdout reader thread.
void read_sidecar_stdout(platform::Pipe output, SignalSender sender, webview::AppHandle app,
                         webview::WindowHandle main_window, std::optional<url::Url> cloud_origin);

}  // namespace lumacrest::shell
