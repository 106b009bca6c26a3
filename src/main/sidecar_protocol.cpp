/*
 * Frames the sidecar's standard output into lines and turns each line into a startup signal or,
 * once the sidecar is ready, a shell action. A LineBuffer carries the bytes after the last LF from
 * one take_lines call to the next, and take_last_line empties it at the end of the data.
 * pump_sidecar_output drives the path read, take_lines, a local line handler, then the signal or
 * act callback, and keeps two flags: whether Ready was seen and whether Failed was sent. Which
 * classifier runs depends on the Ready flag.
 */
#include "main/sidecar_protocol.hpp"

#include <array>

#include "platform/utf8.hpp"

namespace lumacrest::shell {

namespace {

// Only one CR is removed, so "a\r\r" becomes "a\r".
void drop_final_carriage_return(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

std::vector<std::string> take_lines(LineBuffer& buffer, std::string_view chunk) {
    std::vector<std::string> lines;
    // The pending bytes hold no LF, so only the new bytes are searched: framing stays
    // linear in the length of a line however many reads it takes.
    std::size_t lf = chunk.find('\n');
    // Example: with pending "ab" and chunk "c\nd\r\ne", the result is "abc" and "d", and "e" stays
    // pending. A chunk without any LF only grows the pending bytes.
    if (lf == std::string_view::npos) {
        buffer.pending.append(chunk);
        return lines;
    }
    // The first line takes the pending bytes over rather than copying them.
    std::string first = std::move(buffer.pending);
    first.append(chunk.substr(0, lf));
    drop_final_carriage_return(first);
    lines.push_back(std::move(first));
    for (std::size_t start = lf + 1;; start = lf + 1) {
        lf = chunk.find('\n', start);
        if (lf == std::string_view::npos) {
            // Every path that finds an LF ends here, so the pending string moved out above always
            // gets a defined value again.
            buffer.pending.assign(chunk.substr(start));
            return lines;
        }
        std::string& line = lines.emplace_back(chunk.substr(start, lf - start));
        drop_final_carriage_return(line);
    }
}

std::optional<std::string> take_last_line(LineBuffer& buffer) {
    if (buffer.pending.empty()) return std::nullopt;
    std::string line = std::move(buffer.pending);
    // The string left behind by the move has unspecified contents, so it is cleared to mark the
    // buffer empty.
    buffer.pending.clear();
    return line;
}

std::optional<SidecarSignal> classify_startup_line(std::string_view line) {
    const std::string_view record_text = platform::trim_unicode_white_space(line);
    // A "ready" record with no port, port 0, or no or an empty token is not Ready; it falls
    // through to the checks below.
    if (auto ready = json::read_record<ReadyLine>(record_text);
        ready && ready->event == "ready" && ready->port && *ready->port != 0 && ready->token && !ready->token->empty()) {
        return SidecarReady{std::move(*ready->token), *ready->port};
    }
    if (auto ev = json::read_record<Ev>(record_text); ev && ev->event == "starting") return SidecarStarting{};
    // Tested on the line as written, so the word inside any text counts too.
    if (line.find("\"failed\"") != std::string_view::npos) return SidecarFailed{};
    return std::nullopt;
}

json::ReadResult<ShellEvent> parse_shell_event(std::string_view text) {
    return json::read_record<ShellEvent>(platform::trim_unicode_white_space(text));
}

std::optional<ShellAction> classify_event_line(std::string_view line) {
    auto parsed = parse_shell_event(line);
    if (!parsed) return std::nullopt;
    ShellEvent& event = *parsed;
    if (event.event == "fullscreen") {
        if (event.action == "toggle") return ToggleFullscreen{};
        if (event.action == "exit") return LeaveFullscreen{};
        return std::nullopt;
    }
    if (event.event == "admin_window") {
        // An address that is absent, empty or longer than 2048 bytes gives no action at all.
        if (!event.url || event.url->empty() || event.url->size() > max_admin_url_bytes) return std::nullopt;
        return OpenAdminWindow{std::move(*event.url)};
    }
    // An update event carrying an address is not one the shell knows.
    if (event.event == "apply_update" && !event.url) return ApplyUpdate{};
    if (event.event == "update_rollback" && !event.url) return RollbackUpdate{};
    return std::nullopt;
}

void pump_sidecar_output(const OutputPump& pump) {
    LineBuffer buffer;
    bool ready = false;
    bool failed_sent = false;

    // False ends the loop.
    const auto handle_line = [&](const std::string& line) {
        // A line that is not UTF-8 ends the loop in either phase.
        if (!platform::is_valid_utf8(line)) return false;
        if (ready) {
            if (auto action = classify_event_line(line)) pump.act(*action);
            return true;
        }
        auto signal = classify_startup_line(line);
        // Lines before readiness that match no signal are skipped.
        if (!signal) return true;
        if (std::holds_alternative<SidecarReady>(*signal)) ready = true;
        if (std::holds_alternative<SidecarFailed>(*signal)) failed_sent = true;
        pump.signal(*signal);
        // After Failed the handler returns false, so the pump stops reading.
        return !failed_sent;
    };

    std::array<char, stdout_read_buffer_bytes> chunk{};
    for (bool reading = true; reading;) {
        auto count = pump.read(chunk);
        // A failed read ends the loop without handling the pending bytes.
        if (!count) break;
        if (*count == 0) {
            // The handler's result is ignored here because the loop ends anyway.
            if (auto last = take_last_line(buffer)) handle_line(*last);
            break;
        }
        for (const std::string& line : take_lines(buffer, std::string_view(chunk.data(), *count))) {
            if (!handle_line(line)) {
                reading = false;
                break;
            }
        }
    }
    // Before readiness this guarantees that the launcher hears Failed exactly once, on every way
    // out.
    if (!ready && !failed_sent) pump.signal(SidecarFailed{});
}

}  // namespace lumacrest::shell
