#include "updater/helper_files.hpp"

namespace lumacrest::updater {

std::vector<Path> app_file_paths(const Path& install_dir, std::string_view main_exe) {
    return {install_dir / platform::path_from_utf8(main_exe),
            install_dir / "sidecar" / "tovel-sidecar" / "tovel-sidecar.exe"};
}

bool any_file_in_use(const std::vector<Path>&) { return false; }

bool wait_until_files_free(const Path&, const ApplyRequest&, std::string_view, const std::vector<Path>&,
                           std::chrono::seconds, const HelperClock&) {
    return false;
}

platform::Result<FileDigest> sha256_file(const Path&) {
    return std::unexpected(platform::Error{1, "not built yet"});
}

void relaunch_app(const HelperArgs&) {}

}  // namespace lumacrest::updater
