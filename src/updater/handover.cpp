#include "updater/handover.hpp"

#include <system_error>
#include <utility>

#include "platform/process.hpp"
#include "updater/request.hpp"

namespace lumacrest::updater {

namespace {

using Failure = std::unexpected<std::string>;

// The helper runs with its own folder as working folder, so a relative updates folder
// (LOCALAPPDATA set to the empty text) must reach it in full to name the same folder.
Path absolute_or_same(const Path& path) {
    std::error_code error;
    Path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute;
}

// Deletes the folders of earlier requests. Stray files and folders still in use stay;
// nothing here may stop the hand-over.
void remove_other_request_folders(const Path& helpers, std::string_view request_id) {
    auto entries = platform::list_directory(helpers);
    if (!entries) return;
    for (const auto& entry : *entries) {
        if (entry.name != request_id) (void)platform::remove_tree(entry.path);
    }
}

}  // namespace

std::expected<void, std::string> launch_update_helper(std::string_view mode, const Path& updates_dir) {
    const auto request = read_apply_request(updates_dir);
    if (!request) return Failure("REQUEST_UNREADABLE");
    // Also what makes request_id safe as a folder name below.
    if (!request_is_well_formed(*request)) return Failure("REQUEST_INVALID");
    if (mode == "--apply-update") {
        if (auto checked = validate_apply_request(*request, updates_dir, APP_VERSION); !checked) {
            return Failure(std::move(checked.error()));
        }
    }

    const auto executable = platform::current_executable_path();
    if (!executable) return Failure("CURRENT_EXE");
    if (!executable->has_parent_path()) return Failure("INSTALL_DIR");
    const Path install_dir = executable->parent_path();
    const auto main_exe = executable->has_filename() ? platform::unicode_text(executable->filename()) : std::nullopt;
    if (!main_exe) return Failure("MAIN_EXE");

    const Path updates = absolute_or_same(updates_dir);
    remove_other_request_folders(helper_dir(updates), request->request_id);

    const Path folder = helper_dir(updates) / platform::path_from_utf8(request->request_id);
    if (!platform::create_directories(folder)) return Failure("HELPER_DIR");
    const Path copy = folder / platform::path_from_utf8(helper_copy_name);
    if (!platform::copy_file_replace(*executable, copy)) return Failure("HELPER_COPY");

    const std::vector<std::string> arguments = {
        std::string(mode),
        "--updates-dir",
        platform::display_text(updates),
        "--install-dir",
        platform::display_text(install_dir),
        "--main-exe",
        *main_exe,
        "--from-version",
        std::string(APP_VERSION),
    };
    if (!spawn_detached(copy, arguments, folder)) return Failure("HELPER_SPAWN");

    append_helper_log(updates_dir, "helper started (" + std::string(mode) + ")");
    return {};
}

platform::Result<std::uint32_t> spawn_detached(const Path& program, const std::vector<std::string>& arguments,
                                               const Path& working_dir) {
    platform::ProcessOptions options;
    options.program = program;
    options.arguments = arguments;
    options.working_directory = working_dir;
    options.stdin_mode = platform::Stdio::Null;
    options.stdout_mode = platform::Stdio::Null;
    options.stderr_mode = platform::Stdio::Null;
    options.detach = platform::Detach::DetachedBreakaway;

    auto child = platform::spawn_process(options);
    if (!child) {
        // A job that forbids breaking away refuses the first start; the second stays in it.
        options.detach = platform::Detach::Detached;
        child = platform::spawn_process(options);
    }
    if (!child) return std::unexpected(std::move(child.error()));
    return child->pid;
}

std::optional<ApplyRequest> pending_update_for_this_build(const Path& updates_dir) {
    auto request = read_apply_request(updates_dir);
    if (!request) return std::nullopt;
    const auto state = read_helper_state(updates_dir);
    if (!state) return std::nullopt;
    if (request->target_version != APP_VERSION || state->request_id != request->request_id ||
        state->phase != "LAUNCHED") {
        return std::nullopt;
    }
    return request;
}

}  // namespace lumacrest::updater
