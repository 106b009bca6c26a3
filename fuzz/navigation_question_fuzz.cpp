// libFuzzer target for the navigation questions a web process writes to the UI process: any
// bytes, in any pieces, are taken apart without a crash, and every question taken is one the
// asker could have written.

#include "fuzz_check.hpp"
#include "webview/gtk/navigation_question.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace lumacrest::webview::navigation_question;
using lumacrest::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The first byte says how the stream is cut into reads.
    const std::size_t piece = input.empty() ? 1 : static_cast<unsigned char>(input[0]) % 64 + 1;
    std::string buffer;
    for (std::size_t at = 1; at < input.size(); at += piece) {
        buffer += input.substr(at, piece);
        while (true) {
            bool bad = false;
            auto question = take_question(buffer, bad);
            if (bad) return 0;  // the UI process drops the socket here
            if (!question) break;
            if (question->address.size() > max_address_bytes) fail("an address past the bound was taken", input);
            if (encode_question(*question).size() != header_bytes + question->address.size())
                fail("a question does not encode back to its size", input);
        }
    }
    return 0;
}
