// The snapshot step against `cp -r` followed by `sync`, on one generated install folder of
// 2,000 files and 300 MB: rounds alternate, the median of each side counts. Each side ends
// with everything on the disk, so each round starts from the same clean state.
//   snapshot_bench <scratch folder> [rounds]
// Prints "snapshot_s", "cp_sync_s" and "files" lines.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "updater/rollback.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int file_count = 2000;
constexpr std::uint64_t total_bytes = 300ull << 20;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// 40 folders of 50 files; sizes spread around the mean, as an install folder's are.
void make_install_folder(const fs::path& folder) {
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> sizes(file_count);
    std::uint64_t sum = 0;
    for (auto& size : sizes) sum += size = 1 + random() % (2 * total_bytes / file_count);
    std::string bytes;
    for (int i = 0; i < file_count; ++i) {
        const fs::path file = folder / ("dir" + std::to_string(i % 40)) / ("file" + std::to_string(i) + ".bin");
        fs::create_directories(file.parent_path());
        const std::uint64_t size = sizes[static_cast<std::size_t>(i)] * total_bytes / sum;
        bytes.resize(size);
        for (auto& c : bytes) c = static_cast<char>(random());
        if (!lumacrest::platform::write_file(file, bytes)) std::exit(1);
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: snapshot_bench <scratch folder> [rounds]\n");
        return 2;
    }
    const fs::path scratch = fs::absolute(argv[1]);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const fs::path install = scratch / "install";
    const fs::path updates = scratch / "updates";
    const fs::path copy = scratch / "cp-copy";
    fs::remove_all(scratch);
    make_install_folder(install);
    std::system("sync");

    lumacrest::updater::ApplyRequest request;
    request.request_id = "0123456789abcdef0123456789abcdef";
    const auto quiet_clock = lumacrest::updater::system_helper_clock();
    std::vector<double> ours, cp;
    std::uint64_t files = 0;
    const std::string cp_command = "cp -r '" + install.string() + "' '" + copy.string() + "' && sync";
    for (int round = 0; round < rounds; ++round) {
        fs::remove_all(copy);
        std::system("sync");
        auto start = std::chrono::steady_clock::now();
        if (std::system(cp_command.c_str()) != 0) return 1;
        cp.push_back(seconds_since(start));

        fs::remove_all(lumacrest::updater::rollback_dir(updates));
        std::system("sync");
        start = std::chrono::steady_clock::now();
        const auto count = lumacrest::updater::take_snapshot(install, updates, request, quiet_clock);
        ours.push_back(seconds_since(start));
        if (!count) {
            std::fprintf(stderr, "snapshot failed: %s\n", count.error().c_str());
            return 1;
        }
        files = *count;
    }
    fs::remove_all(scratch);
    std::printf("snapshot_s %.3f\ncp_sync_s %.3f\nfiles %llu\n", median(ours), median(cp),
                static_cast<unsigned long long>(files));
    return 0;
}
