/*
 * Tests the hand-over from the application to a detached copy of the update helper.
 * launch_update_helper is expected to check the request in the updates folder, copy this test
 * binary into a folder named by the request id, and start that copy. The copy records its
 * arguments, working folder and executable as JSON in the file that the fixture's environment
 * variable names. Failing checks must return a code and start nothing. The PendingUpdate test
 * pairs a written request with a journal from write_helper_state and checks what
 * pending_update_for_this_build reports.
 */
#include "updater/handover.hpp"

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "updater_test_support.hpp"

namespace lumacrest::updater {
namespace {

using updater_test::EnvOverride;
using updater_test::read_text;
using updater_test::ScratchDir;
using updater_test::write_text;

// An updates folder holding a valid request with its staged installer, and the file the
// started helper copy (this test binary) records its start in.
struct HandOver {
    ScratchDir scratch;
    // Members are initialised in declaration order, so scratch must stay first: updates and
    // record_file are built from its path, and request is built from updates.
    std::filesystem::path updates = scratch.path / "Lumacrest Updates";
    std::filesystem::path record_file = scratch.path / "helper-start.json";
    // The variable stays set for as long as the fixture lives, so the helper copy started during
    // the test inherits the path of record_file.
    EnvOverride record_variable{updater_test::helper_record_variable, platform::display_text(record_file)};
    ApplyRequest request = updater_test::valid_request(updates);

    // Only the installer's existence matters here, as the "installer gone" case shows; the request
    // is written after it, so the fixture starts out as a request that passes every check.
    HandOver() {
        write_text(staging_dir(updates) / "setup.exe", "MZ");
        updater_test::write_request(updates, request);
    }

    std::filesystem::path request_folder() const { return helper_dir(updates) / request.request_id; }

