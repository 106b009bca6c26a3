#pragma once
// The update helper's building blocks around the application's files: which files they
// are, whether the application still holds them, the wait for their release, the file
// digest and the relaunch of the installed application.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "updater/helper_args.hpp"
#include "updater/helper_clock.hpp"
#include "updater/journal.hpp"

namespace lumacrest::updater {

// The sidecar's folder in the install folder: install_dir\sidecar\tovel-sidecar.
Path sidecar_dir(const Path& install_dir);

// install_dir\<main_exe> and install_dir\sidecar\tovel-sidecar\tovel-sidecar.exe, in this order.
std::vector<Path> app_file_paths(const Path& install_dir, std::string_view main_exe);

// True when a file exists and cannot be opened exclusively; missing files are skipped.
bool any_file_in_use(const std::vector<Path>& files);

// Polls every 500 ms, the first time at once, until no file is in use (true) or `limit`
// whole seconds have passed (false). Every 5 s or more of waiting writes `phase` / "WAITING".
bool wait_until_files_free(const Path& updates_dir, const ApplyRequest& request, std::string_view phase,
                           const std::vector<Path>& files, std::chrono::seconds limit,
                           const HelperClock& clock = system_helper_clock());

// True when a file is still in use after looking again every 500 ms for `settle`: a file
// held for a moment (a scanner reading a file just written) does not count, a running
// application does. The first look is at once; nothing is written to the journal.
bool files_stay_in_use(const std::vector<Path>& files, std::chrono::seconds settle,
                       const HelperClock& clock = system_helper_clock());

struct FileDigest {
    std::string sha256;  // 64 lowercase hexadecimal digits
    std::uint64_t size = 0;  // bytes read
    bool operator==(const FileDigest&) const = default;
};

// SHA-256 of the whole file, streamed through one 1 MiB buffer. Other processes may read,
// write and delete the file meanwhile.
platform::Result<FileDigest> sha256_file(const Path& path);

// Starts install_dir\<main_exe> detached when it is a regular file; every error is ignored.
void relaunch_app(const HelperArgs& args);

}  // namespace lumacrest::updater
