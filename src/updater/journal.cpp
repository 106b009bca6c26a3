/*
 * Lays out the updates folder and the journal files under its apply folder, and reads and writes
 * them. Each write goes through write_json_atomically, where a temporary file is renamed over the
 * target. Each helper state change also appends a timestamped line to helper.log. Each reader
 * parses its file through json::read_record with the record_spec of its type and gives nothing on
 * any failure. Timestamps come from unix_now and are turned into UTC text by
 * format_utc_timestamp's own civil-date arithmetic.
 */
#include "updater/journal.hpp"

#include <string>

#include "json/writer.hpp"
#include "platform/env.hpp"

namespace lumacrest::updater {

namespace {

// Joined under the base folder chosen in resolve_updates_dir.
constexpr std::string_view updates_folder_name = "Lumacrest Updates";

// The journal files all lie in U\apply, so they share one folder that write_json_atomically
// creates on demand.
Path helper_json_path(const Path& updates_dir) { return apply_dir(updates_dir) / "helper.json"; }
Path outcome_json_path(const Path& updates_dir) { return apply_dir(updates_dir) / "outcome.json"; }
Path request_json_path(const Path& updates_dir) { return apply_dir(updates_dir) / "request.json"; }
Path helper_log_path(const Path& updates_dir) { return apply_dir(updates_dir) / "helper.log"; }

template <class R>
std::optional<R> read_journal_record(const Path& path) {
    // A failed read and a failed parse both give nothing, and the caller cannot tell which one
    // happened.
    auto bytes = platform::read_file(path);
    if (!bytes) return std::nullopt;
    auto record = json::read_record<R>(*bytes);
    if (!record) return std::nullopt;
    return std::move(*record);
}

// Decimal digits of `value`, zero-padded on the left to at least `width`.
std::string padded(std::uint64_t value, std::size_t width) {
    std::string digits = std::to_string(value);
    // A value longer than `width` is kept whole, so year 10000 stays five digits; padded(7, 2)
    // gives "07".
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

}  // namespace

Path resolve_updates_dir() {
    // A set variable counts whatever its value: the empty text gives the relative folder.
    // A value that is not Unicode cannot be carried as text, so it falls back like an unset one.
    Path base = platform::temp_directory();
    if (platform::env_is_set("LOCALAPPDATA")) {
        if (auto value = platform::env_get("LOCALAPPDATA")) base = platform::path_from_utf8(*value);
    }
    return base / platform::path_from_utf8(updates_folder_name);
}

Path apply_dir(const Path& updates_dir) { return updates_dir / "apply"; }
Path staging_dir(const Path& updates_dir) { return updates_dir / "staging"; }
Path helper_dir(const Path& updates_dir) { return updates_dir / "helper"; }
Path rollback_dir(const Path& updates_dir) { return updates_dir / "rollback"; }

std::uint64_t unix_seconds(std::chrono::system_clock::time_point instant) {
    const auto since_epoch = instant.time_since_epoch();
    // An instant before 1970 clamps to 0; duration_cast truncates any fraction towards zero.
    if (since_epoch.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

std::uint64_t unix_now() { return unix_seconds(std::chrono::system_clock::now()); }

std::string format_utc_timestamp(std::uint64_t seconds) {
    // Worked example for 0 seconds: days 0, z 719468, era 4, day_of_era 135080.
    const std::uint64_t days = seconds / 86400;
    const std::uint64_t second_of_day = seconds % 86400;

    // Days to civil date, with 400-year eras counted from 0000-03-01. Every quantity is
    // non-negative for Unix seconds, so unsigned arithmetic holds for the whole range.
    const std::uint64_t z = days + 719468;
    const std::uint64_t era = z / 146097;
    const std::uint64_t day_of_era = z - era * 146097;
    // For 0 seconds: (135080 - 92 + 3 - 0) / 365 = 369, then day_of_year = 135080 - 134774 = 306.
    const std::uint64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // mp counts months from March, so mp 0 is March; for day_of_year 306, mp is 10 and day is 306
    // - 306 + 1 = 1.
    const std::uint64_t mp = (5 * day_of_year + 2) / 153;
    const std::uint64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
    // mp 10 and 11 are January and February, which belong to the next civil year, hence the added
    // 1 below; 0 seconds ends as 1970-01-01.
    const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::uint64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

    // Gives for example "1970-01-01T00:00:00Z" for 0 seconds.
    return padded(year, 4) + '-' + padded(month, 2) + '-' + padded(day, 2) + 'T' + padded(second_of_day / 3600, 2) +
           ':' + padded((second_of_day % 3600) / 60, 2) + ':' + padded(second_of_day % 60, 2) + 'Z';
}

platform::Result<void> write_json_atomically(const Path& target, const nlohmann::json& value) {
    // A bare file name has no parent, so nothing is created and the file is written relative to
    // the current folder.
    if (target.has_parent_path()) {
        if (auto created = platform::create_directories(target.parent_path()); !created) return created;
    }
    Path temporary = target;
    // helper.json written by process 1234 goes through helper.1234.tmp, so two processes writing
    // the same target use different temporary files.
    temporary.replace_extension(std::to_string(platform::current_process_id()) + ".tmp");

    // Durable before the rename: after a crash the target is the old file or the new one,
    // never an empty or partial one.
    return platform::write_file_replacing(temporary, target, json::write_pretty(value));
}

// Of these members, the HelperState reader keeps only request_id, phase and updated_unix;
// helper_pid is always the writing process's.
nlohmann::json helper_state_entry(const ApplyRequest& request, std::string_view phase, std::string_view reason,
                                  std::uint64_t unix_seconds) {
    return {
        {"from_version", request.from_version},
        {"helper_pid", platform::current_process_id()},
        {"phase", phase},
        {"reason", reason},
        {"request_id", request.request_id},
        {"schema", 1},
        {"target_version", request.target_version},
        {"updated_at", format_utc_timestamp(unix_seconds)},
        {"updated_unix", unix_seconds},
    };
}

bool write_helper_state(const Path& updates_dir, const ApplyRequest& request, std::string_view phase,
                        std::string_view reason) {
    // The state file is written before the log line, so a failure note always follows the step it
    // belongs to.
    auto written =
        write_json_atomically(helper_json_path(updates_dir), helper_state_entry(request, phase, reason, unix_now()));

    std::string line{phase};
    line += ' ';
    line += reason;
    append_helper_log(updates_dir, line);
    // The line above still tells what the step was; this one that helper.json does not.
    if (!written) append_helper_log(updates_dir, "journal entry not written: " + written.error().message);
    return written.has_value();
}

void append_helper_log(const Path& updates_dir, std::string_view text) {
    // Stamped by its own unix_now call, so it may differ by a second from updated_unix in
    // helper.json.
    std::string line = format_utc_timestamp(unix_now());
    line += ' ';
    line += text;
    line += '\n';
    (void)platform::append_file_shared(helper_log_path(updates_dir), line);
}

// version is the writing build's APP_VERSION, not a value taken from the request.
nlohmann::json start_failure_outcome(std::string_view request_id, bool rollback_safe, std::uint64_t unix_seconds) {
    return {
        {"phase", "FAILED"},
        {"reason", "SIDECAR_START_FAILED"},
        {"request_id", request_id},
        {"rollback_safe", rollback_safe},
        {"schema", 1},
        {"status", "FAILED"},
        {"updated_at", format_utc_timestamp(unix_seconds)},
        {"version", APP_VERSION},
    };
}

platform::Result<void> write_start_failure_outcome(const Path& updates_dir, std::string_view request_id,
                                                   bool rollback_safe) {
    return write_json_atomically(outcome_json_path(updates_dir), start_failure_outcome(request_id, rollback_safe, unix_now()));
}

std::optional<ApplyRequest> read_apply_request(const Path& updates_dir) {
    // Every request.json key is required, so a file lacking any key reads as nothing.
    return read_journal_record<ApplyRequest>(request_json_path(updates_dir));
}

std::optional<HelperState> read_helper_state(const Path& updates_dir) {
    return read_journal_record<HelperState>(helper_json_path(updates_dir));
}

std::optional<Outcome> read_outcome(const Path& updates_dir, std::string_view request_id) {
    auto outcome = read_journal_record<Outcome>(outcome_json_path(updates_dir));
    // An outcome left from an earlier request reads as none, so a caller never mistakes it for the
    // current one.
    if (!outcome || outcome->request_id != request_id) return std::nullopt;
    return outcome;
}

}  // namespace lumacrest::updater
