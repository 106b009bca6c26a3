#pragma once
// The update journal: the files in the updates folder through which the sidecar, the
// shell, the update helper and the freshly installed version hand an update over.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "platform/fs.hpp"
#include "platform/result.hpp"

namespace lumacrest::updater {

using platform::Path;

// The version this build reports ("1.4.3"), defined in app_version.cpp.
extern const std::string_view APP_VERSION;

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

// request.json: every key is required.
constexpr auto record_spec(std::type_identity<ApplyRequest>) {
    return json::record<ApplyRequest>(
        "ApplyRequest", json::required("schema", &ApplyRequest::schema),
        json::required("request_id", &ApplyRequest::request_id),
        json::required("from_version", &ApplyRequest::from_version),
        json::required("target_version", &ApplyRequest::target_version),
        json::required("channel", &ApplyRequest::channel), json::required("sequence", &ApplyRequest::sequence),
        json::required("installer_path", &ApplyRequest::installer_path),
        json::required("installer_sha256", &ApplyRequest::installer_sha256),
        json::required("installer_size", &ApplyRequest::installer_size),
        json::required("sidecar_manifest_sha256", &ApplyRequest::sidecar_manifest_sha256),
        json::required("created_at", &ApplyRequest::created_at));
}

// helper.json as read back; the file holds six more members that readers skip.
struct HelperState {
    std::string request_id;
    std::string phase;
    std::uint64_t updated_unix = 0;
    bool operator==(const HelperState&) const = default;
};

constexpr auto record_spec(std::type_identity<HelperState>) {
    return json::record<HelperState>("HelperState", json::defaulted("request_id", &HelperState::request_id),
                                     json::defaulted("phase", &HelperState::phase),
                                     json::defaulted("updated_unix", &HelperState::updated_unix));
}

// outcome.json as read back: the new version's verdict.
struct Outcome {
    std::string request_id;
    std::string phase;
    std::optional<std::string> status;
    std::optional<bool> rollback_safe;
    std::optional<bool> db_touched;
    bool operator==(const Outcome&) const = default;
};

constexpr auto record_spec(std::type_identity<Outcome>) {
    return json::record<Outcome>("Outcome", json::defaulted("request_id", &Outcome::request_id),
                                 json::defaulted("phase", &Outcome::phase), json::defaulted("status", &Outcome::status),
                                 json::defaulted("rollback_safe", &Outcome::rollback_safe),
                                 json::defaulted("db_touched", &Outcome::db_touched));
}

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
// The same for a given instant, truncated towards zero.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point instant);
// YYYY-MM-DDTHH:MM:SSZ, the year with at least four digits.
std::string format_utc_timestamp(std::uint64_t seconds);

// Creates the target's folder, writes `<stem>.<pid>.tmp` beside the target, flushes it to
// disk and renames it over the target, so readers see the old or the new file whole. After
// a failure the temporary file stays; the next write of this process replaces it.
platform::Result<void> write_json_atomically(const Path& target, const nlohmann::json& value);
// The helper.json object for `request` at the instant `unix_seconds`, as write_helper_state writes it.
nlohmann::json helper_state_entry(const ApplyRequest& request, std::string_view phase, std::string_view reason,
                                  std::uint64_t unix_seconds);
// Rewrites helper.json for `request` and appends "<phase> <reason>" to helper.log. False
// when helper.json could not be written (a full disk, a file the system will not replace):
// then helper.log also gets "journal entry not written: <error>", and the entry readers see
// is still the one before, which the caller must decide about.
bool write_helper_state(const Path& updates_dir, const ApplyRequest& request, std::string_view phase,
                        std::string_view reason);
// Appends "<timestamp> <text>\n" to U\apply\helper.log. Never fails.
void append_helper_log(const Path& updates_dir, std::string_view text);

// outcome.json as the shell writes it when a freshly installed version's sidecar could not
// start: phase and status "FAILED", reason "SIDECAR_START_FAILED". start_failure_outcome is
// its object for the instant `unix_seconds`; the write stamps it now. Callers drop the error.
nlohmann::json start_failure_outcome(std::string_view request_id, bool rollback_safe, std::uint64_t unix_seconds);
platform::Result<void> write_start_failure_outcome(const Path& updates_dir, std::string_view request_id,
                                                   bool rollback_safe);

// The readers give nothing for a missing, unreadable or malformed file, and say nothing.
std::optional<ApplyRequest> read_apply_request(const Path& updates_dir);
std::optional<HelperState> read_helper_state(const Path& updates_dir);
// Only an outcome whose request_id equals `request_id` byte for byte.
std::optional<Outcome> read_outcome(const Path& updates_dir, std::string_view request_id);

}  // namespace lumacrest::updater
