/*
 * Locates the application's two files, tests and waits on whether any is held open, hashes files
 * for comparison with a request's recorded digests, and starts the installed application again.
 * The two waits differ: wait_until_files_free loops until the files are released and writes
 * heartbeat journal entries under the caller's phase. files_stay_in_use returns false as soon as
 * the files are free, and reports true only when a hold outlasts the settle period. Both read and
 * pass time only through the given HelperClock.
 */
#include "updater/helper_files.hpp"

#include <vector>

#include "platform/sha256.hpp"
#include "updater/handover.hpp"

namespace lumacrest::updater {

namespace {

constexpr std::chrono::milliseconds busy_poll_interval{500};
constexpr std::int64_t heartbeat_seconds = 5;
// 1 << 20 = 1,048,576 bytes, one buffer reused for every chunk.
constexpr std::size_t digest_buffer_bytes = 1 << 20;

std::string lowercase_hex(const platform::Sha256Digest& digest) {
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        // High nibble first: byte 0xa7 gives 'a' then '7', so the text is always twice the digest
        // length.
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

}  // namespace

Path sidecar_dir(const Path& install_dir) { return install_dir / "sidecar" / "tovel-sidecar"; }

std::vector<Path> app_file_paths(const Path& install_dir, std::string_view main_exe) {
    return {install_dir / platform::path_from_utf8(main_exe), sidecar_dir(install_dir) / "tovel-sidecar.exe"};
}

bool any_file_in_use(const std::vector<Path>& files) {
    for (const Path& file : files) {
        if (platform::file_in_use(file)) return true;
    }
    return false;
}

bool wait_until_files_free(const Path& updates_dir, const ApplyRequest& request, std::string_view phase,
                           const std::vector<Path>& files, std::chrono::seconds limit, const HelperClock& clock) {
    const HelperInstant start = clock.now();
    HelperInstant heartbeat = start;
    for (;;) {
        if (!any_file_in_use(files)) return true;
        const HelperInstant now = clock.now();
        // The limit is tested only after a look found a file busy, so a release seen at that
        // moment still returns true.
        if (whole_seconds_between(start, now) >= limit.count()) return false;
        if (whole_seconds_between(heartbeat, now) >= heartbeat_seconds) {
            (void)write_helper_state(updates_dir, request, phase, "WAITING");
            heartbeat = now;
        }
        clock.sleep(busy_poll_interval);
    }
}

bool files_stay_in_use(const std::vector<Path>& files, std::chrono::seconds settle, const HelperClock& clock) {
    const HelperInstant start = clock.now();
    while (any_file_in_use(files)) {
        if (whole_seconds_between(start, clock.now()) >= settle.count()) return true;
        clock.sleep(busy_poll_interval);
    }
    return false;
}

platform::Result<FileDigest> sha256_file(const Path& path) {
    auto hasher = platform::Sha256::start();
    if (!hasher) return std::unexpected(std::move(hasher.error()));
    std::vector<char> buffer(digest_buffer_bytes, '\0');
    platform::Result<void> fed;
    auto size = platform::read_file_chunks(path, buffer, [&](std::string_view chunk) {
        // After the first failed update, later chunks are skipped, so that error is the one
        // reported; a read failure still takes precedence below.
        if (fed) fed = hasher->update(chunk);
    });
    if (!size) return std::unexpected(std::move(size.error()));
    if (!fed) return std::unexpected(std::move(fed.error()));
    auto digest = hasher->finish();
    if (!digest) return std::unexpected(std::move(digest.error()));
    return FileDigest{lowercase_hex(*digest), *size};
}

void relaunch_app(const HelperArgs& args) {
    const Path program = args.install_dir / platform::path_from_utf8(args.main_exe);
    // Without a regular file at that path, nothing is started.
    if (!platform::is_regular_file(program)) return;
    (void)spawn_detached(program, {}, args.install_dir);
}

}  // namespace lumacrest::updater
