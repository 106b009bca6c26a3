#pragma once
// The shell's side of the update: starting the detached update helper, and recognising
// that this process is the freshly installed version the helper is waiting for.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "updater/journal.hpp"

namespace lumacrest::updater {

// File name of the helper copy in U\helper\<request_id>.
inline constexpr std::string_view helper_copy_name = "tovel-update-helper.exe";

// Copies the running executable to U\helper\<request_id>\tovel-update-helper.exe and starts
// it detached with `mode` ("--apply-update" or "--recover-update"). The error is a
// LaunchErrorCode or, in apply mode, a RequestCheckCode. Folders of other requests below
// U\helper are deleted first. Only a successful start appends "helper started (<mode>)"
// to helper.log; after a failed copy or start the created folder stays.
std::expected<void, std::string> launch_update_helper(std::string_view mode, const Path& updates_dir);

// Starts `program` detached (own session, null standard streams), first breaking away from
// the caller's job and, when that fails, once more without. Returns the process id.
platform::Result<std::uint32_t> spawn_detached(const Path& program, const std::vector<std::string>& arguments,
                                               const Path& working_dir);

// The pending request when this build is the version the helper launched and waits for.
std::optional<ApplyRequest> pending_update_for_this_build(const Path& updates_dir);

}  // namespace lumacrest::updater
