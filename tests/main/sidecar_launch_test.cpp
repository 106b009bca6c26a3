/*
 * Checks the pure pieces the shell uses to launch its sidecar: the environment handed to the
 * child, the choice of executable path, the session URL built from a ready port and token, and the
 * verdict on a start that failed. Each test feeds fixed inputs to one function and compares the
 * result with a table, and SCOPED_TRACE names the row so a failing entry can be found.
 * shell_environment builds a shared starting environment that already holds every variable the
 * launch code rewrites or removes, so each table can tell overwritten, dropped and untouched
 * values apart.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "main/sidecar_launch.hpp"

namespace lumacrest::shell {
namespace {

// Each updating switch starts out set to a marker value, so an expected nullopt shows the launch
// removed it and an expected new value shows it was overwritten, not inherited.
platform::Environment shell_environment() {
    platform::Environment env;
    for (const char* name : {"TOVEL_LAB_SESSION", "TOVEL_UPDATE_CA_FILE", "TOVEL_AUTO_UPDATE_ENABLED",
                             "TOVEL_UPDATE_URL", "TOVEL_CLOUD_URL", "TOVEL_APP_VERSION"}) {
        platform::environment_set(env, name, "from the shell");
    }
    // The updates folder and protocol get their own values so the two tests can show when they are
    // kept and when they are replaced.
    platform::environment_set(env, "TOVEL_UPDATES_DIR", "/shell/updates");
    platform::environment_set(env, "TOVEL_SHELL_UPDATE_PROTOCOL", "7");
    platform::environment_set(env, "TOVEL_DATA_DIR", "/shell/data");
    // PATH is unrelated to the sidecar; the first test expects it to pass through unchanged.
    platform::environment_set(env, "PATH", "/usr/bin");
    return env;
}

using Expected = std::optional<std::string>;

// With no update URL the last argument goes unused: the shell's updates folder and protocol stay,
// while the lab session, CA file, auto-update switch and update URL are removed. The app version
// becomes 1.4.3 whatever the shell had set.
TEST(SidecarEnvironment, WithoutAnUpdateAddressTheUpdatingSwitchesAreRemoved) {
    const auto env = sidecar_environment(shell_environment(), "https://cloud.example", std::nullopt, "/unused");
    const struct {
        const char* name;
        Expected value;
    } expected[] = {
        {"TOVEL_CLOUD_URL", "https://cloud.example"},
        {"TOVEL_APP_VERSION", "1.4.3"},
        {"TOVEL_DATA_DIR", "/shell/data"},
        {"TOVEL_LAB_SESSION", std::nullopt},
        {"TOVEL_UPDATE_CA_FILE", std::nullopt},
        {"TOVEL_AUTO_UPDATE_ENABLED", std::nullopt},
        {"TOVEL_UPDATE_URL", std::nullopt},
        {"TOVEL_UPDATES_DIR", "/shell/updates"},
        {"TOVEL_SHELL_UPDATE_PROTOCOL", "7"},
        {"PATH", "/usr/bin"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(platform::environment_get(env, e.name), e.value);
    }
}

// A cloud URL with a space is passed on verbatim, so it is not validated here. With an update URL
// the rows expect auto update set to 1, the URL and folder as given (space kept), and protocol 1
// in place of the shell's 7; the lab session and CA file are still removed.
TEST(SidecarEnvironment, WithAnUpdateAddressTheSidecarIsToldWhereAndHow) {
    const auto env =
        sidecar_environment(shell_environment(), "http://x y", "https://updates.example/v1", "/home/u/Lumacrest Updates");
    const struct {
        const char* name;
        Expected value;
    } expected[] = {
        {"TOVEL_CLOUD_URL", "http://x y"},
        {"TOVEL_AUTO_UPDATE_ENABLED", "1"},
        {"TOVEL_UPDATE_URL", "https://updates.example/v1"},
        {"TOVEL_UPDATES_DIR", "/home/u/Lumacrest Updates"},
        {"TOVEL_SHELL_UPDATE_PROTOCOL", "1"},
        {"TOVEL_LAB_SESSION", std::nullopt},
        {"TOVEL_UPDATE_CA_FILE", std::nullopt},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(platform::environment_get(env, e.name), e.value);
    }
}

// Precedence shown by the rows: an override wins whenever present, even when empty, which yields
// an empty path that later fails to start; without one the resolved resource path is used; if
// resolving failed, the bare file name is returned.
TEST(SidecarExecutable, OverrideThenResourceThenBareName) {
    const webview::Result<platform::Path> resolved = platform::Path("/opt/app/sidecar/tovel-sidecar/tovel-sidecar.exe");
    const webview::Result<platform::Path> unresolved = std::unexpected(std::string("no resource folder"));
    EXPECT_EQ(sidecar_executable_path(std::string("/tmp/fake.exe"), resolved), platform::Path("/tmp/fake.exe"));
    EXPECT_EQ(sidecar_executable_path(std::string(), resolved), platform::Path());  // tried, and fails to start
    EXPECT_EQ(sidecar_executable_path(std::nullopt, resolved), *resolved);
    EXPECT_EQ(sidecar_executable_path(std::nullopt, unresolved), platform::Path("tovel-sidecar.exe"));
}

// Each href shows how the parsed URL is normalised: port 80 is dropped as the http default, a
// space becomes %20, quotes and angle brackets are percent-encoded, and a # stays unescaped so the
// rest becomes a fragment.
TEST(SessionUrl, CarriesTheTokenAsTheParserEncodesIt) {
    const struct {
        std::uint16_t port;
        std::string token;
        std::string href;
    } cases[] = {
        {4100, "abc123", "http://127.0.0.1:4100/__session?t=abc123"},
        {80, "a b", "http://127.0.0.1/__session?t=a%20b"},
        {65535, "x#frag", "http://127.0.0.1:65535/__session?t=x#frag"},
        {1, "\"<>", "http://127.0.0.1:1/__session?t=%22%3C%3E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        const auto parsed = session_url(c.port, c.token);
        // ASSERT ends the row before a failed parse would be dereferenced.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->href(), c.href);
    }
}

// An outcome.json as read back, by its four looked-at members.
updater::Outcome verdict(std::string phase, std::optional<std::string> status = std::nullopt,
                         std::optional<bool> rollback_safe = std::nullopt,
                         std::optional<bool> db_touched = std::nullopt) {
    // Arguments left out stay empty optionals, which the table uses for members absent from the
    // file.
    updater::Outcome outcome;
    outcome.phase = std::move(phase);
    outcome.status = std::move(status);
    outcome.rollback_safe = rollback_safe;
    outcome.db_touched = db_touched;
    return outcome;
}

// The four constants are the only endings the rows expect. Read with the rows: no verdict or an
// empty phase gets the fullest ending; status OK always stays; FAILED rolls back only when
// rollback_safe is true; a touched database keeps everything but the write; DB_READY rolls back
// only when marked safe; DB_GATE, READY and unmatched phases such as lower-case started write and
// stay.
TEST(FailedStart, VerdictOfTheNewVersionDecidesTheEnding) {
    constexpr FailedStartEnding write_and_roll_back{true, true, true};
    constexpr FailedStartEnding write_and_stay{true, false, false};
    constexpr FailedStartEnding roll_back{false, false, true};
    constexpr FailedStartEnding stay{false, false, false};
    const struct {
        const char* name;
        std::optional<updater::Outcome> outcome;
        FailedStartEnding ending;
    } cases[] = {
        {"no verdict", std::nullopt, write_and_roll_back},
        {"OK", verdict("READY", "OK"), stay},
        {"OK with database touched", verdict("", "OK", std::nullopt, true), stay},
        {"FAILED, safe", verdict("FAILED", "FAILED", true), roll_back},
        {"FAILED, not safe", verdict("FAILED", "FAILED", false), stay},
        {"FAILED, unknown", verdict("DB_GATE", "FAILED"), stay},
        {"STARTED, database touched", verdict("STARTED", std::nullopt, true, true), write_and_stay},
        {"other status, database touched", verdict("", "WORKING", std::nullopt, true),
         write_and_stay},
        {"no phase yet", verdict(""), write_and_roll_back},
        {"STARTED", verdict("STARTED", std::nullopt, std::nullopt, false), write_and_roll_back},
        {"DB_READY, safe", verdict("DB_READY", std::nullopt, true), write_and_roll_back},
        {"DB_READY, not known safe", verdict("DB_READY"), write_and_stay},
        {"DB_GATE", verdict("DB_GATE", std::nullopt, true), write_and_stay},
        {"READY", verdict("READY"), write_and_stay},
        {"unknown phase", verdict("started"), write_and_stay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judge_failed_start(c.outcome), c.ending);
    }
}

}  // namespace
}  // namespace lumacrest::shell
