// Parse throughput over URL lists: each input is parsed (against its base, parsed once up
// front) and serialized, round after round, for the given seconds of processor time.
//   url_bench <seconds> <list>...
// A list is either web-platform test data (a .json file: inputs with their bases) or a
// text file of one URL a line. For each list it prints one line:
//   <file name> cases <n> checksum <sum of href lengths, 1 per failure> parses_per_second <n>
// Equal checksums from two parsers show that they did the same work. The driver uses only
// parse() and href(), so tools/bench-url.sh can build it against an earlier parser too.

#include "test_data.hpp"
#include "url/url.hpp"

#include <ctime>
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

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The test data's lone surrogate escapes are read as U+FFFD, as a browser would.
std::vector<Case> load_test_data(const std::string& text) {
    const auto data = nlohmann::json::parse(lumacrest::url::testing::replace_lone_surrogate_escapes(text));
    std::vector<Case> cases;
    for (const auto& entry : data) {
        if (!entry.is_object()) continue;
        Case c{entry["input"].get<std::string>(), std::nullopt};
        if (entry["base"].is_string()) c.base = lumacrest::url::parse(entry["base"].get<std::string>());
        cases.push_back(std::move(c));
    }
    return cases;
}

std::vector<Case> load_lines(const std::string& text) {
    std::vector<Case> cases;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        cases.push_back({text.substr(start, end - start), std::nullopt});
        start = end + 1;
    }
    return cases;
}

std::string file_name(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::size_t run_round(const std::vector<Case>& cases) {
    std::size_t sum = 0;
    for (const Case& c : cases) {
        const auto url = lumacrest::url::parse(c.input, c.base ? &*c.base : nullptr);
        sum += url ? url->href().size() : 1;
    }
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: url_bench <seconds> <list>...\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const std::string path = argv[i];
        const std::string text = read_file(path);
        const bool is_json = path.size() > 5 && path.ends_with(".json");
        const std::vector<Case> cases = is_json ? load_test_data(text) : load_lines(text);
        if (cases.empty()) continue;

        const std::size_t checksum = run_round(cases);
        // Processor time, not wall time: on a shared machine the time spent waiting for a
        // core is not the parser's.
        const auto cpu_seconds = [] { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; };
        std::size_t parses = 0;
        volatile std::size_t sink = 0;
        const double start = cpu_seconds();
        do {
            sink = sink + run_round(cases);
            parses += cases.size();
        } while (cpu_seconds() - start < seconds);
        const double elapsed = cpu_seconds() - start;
        std::printf("%s cases %zu checksum %zu parses_per_second %.0f\n", file_name(path).c_str(),
                    cases.size(), checksum, static_cast<double>(parses) / elapsed);
    }
    return 0;
}
