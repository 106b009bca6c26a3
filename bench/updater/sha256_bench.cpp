// sha256_file against OpenSSL's EVP interface fed through the same 1 MiB buffer, on one
// file: rounds alternate, the best of each side counts.
//   sha256_bench <file> [rounds]
// Prints "ours_mib_per_s", "evp_mib_per_s" and "digest" lines.

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "updater/helper_files.hpp"

namespace {

// Measures steady-clock time, so a wall-clock adjustment during a round cannot skew the result.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The baseline: the same 1 MiB buffer, read(2) and EVP_DigestUpdate, nothing else.
std::string evp_digest(const char* path, std::uint64_t& size) {
    // The 1 MiB buffer is allocated inside the timed call, so its cost counts on the EVP side as
    // well.
    std::vector<char> buffer(1 << 20, '\0');
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    // Any open or read failure ends the program with status 1 rather than producing a partial
    // digest.
    if (fd < 0) std::exit(1);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    // Counts the bytes actually read; main passes evp_size but only uses the size that sha256_file
    // reports.
    size = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) std::exit(1);
        if (got == 0) break;
        EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(got));
        size += static_cast<std::uint64_t>(got);
    }
    // EVP_MAX_MD_SIZE fits any digest; for SHA-256, length comes back as 32, which makes 64 hex
    // characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    ::close(fd);
    std::string text;
    // Two hex digits plus the terminating NUL.
    char hex[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        text += hex;
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sha256_bench <file> [rounds]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // Starting at 1e30 makes the first round's time the best so far.
    double ours = 1e30, evp = 1e30;
    std::uint64_t size = 0;
    std::string ours_digest, evp_digest_text;
    for (int round = 0; round < rounds; ++round) {
        // Each round times our function and then EVP back to back, so both sides meet similar
        // cache and machine load.
        auto start = std::chrono::steady_clock::now();
        const auto digest = lumacrest::updater::sha256_file(argv[1]);
        ours = std::min(ours, seconds_since(start));
        if (!digest) return 1;
        ours_digest = digest->sha256;
        size = digest->size;

        start = std::chrono::steady_clock::now();
        std::uint64_t evp_size = 0;
        evp_digest_text = evp_digest(argv[1], evp_size);
        evp = std::min(evp, seconds_since(start));
    }
    // Only the last round's digests are compared, so both speeds describe identical work.
    if (ours_digest != evp_digest_text) {
        std::fprintf(stderr, "digests differ\n");
        return 1;
    }
    // For example, a 512 MiB file hashed in 0.5 s gives 1024.0.
    const double mib = static_cast<double>(size) / (1 << 20);
    std::printf("ours_mib_per_s %.1f\nevp_mib_per_s %.1f\ndigest %s\n", mib / ours, mib / evp, ours_digest.c_str());
    return 0;
}
