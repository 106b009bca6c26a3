#pragma once
// The update journal: the files in the updates folder through which the sidecar, the
// shell, the update helper and the freshly installed version hand an update over.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/fs.hpp"
#include "platform/result.hpp"

namespace lumacrest::updater {

using platform::Path;

inline constexpr std::string_view APP_VERSION = "1.4.3";

struct ApplyRequest {
    std::uint32_t schema = 0;
    std::string request_id;
    std::string from_version;
    std::string target_version;
    std::string channel;
    std::int64_t sequence = 0;
    std::string installer_path;
    std::string installer_sha256;
    std::uint64_t installer_size = 0;
    std::string sidecar_manifest_sha256;
    std::string created_at;
    bool operator==(const ApplyRequest&) const = default;
};

struct HelperState {
    std::string request_id;
    std::string phase;
    std::uint64_t updated_unix = 0;
    bool operator==(const HelperState&) const = default;
};

struct Outcome {
    std::string request_id;
    std::string phase;
    std::optional<std::string> status;
    std::optional<bool> rollback_safe;
    std::optional<bool> db_touched;
    bool operator==(const Outcome&) const = default;
};

// LOCALAPPDATA joined with "Lumacrest Updates" whenever it is set (the empty text
// included), else the system temporary folder joined with it. Neither created nor examined.
Path resolve_updates_dir();
// U\apply, U\staging, U\helper, U\rollback.
Path apply_dir(const Path& updates_dir);
Path staging_dir(const Path& updates_dir);
Path helper_dir(const Path& updates_dir);
Path rollback_dir(const Path& updates_dir);

// Whole seconds since 1970 from the system clock; 0 before 1970.
std::uint64_t unix_now();
// YYYY-MM-DDTHH:MM:SSZ, the year with at least four digits.
std::string format_utc_timestamp(std::uint64_t seconds);

// Writes `<stem>.<pid>.tmp` beside the target, flushes it to disk and renames it over the target.
platform::Result<void> write_json_atomically(const Path& target, const nlohmann::json& value);
// Rewrites helper.json for `request` and appends "<phase> <reason>" to helper.log. Never fails.
void write_helper_state(const Path& updates_dir, const ApplyRequest& request, std::string_view phase,
                        std::string_view reason);
// Appends "<timestamp> <text>\n" to U\apply\helper.log. Never fails.
void append_helper_log(const Path& updates_dir, std::string_view text);

std::optional<ApplyRequest> read_apply_request(const Path& updates_dir);
std::optional<HelperState> read_helper_state(const Path& updates_dir);
// Only an outcome whose request_id equals `request_id` byte for byte.
std::optional<Outcome> read_outcome(const Path& updates_dir, std::string_view request_id);

}  // namespace lumacrest::updater
