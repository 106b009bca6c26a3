#include "main/sidecar_protocol.hpp"

#include <array>

#include "platform/utf8.hpp"

namespace lumacrest::shell {

namespace {

void drop_final_carriage_return(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

// Decodes one UTF-8 sequence at `text[at]`; nothing for a malformed, overlong, surrogate
// or out-of-range sequence.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return std::pair{char32_t{lead}, std::size_t{1}};
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1Fu, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0Fu, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07u, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0u) != 0x80u) return std::nullopt;
        cp = (cp << 6) | (next & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return std::pair{cp, length};
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

std::vector<std::string> take_lines(LineBuffer& buffer, std::string_view chunk) {
    std::vector<std::string> lines;
    // The pending bytes hold no LF, so only the new bytes are searched: framing stays
    // linear in the length of a line however many reads it takes.
    std::size_t lf = chunk.find('\n');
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
    buffer.pending.clear();
    return line;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto decoded = decode_at(text, begin);
        if (!decoded || !is_white_space(decoded->first)) break;
        begin += decoded->second;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80u) --start;
        const auto decoded = decode_at(text, start);
        if (!decoded || start + decoded->second != end || !is_white_space(decoded->first)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::optional<SidecarSignal> classify_startup_line(std::string_view line) {
    const std::string_view record_text = trim_unicode_white_space(line);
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
    return json::read_record<ShellEvent>(trim_unicode_white_space(text));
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
        if (!platform::is_valid_utf8(line)) return false;
        if (ready) {
            if (auto action = classify_event_line(line)) pump.act(*action);
            return true;
        }
        auto signal = classify_startup_line(line);
        if (!signal) return true;
        if (std::holds_alternative<SidecarReady>(*signal)) ready = true;
        if (std::holds_alternative<SidecarFailed>(*signal)) failed_sent = true;
        pump.signal(*signal);
        return !failed_sent;
    };

    std::array<char, stdout_read_buffer_bytes> chunk{};
    for (bool reading = true; reading;) {
        auto count = pump.read(chunk);
        if (!count) break;
        if (*count == 0) {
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
    if (!ready && !failed_sent) pump.signal(SidecarFailed{});
}

}  // namespace lumacrest::shell
