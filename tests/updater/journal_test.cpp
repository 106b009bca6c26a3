/*
 * Tests the update journal: timestamp formatting, the choice of updates folder, the helper.json
 * state entry with its helper.log lines, the outcome file, and write_json_atomically, which writes
 * through a per-process temporary file and a rename. Writers are checked byte for byte, including
 * sorted keys, two-space indentation and no trailing newline. Readers are fed fixture files from
 * LUMACREST_JOURNAL_DATA, each copied under the journal name it imitates. They must return nothing
 * for malformed, mistyped, duplicated or mismatched content, while tolerating unknown keys and
 * absent fields where the cases allow it.
 */
#include "updater/journal.hpp"

#include <chrono>
#include <regex>

#include <gtest/gtest.h>

#include "helper_fixtures.hpp"
#include "updater_test_support.hpp"

namespace lumacrest::updater {
namespace {

using updater_test::EnvOverride;
using updater_test::read_text;
using updater_test::ScratchDir;
using updater_test::write_text;

// The folder of fixture files, fixed at build time by the LUMACREST_JOURNAL_DATA definition.
const std::filesystem::path journal_data = LUMACREST_JOURNAL_DATA;

TEST(UtcTimestamp, FormatsCivilDates) {
    // The cases cover the epoch and a leap day at both of its ends. They also cover the last
    // four-digit year and the first five-digit one, since years are not capped at 9999. The
    // largest 64-bit count, 18446744073709551615, lands in year 584554051223.
    const struct {
        std::uint64_t seconds;
        std::string_view text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {951868799, "2000-02-29T23:59:59Z"},
        {1700000000, "2023-11-14T22:13:20Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
        {253402300800, "10000-01-01T00:00:00Z"},
        {18446744073709551615ull, "584554051223-11-09T07:00:15Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(format_utc_timestamp(c.seconds), c.text);
    }
}

TEST(UnixSeconds, TruncatesAndClampsBefore1970) {
    using namespace std::chrono;
    const system_clock::time_point epoch{};
    // Instants before 1970 clamp to 0, including half a second before the epoch. 1999 ms after the
    // epoch truncates to 1 instead of rounding to 2.
    EXPECT_EQ(unix_seconds(epoch - years(1)), 0u);
    EXPECT_EQ(unix_seconds(epoch - milliseconds(500)), 0u);
    EXPECT_EQ(unix_seconds(epoch + milliseconds(1999)), 1u);
    EXPECT_EQ(unix_seconds(epoch + seconds(1700000000)), 1700000000u);
}

TEST(UpdatesDir, JoinsLocalAppDataWheneverItIsSet) {
    {
        EnvOverride local("LOCALAPPDATA", "/home/user/AppData/Local");
        EXPECT_EQ(resolve_updates_dir(), std::filesystem::path("/home/user/AppData/Local") / "Lumacrest Updates");
    }
    {
        // An empty but set LOCALAPPDATA is still joined, which leaves the relative path Lumacrest
        // Updates; only an unset variable falls back to the temp directory.
        EnvOverride local("LOCALAPPDATA", "");
        EXPECT_EQ(resolve_updates_dir(), std::filesystem::path("Lumacrest Updates"));
    }
    {
        EnvOverride local("LOCALAPPDATA", std::nullopt);
        EXPECT_EQ(resolve_updates_dir(), platform::temp_directory() / "Lumacrest Updates");
    }
}

// Fills exactly the four request fields that appear in the expected helper.json text below; other
// members keep their defaults.
ApplyRequest sample_request() {
    ApplyRequest request;
    request.schema = 1;
    request.request_id = std::string(updater_test::request_id);
    request.from_version = "1.4.3";
    request.target_version = "1.5.0";
    return request;
}

// The instant the writer stamped, so the rest of the text can be compared byte for byte.
std::uint64_t stamped_unix(const std::string& text) {
    return nlohmann::json::parse(text).at("updated_unix").get<std::uint64_t>();
}

TEST(HelperState, WritesTheJournalEntryByteForByteAndLogsPhaseAndReason) {
    ScratchDir scratch;
    const auto updates = scratch.path / "Lumacrest Updates";
    // before and after bracket the write, so the stamped second must fall between them even if a
    // second boundary passes during the write.
    const std::uint64_t before = unix_now();
    write_helper_state(updates, sample_request(), "FAILED", "");
    const std::uint64_t after = unix_now();

    const std::string text = read_text(apply_dir(updates) / "helper.json");
    ASSERT_FALSE(text.empty());
    const std::uint64_t stamped = stamped_unix(text);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
    // Keys come out sorted, helper_pid is this process, and updated_at is the text form of the
    // same stamped second. The file ends at the closing brace without a newline.
    EXPECT_EQ(text, "{\n"
                    "  \"from_version\": \"1.4.3\",\n"
                    "  \"helper_pid\": " + std::to_string(platform::current_process_id()) + ",\n"
                    "  \"phase\": \"FAILED\",\n"
                    "  \"reason\": \"\",\n"
                    "  \"request_id\": \"0123456789abcdef0123456789abcdef\",\n"
                    "  \"schema\": 1,\n"
                    "  \"target_version\": \"1.5.0\",\n"
                    "  \"updated_at\": \"" + format_utc_timestamp(stamped) + "\",\n"
                    "  \"updated_unix\": " + std::to_string(stamped) + "\n"
                    "}");

    write_helper_state(updates, sample_request(), "INSTALLING", "RUNNING");
    const std::string log = read_text(apply_dir(updates) / "helper.log");
    // Each log line is a timestamp, the phase, a space and the reason, so the empty reason after
    // FAILED leaves a trailing space. The second write appended its line rather than replacing the
    // first.
    const std::regex lines(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ FAILED \n)"
                           R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ INSTALLING RUNNING\n)");
    EXPECT_TRUE(std::regex_match(log, lines)) << log;

    // The reader returns the latest entry, INSTALLING, not the first one logged.
    const auto state = read_helper_state(updates);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->phase, "INSTALLING");
    EXPECT_EQ(state->request_id, updater_test::request_id);
}

// A write that fails is told to the caller and logged after the step's own line.
TEST(HelperState, AnEntryThatCannotBeWrittenIsReportedAndLogged) {
    ScratchDir scratch;
    // A folder in helper.json's place: no file can be renamed over it, on any system.
    write_text(apply_dir(scratch.path) / "helper.json" / "in-the-way.txt", "x");
    EXPECT_FALSE(write_helper_state(scratch.path, sample_request(), "LAUNCHED", ""));
    const auto entries = updater_test::log_entries(scratch.path);
    ASSERT_EQ(entries.size(), 2u);
    // The step's own line is logged before the write is tried, so it appears even though the write
    // fails, and the failure line follows it.
    EXPECT_EQ(entries[0], "LAUNCHED ");
    EXPECT_TRUE(entries[1].starts_with("journal entry not written: ")) << entries[1];

    std::filesystem::remove_all(apply_dir(scratch.path) / "helper.json");
    EXPECT_TRUE(write_helper_state(scratch.path, sample_request(), "LAUNCHED", ""));
    // A successful write adds only its step line, so the count goes from the 2 earlier entries to
    // 3.
    EXPECT_EQ(updater_test::log_entries(scratch.path).size(), 3u);
}

TEST(HelperState, EscapesOnlyQuotesBackslashesAndControlCharacters) {
    ScratchDir scratch;
    auto request = sample_request();
    request.from_version = "ğ\"\\\t\x01";
    write_helper_state(scratch.path, request, "FAILED", "X");
    const std::string text = read_text(apply_dir(scratch.path) / "helper.json");
    EXPECT_NE(text.find(R"("from_version": "ğ\"\\\t\u0001",)"), std::string::npos) << text;
}

TEST(Outcome, ShellWrittenFailureIsByteForByte) {
    ScratchDir scratch;
    // true is written as rollback_safe. The phase, status, reason and version in the expected text
    // are filled in by the writer itself.
    ASSERT_TRUE(write_start_failure_outcome(scratch.path, updater_test::request_id, true));
    const std::string text = read_text(apply_dir(scratch.path) / "outcome.json");
    const std::string stamp = nlohmann::json::parse(text).at("updated_at").get<std::string>();
    EXPECT_EQ(text, "{\n"
                    "  \"phase\": \"FAILED\",\n"
                    "  \"reason\": \"SIDECAR_START_FAILED\",\n"
                    "  \"request_id\": \"0123456789abcdef0123456789abcdef\",\n"
                    "  \"rollback_safe\": true,\n"
                    "  \"schema\": 1,\n"
                    "  \"status\": \"FAILED\",\n"
                    "  \"updated_at\": \"" + stamp + "\",\n"
                    "  \"version\": \"1.4.3\"\n"
                    "}");
    const auto outcome = read_outcome(scratch.path, updater_test::request_id);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, "FAILED");
    EXPECT_EQ(outcome->rollback_safe, true);
    // db_touched was never written, so the reader leaves it absent.
    EXPECT_EQ(outcome->db_touched, std::nullopt);
}

TEST(HelperLog, AppendsOnlyWhenTheApplyFolderExists) {
    ScratchDir scratch;
    append_helper_log(scratch.path, "helper started (--apply-update)");
    // Logging never creates the apply folder; while the folder is missing, the line is dropped.
    EXPECT_FALSE(std::filesystem::exists(apply_dir(scratch.path)));

    std::filesystem::create_directories(apply_dir(scratch.path));
    append_helper_log(scratch.path, "journal finalized by the new version");
    const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ journal finalized by the new version\n)");
    const std::string log = read_text(apply_dir(scratch.path) / "helper.log");
    EXPECT_TRUE(std::regex_match(log, line)) << log;
}

TEST(AtomicWrite, CreatesMissingFolders) {
    ScratchDir scratch;
    const auto target = scratch.path / "a" / "b" / "helper.json";
    ASSERT_TRUE(write_json_atomically(target, {{"b", 1}, {"a", nlohmann::json::array({true, "x"})}}));
    // Keys given as b then a come out sorted, and the nested array is indented two more spaces.
    EXPECT_EQ(read_text(target), "{\n  \"a\": [\n    true,\n    \"x\"\n  ],\n  \"b\": 1\n}");
    // Exactly one entry in the folder shows the temporary file was renamed onto the target, not
    // left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
}

TEST(AtomicWrite, FailedRenameLeavesTheTemporaryFileForTheNextWrite) {
    ScratchDir scratch;
    const auto target = scratch.path / "helper.json";
    // The temporary name is the target's stem, this process id and .tmp, in the target's folder;
    // for process 4321 that is helper.4321.tmp.
    const auto temporary = scratch.path / ("helper." + std::to_string(platform::current_process_id()) + ".tmp");
    // A non-empty folder in the target's place cannot be renamed over.
    write_text(target / "occupant", "x");

    EXPECT_FALSE(write_json_atomically(target, {{"phase", "SNAPSHOT"}}));
    // The temporary keeps the failed write's full text, and the occupant is left untouched.
    EXPECT_EQ(read_text(temporary), "{\n  \"phase\": \"SNAPSHOT\"\n}");
    EXPECT_TRUE(std::filesystem::exists(target / "occupant"));

    std::filesystem::remove_all(target);
    // The next write uses the same temporary name, so the leftover is overwritten and then renamed
    // away.
    ASSERT_TRUE(write_json_atomically(target, {{"phase", "INSTALLING"}}));
    EXPECT_EQ(read_text(target), "{\n  \"phase\": \"INSTALLING\"\n}");
    EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST(AtomicWrite, ReportsAFolderThatCannotBeCreated) {
    ScratchDir scratch;
    write_text(scratch.path / "apply", "a file where the folder should be");
    // A file named apply stands where a folder must be created, and the write reports failure
    // instead of throwing.
    EXPECT_FALSE(write_json_atomically(scratch.path / "apply" / "helper.json", {{"a", 1}}));
}

// Each fixture is installed under the journal name it imitates.
void install_fixture(const std::filesystem::path& updates, std::string_view fixture, std::string_view journal_name) {
    std::filesystem::create_directories(apply_dir(updates));
    // copy_file with default options fails when the destination exists, so each case needs its own
    // fresh scratch folder.
    std::filesystem::copy_file(journal_data / fixture, apply_dir(updates) / journal_name);
}

TEST(JournalReaders, HelperStateFixtures) {
    const HelperState written{std::string(updater_test::request_id), "SNAPSHOT", 1700000000};
    // An empty object reads as a default HelperState, so absent keys are allowed, and an unknown
    // key may repeat. A repeated request_id, a null phase, an updated_unix that is negative,
    // fractional, in exponent form, past 64 bits or a string, invalid UTF-8, trailing or truncated
    // text, and an empty file all give nothing.
    const struct {
        std::string_view fixture;
        std::optional<HelperState> expected;
    } cases[] = {
        {"helper_state_empty_object.json", HelperState{}},
        {"helper_state_as_written.json", HelperState{std::string(updater_test::request_id), "INSTALLING", 1700000000}},
        {"helper_state_as_array.json", written},
        {"repeated_unknown_key.json", written},
        {"negative_updated_unix.json", std::nullopt},
        {"fractional_updated_unix.json", std::nullopt},
        {"exponent_updated_unix.json", std::nullopt},
        {"updated_unix_beyond_64_bits.json", std::nullopt},
        {"updated_unix_as_string.json", std::nullopt},
        {"null_phase.json", std::nullopt},
        {"duplicate_request_id.json", std::nullopt},
        {"trailing_value.json", std::nullopt},
        {"invalid_utf8_phase.json", std::nullopt},
        {"truncated_object.json", std::nullopt},
        {"empty_file.json", std::nullopt},
        {"array_of_wrong_types.json", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        ScratchDir scratch;
        install_fixture(scratch.path, c.fixture, "helper.json");
        EXPECT_EQ(read_helper_state(scratch.path), c.expected);
    }
}

TEST(JournalReaders, ApplyRequestFixtures) {
    // Unlike helper.json, a request has required fields: an empty object, or a missing or null
    // created_at, is unreadable. An unknown key is still tolerated, even when it holds a number
    // beyond double range.
    const struct {
        std::string_view fixture;
        bool readable;
    } cases[] = {
        {"request_with_extra_key.json", true},
        {"request_unknown_key_beyond_double_range.json", true},
        {"request_nul_then_garbage.json", false},
        {"request_missing_created_at.json", false},
        {"request_null_created_at.json", false},
        {"request_duplicate_schema.json", false},
        {"request_negative_installer_size.json", false},
        {"request_schema_beyond_32_bits.json", false},
        {"request_fractional_sequence.json", false},
        {"helper_state_empty_object.json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        ScratchDir scratch;
        install_fixture(scratch.path, c.fixture, "request.json");
        const auto request = read_apply_request(scratch.path);
        ASSERT_EQ(request.has_value(), c.readable);
        if (!request) continue;
        // Every readable fixture carries the same values; installer_size 2147483648 shows that
        // sizes past the signed 32-bit range are read.
        EXPECT_EQ(request->installer_path, "C:\\Updates\\staging\\setup.exe");
        EXPECT_EQ(request->installer_size, 2147483648u);
        EXPECT_EQ(request->sequence, 7);
        EXPECT_EQ(request->created_at, "2026-12-15T10:00:00Z");
    }
}

TEST(JournalReaders, OutcomeFixtures) {
    const std::string id(updater_test::request_id);
    // An outcome is returned only when its request_id matches asked_for. A file without request_id
    // matches only an empty asked_for, and null fields read as absent.
    const struct {
        std::string_view fixture;
        std::string asked_for;
        std::optional<Outcome> expected;
    } cases[] = {
        {"outcome_nulls_as_absent.json", id, Outcome{id, "DB_GATE", std::nullopt, std::nullopt, true}},
        {"outcome_other_request.json", id, std::nullopt},
        {"outcome_without_request_id.json", id, std::nullopt},
        {"outcome_without_request_id.json", "", Outcome{"", "STARTED", "FAILED", true, std::nullopt}},
        {"outcome_status_as_number.json", id, std::nullopt},
        {"outcome_rollback_safe_as_string.json", id, std::nullopt},
        {"helper_state_empty_object.json", "", Outcome{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        ScratchDir scratch;
        install_fixture(scratch.path, c.fixture, "outcome.json");
        EXPECT_EQ(read_outcome(scratch.path, c.asked_for), c.expected);
    }
}

TEST(JournalReaders, MissingFilesAndFoldersGiveNothing) {
    ScratchDir scratch;
    EXPECT_FALSE(read_apply_request(scratch.path / "nowhere"));
    EXPECT_FALSE(read_helper_state(scratch.path));
    // A missing folder or missing files give nothing rather than an error.
    EXPECT_FALSE(read_outcome(scratch.path, ""));
}

}  // namespace
}  // namespace lumacrest::updater