    // The detached helper writes its record once and ends; waiting for it is bounded so a
    // helper that never started fails the test instead of hanging it.
    nlohmann::json wait_for_helper_start() const {
        // 3000 attempts with a 10 ms pause each bound the wait to at least 30 s before the test
        // fails.
        for (int attempt = 0; attempt < 3000; ++attempt) {
            if (auto text = platform::read_file(record_file)) return nlohmann::json::parse(*text);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the helper copy never recorded its start";
        return {};
    }
};

// When the path cannot be found this records a failure and returns an empty path, so later
// comparisons fail instead of dereferencing an empty optional.
std::filesystem::path this_executable() {
    auto path = platform::current_executable_path();
    EXPECT_TRUE(path);
    return path ? *path : std::filesystem::path();
}

TEST(HandOver, StartsTheHelperCopyDetachedWithTheHelperCommandLine) {
    HandOver hand_over;
    // Two earlier request folders are named by 32 hex digits like real ids: one holds an old
    // helper copy and one holds only nested empty folders. Both must be removed. stray.txt is no
    // folder and must survive.
    const auto old_a = helper_dir(hand_over.updates) / "ffffffffffffffffffffffffffffffff";
    const auto old_b = helper_dir(hand_over.updates) / "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";
    write_text(old_a / "tovel-update-helper.exe", "old");
    std::filesystem::create_directories(old_b / "nested" / "deeper");
    const auto stray = helper_dir(hand_over.updates) / "stray.txt";
    write_text(stray, "keep me");

    const auto launched = launch_update_helper("--apply-update", hand_over.updates);
    ASSERT_TRUE(launched) << launched.error();

    const auto copy = hand_over.request_folder() / "tovel-update-helper.exe";
    const auto started = hand_over.wait_for_helper_start();
    const auto exe = this_executable();
    // The install folder and main executable come from this binary's own path, and 1.4.3 is the
    // request's from_version, which the apply check requires to match.
    const nlohmann::json expected_arguments = {
        "--apply-update", "--updates-dir",  platform::display_text(hand_over.updates),
        "--install-dir",  platform::display_text(exe.parent_path()),
        "--main-exe",     platform::display_text(exe.filename()),
        "--from-version", "1.4.3",
    };
    EXPECT_EQ(started.at("arguments"), expected_arguments);
    // The paths are made canonical because the helper may report them in another but equivalent
    // form.
    EXPECT_EQ(std::filesystem::canonical(started.at("working_dir").get<std::string>()),
              std::filesystem::canonical(hand_over.request_folder()));
    EXPECT_EQ(std::filesystem::canonical(started.at("executable").get<std::string>()), std::filesystem::canonical(copy));
    // Equal sizes show that the copy is this running binary.
    EXPECT_EQ(std::filesystem::file_size(copy), std::filesystem::file_size(exe));

    EXPECT_FALSE(std::filesystem::exists(old_a));
    EXPECT_FALSE(std::filesystem::exists(old_b));
    EXPECT_EQ(read_text(stray), "keep me");

    // regex_match must match the whole text, so the log has to be exactly one line: a UTC time
    // stamp followed by the mode.
    const std::regex log_line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ helper started \(--apply-update\)\n)");
    const std::string log = read_text(apply_dir(hand_over.updates) / "helper.log");
    EXPECT_TRUE(std::regex_match(log, log_line)) << log;
    // The journal helper.json is not created by the launch itself.
    EXPECT_FALSE(std::filesystem::exists(apply_dir(hand_over.updates) / "helper.json"));
}

TEST(HandOver, RecoveryOverwritesAnEarlierCopyAndSkipsTheFullCheck) {
    HandOver hand_over;
    // Recovery only needs to identify the request: the installed version may differ
    // and the installer may be gone.
    hand_over.request.from_version = "1.4.2";
    // The request is written again so the changed version is on disk. Apply mode would reject it
    // with FROM_VERSION_NOT_INSTALLED, but recovery must accept it.
    updater_test::write_request(hand_over.updates, hand_over.request);
    std::filesystem::remove_all(staging_dir(hand_over.updates));
    // A copy left by an earlier attempt sits where the new copy goes; the size check below shows
    // it was replaced.
    write_text(hand_over.request_folder() / "tovel-update-helper.exe", "copy of an earlier attempt");

    const auto launched = launch_update_helper("--recover-update", hand_over.updates);
    ASSERT_TRUE(launched) << launched.error();
    EXPECT_EQ(hand_over.wait_for_helper_start().at("arguments").at(0), "--recover-update");
    EXPECT_EQ(std::filesystem::file_size(hand_over.request_folder() / "tovel-update-helper.exe"),
              std::filesystem::file_size(this_executable()));
}

TEST(HandOver, RelativeUpdatesFolderReachesTheHelperInFull) {
    HandOver hand_over;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(hand_over.scratch.path);
    const auto launched = launch_update_helper("--recover-update", "Lumacrest Updates");
    // The working folder is restored before the ASSERT, because a failing ASSERT returns from the
    // test and would leave later tests in the scratch folder.
    std::filesystem::current_path(previous);
    ASSERT_TRUE(launched) << launched.error();

    const auto started = hand_over.wait_for_helper_start();
    // Index 2 is the value after "--updates-dir".
    const std::filesystem::path passed = started.at("arguments").at(2).get<std::string>();
    EXPECT_TRUE(passed.is_absolute()) << passed;
    EXPECT_EQ(std::filesystem::canonical(passed), std::filesystem::canonical(hand_over.updates));
}

TEST(HandOver, FailuresReturnTheirCodeAndStartNothing) {
    const struct {
        std::string_view name;
        std::string_view mode;
        std::function<void(HandOver&)> change;
        std::string_view code;
    } cases[] = {
        {"no request", "--apply-update",
         [](HandOver& h) { std::filesystem::remove(apply_dir(h.updates) / "request.json"); }, "REQUEST_UNREADABLE"},
        {"unreadable request", "--recover-update",
         [](HandOver& h) { write_text(apply_dir(h.updates) / "request.json", "{\"schema\": 1}"); },
         "REQUEST_UNREADABLE"},
        {"schema 2, recovery", "--recover-update",
         [](HandOver& h) {
             // Schema 2 is refused in both modes, unlike the version and installer checks, which
             // apply mode alone makes.
             h.request.schema = 2;
             updater_test::write_request(h.updates, h.request);
         },
         "REQUEST_INVALID"},
        {"schema 2, apply", "--apply-update",
         [](HandOver& h) {
             h.request.schema = 2;
             updater_test::write_request(h.updates, h.request);
         },
         "REQUEST_INVALID"},
        {"id that is no folder name", "--recover-update",
         [](HandOver& h) {
             // An id with parent steps would name a folder outside the helper folder, so it must
             // be refused as invalid.
             h.request.request_id = "../../../../0123456789abcdef012345";
             updater_test::write_request(h.updates, h.request);
         },
         "REQUEST_INVALID"},
        {"another installed version", "--apply-update",
         [](HandOver& h) {
             h.request.from_version = "1.4.2";
             updater_test::write_request(h.updates, h.request);
         },
         "FROM_VERSION_NOT_INSTALLED"},
        {"installer gone", "--apply-update",
         [](HandOver& h) { std::filesystem::remove(staging_dir(h.updates) / "setup.exe"); }, "INSTALLER_MISSING"},
        {"helper folder blocked by a file", "--recover-update",
         [](HandOver& h) { write_text(helper_dir(h.updates), "not a folder"); }, "HELPER_DIR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandOver hand_over;
        const auto old_folder = helper_dir(hand_over.updates) / "ffffffffffffffffffffffffffffffff";
        // In the HELPER_DIR case a file takes the helper folder's place, so no earlier request
        // folder can be made inside it.
        const bool keep_helper_dir_free = c.code != "HELPER_DIR";
        if (keep_helper_dir_free) std::filesystem::create_directories(old_folder);
        c.change(hand_over);

        const auto launched = launch_update_helper(c.mode, hand_over.updates);
        ASSERT_FALSE(launched);
        EXPECT_EQ(launched.error(), c.code);
        // No log line may be written when a check fails.
        EXPECT_FALSE(std::filesystem::exists(apply_dir(hand_over.updates) / "helper.log"));
        // Checks that fail before the clean-up leave earlier helper folders alone.
        if (keep_helper_dir_free) {
            EXPECT_TRUE(std::filesystem::exists(old_folder));
        }
    }
}

TEST(PendingUpdate, OnlyTheLaunchedTargetVersionOfTheSameRequest) {
    const struct {
        std::string_view name;
        std::string_view target_version;
        std::string_view phase;
        std::string_view journal_id;
        bool pending;
    } cases[] = {
        {"launched", "1.4.3", "LAUNCHED", updater_test::request_id, true},
        {"helper already finished", "1.4.3", "SUCCESS", updater_test::request_id, false},
        {"another request", "1.4.3", "LAUNCHED", "ffffffffffffffffffffffffffffffff", false},
        {"another build", "1.5.0", "LAUNCHED", updater_test::request_id, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        auto request = updater_test::valid_request(scratch.path);
        request.from_version = "1.4.2";
        request.target_version = std::string(c.target_version);
        updater_test::write_request(scratch.path, request);
        // The journal copies the request and may change only its id, so each case differs from
        // "launched" in one field: the phase, the id or the target version.
        auto journal = request;
        journal.request_id = std::string(c.journal_id);
        write_helper_state(scratch.path, journal, c.phase, "");

        const auto pending = pending_update_for_this_build(scratch.path);
        EXPECT_EQ(pending.has_value(), c.pending);
        if (pending) {
            // A pending update is reported as the request read from disk, compared field by field
            // with what was written.
            EXPECT_EQ(*pending, request);
        }
    }

    // A folder with neither request nor journal has no pending update.
    ScratchDir empty;
    EXPECT_FALSE(pending_update_for_this_build(empty.path));
}

}  // namespace
}  // namespace lumacrest::updater
