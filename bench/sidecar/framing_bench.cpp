// Reads one long line through a pipe in the reader thread's 8 KiB reads, once only holding
// it (appending every read to one std::string, the least any framing must do with a line
// that has not ended yet) and once framing it into lines as the shell does, round after
// round, and prints the best time of each.
//   framing_bench [megabytes] [rounds]      default 64 and 5
// Output: "<key> <value>" lines for tools/bench-framing.sh.

#include "main/sidecar_protocol.hpp"
#include "platform/process.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using lumacrest::shell::LineBuffer;
using lumacrest::shell::stdout_read_buffer_bytes;

// The seconds one pass over `line` takes through a fresh pipe, and how many line bytes
// came out when `frame` is set (else how many bytes were held).
template <bool frame>
std::pair<double, std::size_t> pass(const std::string& line) {
    int ends[2];
    if (::pipe(ends) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    lumacrest::platform::Pipe read_end(ends[0]);
    std::thread writer([&line, fd = ends[1]] {
        lumacrest::platform::Pipe write_end(fd);
        (void)lumacrest::platform::write_pipe(write_end, line);
    });

    const auto start = std::chrono::steady_clock::now();
    std::array<char, stdout_read_buffer_bytes> chunk{};
    LineBuffer buffer;
    std::string held;
    std::size_t out = 0;
    for (;;) {
        const auto count = lumacrest::platform::read_pipe(read_end, chunk);
        if (!count || *count == 0) break;
        if constexpr (frame) {
            for (const std::string& complete : take_lines(buffer, std::string_view(chunk.data(), *count)))
                out += complete.size() + 1;
        } else {
            held.append(chunk.data(), *count);
        }
    }
    if constexpr (!frame) out = held.size();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    writer.join();
    return {seconds, out};
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    std::string line(megabytes << 20, 'x');
    line.back() = '\n';

    double read_best = 1e9;
    double framed_best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        // Alternated so that both sides meet the same machine load.
        const auto [read_seconds, read_bytes] = pass<false>(line);  // held
        const auto [framed_seconds, framed_bytes] = pass<true>(line);
        if (read_bytes != line.size() || framed_bytes != line.size()) {
            std::fprintf(stderr, "bytes lost: held %zu, framed %zu of %zu\n", read_bytes, framed_bytes, line.size());
            return 1;
        }
        read_best = std::min(read_best, read_seconds);
        framed_best = std::min(framed_best, framed_seconds);
    }
    std::printf("line_bytes %zu\nheld_ms %.1f\nframed_ms %.1f\nratio %.2f\n", line.size(), read_best * 1e3,
                framed_best * 1e3, framed_best / read_best);
    return 0;
}
