// libFuzzer target for the sidecar's standard output: arbitrary bytes must never crash or
// hang the line framing, the line records or the reader loop, and the lines, signals and
// actions must be the same however the bytes are split into reads.

#include "fuzz_check.hpp"
#include "main/sidecar_protocol.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace lumacrest;

namespace {

// Read sizes drawn from a generator seeded with the input's own hash, so that every input
// is split its own way, and the same way each time it runs.
class ReadSizes {
public:
    explicit ReadSizes(std::string_view bytes) {
        state_ = 0xcbf29ce484222325u;
        for (unsigned char c : bytes) state_ = (state_ ^ c) * 0x100000001b3u;
        state_ |= 1;
        constexpr std::size_t largest[] = {1, 2, 3, 7, 64, 1000, shell::stdout_read_buffer_bytes};
        largest_ = largest[next() % std::size(largest)];
    }
    std::size_t next_size() { return 1 + static_cast<std::size_t>(next() % largest_); }

private:
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Du;
    }
    std::uint64_t state_ = 0;
    std::size_t largest_ = 1;
};

std::vector<std::string> frame_whole(std::string_view bytes) {
    shell::LineBuffer buffer;
    std::vector<std::string> lines = shell::take_lines(buffer, bytes);
    if (auto last = shell::take_last_line(buffer)) lines.push_back(std::move(*last));
    return lines;
}

std::vector<std::string> frame_split(std::string_view bytes, ReadSizes sizes) {
    shell::LineBuffer buffer;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t size = std::min(sizes.next_size(), bytes.size() - at);
        for (std::string& line : shell::take_lines(buffer, bytes.substr(at, size))) lines.push_back(std::move(line));
        at += size;
    }
    if (auto last = shell::take_last_line(buffer)) lines.push_back(std::move(*last));
    return lines;
}

std::string describe(const shell::SidecarSignal& signal) {
    if (const auto* ready = std::get_if<shell::SidecarReady>(&signal))
        return "ready " + std::to_string(ready->port) + " " + ready->token;
    return std::holds_alternative<shell::SidecarStarting>(signal) ? "starting" : "failed";
}

std::string describe(const shell::ShellAction& action) {
    struct Namer {
        std::string operator()(const shell::ToggleFullscreen&) const { return "toggle"; }
        std::string operator()(const shell::LeaveFullscreen&) const { return "leave"; }
        std::string operator()(const shell::OpenAdminWindow& open) const { return "admin " + open.url; }
        std::string operator()(const shell::ApplyUpdate&) const { return "apply"; }
        std::string operator()(const shell::RollbackUpdate&) const { return "rollback"; }
    };
    return std::visit(Namer{}, action);
}

// What the reader loop tells the launcher and asks of the shell, in order, when `bytes`
// arrive in reads of the given sizes (or of the whole buffer when there are none).
std::vector<std::string> pump(std::string_view bytes, ReadSizes* sizes) {
    std::vector<std::string> out;
    std::size_t at = 0;
    shell::pump_sidecar_output({
        .read = [&](std::span<char> buffer) -> platform::Result<std::size_t> {
            std::size_t size = std::min(buffer.size(), bytes.size() - at);
            if (sizes) size = std::min(size, sizes->next_size());
            std::copy_n(bytes.data() + at, size, buffer.data());
            at += size;
            return size;
        },
        .signal = [&](const shell::SidecarSignal& signal) { out.push_back("signal " + describe(signal)); },
        .act = [&](const shell::ShellAction& action) { out.push_back("action " + describe(action)); },
    });
    return out;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += "[" + item + "]";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const ReadSizes sizes(bytes);

    const std::vector<std::string> lines = frame_whole(bytes);
    const std::vector<std::string> split_lines = frame_split(bytes, sizes);
    if (lines != split_lines) fuzz::fail("split reads frame other lines", joined(lines), joined(split_lines));

    for (const std::string& line : lines) {
        if (line.find('\n') != std::string::npos) fuzz::fail("a line holds a line feed", line);
        // A raw NUL is never JSON text, wherever it stands.
        if (shell::parse_shell_event(line) && line.find('\0') != std::string::npos)
            fuzz::fail("a line with a NUL byte reads as an event", line);
        (void)shell::classify_startup_line(line);
        (void)shell::classify_event_line(line);
    }

    ReadSizes pump_sizes = sizes;
    const std::vector<std::string> whole_reads = pump(bytes, nullptr);
    const std::vector<std::string> split_reads = pump(bytes, &pump_sizes);
    if (whole_reads != split_reads) fuzz::fail("split reads change what the reader does", joined(whole_reads), joined(split_reads));
    return 0;
}
