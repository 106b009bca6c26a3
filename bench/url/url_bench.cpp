// Parses every input of urltestdata.json (against its base, parsed once up front) and
// serializes the result, round after round, and prints the throughput.
//   url_bench <urltestdata.json> [seconds]
// Output: one line "parses_per_second <n>" for tools/bench-url.sh to compare.

#include "test_data.hpp"
#include "url/url.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Case {
    std::string input;
    std::optional<lumacrest::url::Url> base;
};

std::vector<Case> load_cases(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", path);
        std::exit(1);
    }
    std::ostringstream text;
    text << file.rdbuf();
    const auto data = nlohmann::json::parse(
        lumacrest::url::testing::replace_lone_surrogate_escapes(text.str()));
    std::vector<Case> cases;
    for (const auto& entry : data) {
        if (!entry.is_object()) continue;
        Case c{entry["input"].get<std::string>(), std::nullopt};
        if (entry["base"].is_string()) c.base = lumacrest::url::parse(entry["base"].get<std::string>());
        cases.push_back(std::move(c));
    }
    return cases;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: url_bench <urltestdata.json> [seconds]\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
    const std::vector<Case> cases = load_cases(argv[1]);

    // One round's sum of href lengths (1 per failure): equal sums on both sides show
    // that both parsers did the same work.
    const auto round = [&cases] {
        std::size_t sum = 0;
        for (const Case& c : cases) {
            const auto url = lumacrest::url::parse(c.input, c.base ? &*c.base : nullptr);
            sum += url ? url->href().size() : 1;
        }
        return sum;
    };
    const std::size_t checksum = round();

    using clock = std::chrono::steady_clock;
    std::size_t parses = 0;
    volatile std::size_t sink = 0;
    const auto start = clock::now();
    const auto deadline = start + std::chrono::duration<double>(seconds);
    do {
        sink = sink + round();
        parses += cases.size();
    } while (clock::now() < deadline);
    const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
    std::printf("cases %zu\nchecksum %zu\nparses_per_second %.0f\n", cases.size(), checksum,
                static_cast<double>(parses) / elapsed);
    return 0;
}
