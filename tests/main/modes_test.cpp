#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/shell_main.hpp"

namespace lumacrest::shell {
namespace {

// Joins the four helper values with bars, so an empty value shows as nothing between two bars.
std::string describe(const HelperArgs& args) {
    return args.updates_dir.string() + "|" + args.install_dir.string() + "|" + args.main_exe + "|" + args.from_version;
}

// Runs the mode dispatch with recording stand-ins and returns what ran, in order.
struct Recorded {
    std::vector<std::string> calls;
    int exit_code = -1;
};

// A helper result of 3 by default keeps it apart from the 0 of the GUI and report paths.
Recorded run_recorded(const Arguments& args, bool report_succeeds = true, int helper_result = 3) {
    Recorded recorded;
    ModeCalls calls{
        .write_print_config =
            [&](std::string_view file) -> platform::Result<void> {
                recorded.calls.push_back("print-config " + std::string(file));
                if (report_succeeds) return {};
                // Stands for a failed report write, which run_selected_mode turns into exit code
                // 1.
                return std::unexpected(platform::Error{13, "denied"});
            },
        .run_apply_update =
            [&](const HelperArgs& helper) {
                recorded.calls.push_back("apply " + describe(helper));
                return helper_result;
            },
        .run_recover_update =
            [&](const HelperArgs& helper) {
                recorded.calls.push_back("recover " + describe(helper));
                return helper_result;
            },
        .startup_journal_check = [&] { recorded.calls.push_back("journal"); },
        .run_gui = [&] { recorded.calls.push_back("gui"); },
    };
    recorded.exit_code = run_selected_mode(args, calls);
    return recorded;
}

// The GUI path always runs the startup journal check first.
const std::vector<std::string> gui{"journal", "gui"};

TEST(Modes, CommandLineSelectsTheMode) {
    const Arguments helper{"--main-exe", "Lumacrest.EXE", "--updates-dir", "U", "--install-dir", "I",
                           "--from-version", "1.4.2"};
    auto with = [](Arguments front, const Arguments& back) {
        front.insert(front.end(), back.begin(), back.end());
        return front;
    };
    struct Case {
        std::string name;
        Arguments args;
        std::vector<std::string> calls;
        int exit_code;
    };
    // Element 0 is scanned like any other. Values are taken verbatim even when empty or shaped
    // like a switch, and --print-config=x is not the switch. Only the first occurrence of a value
    // switch is read, so an invalid first --main-exe falls back to the GUI even when a valid one
    // follows.
    const std::vector<Case> cases{
        {"empty list", {}, gui, 0},
        {"program only", {"app.exe"}, gui, 0},
        {"report", {"app.exe", "--print-config", "out.json"}, {"print-config out.json"}, 0},
        {"report value may look like a switch", {"app.exe", "--print-config", "--apply-update"},
         {"print-config --apply-update"}, 0},
        {"report value may be empty", {"app.exe", "--print-config", ""}, {"print-config "}, 0},
        {"first report switch decides", {"--print-config", "a", "--print-config", "b"}, {"print-config a"}, 0},
        {"report switch last is ignored", {"app.exe", "--print-config"}, gui, 0},
        {"report switch last falls through to the helper", with({"--apply-update"}, with(helper, {"--print-config"})),
         {"apply U|I|Lumacrest.EXE|1.4.2"}, 3},
        {"report wins over the helper", with({"--print-config", "r.json", "--apply-update"}, helper),
         {"print-config r.json"}, 0},
        {"switches are case-sensitive", {"--Print-Config", "x", "--APPLY-UPDATE"}, gui, 0},
        {"joined with = is not the switch", with({"--print-config=x", "--apply-update"}, helper),
         {"apply U|I|Lumacrest.EXE|1.4.2"}, 3},
        {"apply", with({"app.exe", "--apply-update"}, helper), {"apply U|I|Lumacrest.EXE|1.4.2"}, 3},
        {"recover", with(helper, {"--recover-update"}), {"recover U|I|Lumacrest.EXE|1.4.2"}, 3},
        {"earlier helper switch wins", with({"--recover-update", "--apply-update"}, helper),
         {"recover U|I|Lumacrest.EXE|1.4.2"}, 3},
        {"element 0 takes part", with({"--apply-update"}, helper), {"apply U|I|Lumacrest.EXE|1.4.2"}, 3},
        {"no mode switch", helper, gui, 0},
        {"empty folder values count",
         {"--apply-update", "--main-exe", ".exe", "--updates-dir", "", "--install-dir", "", "--from-version", ""},
         {"apply ||.exe|"}, 3},
        {"a value may be the next switch",
         {"--apply-update", "--main-exe", "a.exe", "--updates-dir", "U", "--install-dir", "--main-exe",
          "--from-version", "1"},
         {"apply U|--main-exe|a.exe|1"}, 3},
        {"later occurrences are not looked at",
         with({"--apply-update", "--main-exe", "bin/a.exe"}, helper), gui, 0},
        {"missing updates folder",
         {"--apply-update", "--main-exe", "a.exe", "--install-dir", "I", "--from-version", "1"}, gui, 0},
        {"missing install folder",
         {"--apply-update", "--main-exe", "a.exe", "--updates-dir", "U", "--from-version", "1"}, gui, 0},
        {"from version last has no value",
         {"--apply-update", "--main-exe", "a.exe", "--updates-dir", "U", "--install-dir", "I", "--from-version"}, gui,
         0},
        {"missing main exe", {"--recover-update", "--updates-dir", "U", "--install-dir", "I", "--from-version", "1"},
         gui, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded recorded = run_recorded(c.args);
        EXPECT_EQ(recorded.calls, c.calls);
        EXPECT_EQ(recorded.exit_code, c.exit_code);
    }
}

TEST(Modes, ExitCodeIsTheReportResultOrTheSequenceResult) {
    // A report that fails to write exits with 1, while helper results pass through unchanged.
    EXPECT_EQ(run_recorded({"--print-config", "x"}, false).exit_code, 1);
    const Arguments helper{"--apply-update", "--main-exe", "a.exe", "--updates-dir", "U",
                           "--install-dir", "I", "--from-version", "1.4.2"};
    for (int code : {0, 2, 3, 4}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(run_recorded(helper, true, code).exit_code, code);
    }
}

TEST(Modes, MainExeNameCheck) {
    struct Case {
        std::string name;
        bool valid;
    };
    // A valid name is a bare file name ending in .exe in any letter case, possibly with spaces or
    // with nothing before the dot. Separators of either kind, other endings and a non-ASCII final
    // letter fail.
    const std::vector<Case> cases{
        {"Lumacrest.EXE", true}, {".exe", true},         {"APP.EXE", true},      {"a b.Exe", true},
        {"", false},             {"exe", false},         {"app.exe.txt", false}, {"bin\\app.exe", false},
        {"sub/app.exe", false},  {"app.ex\xC3\xA9", false}, {"app", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_main_exe_name(c.name), c.valid);
    }
}

TEST(Modes, FromVersionArgTakesTheValueAfterTheFirstOccurrence) {
    // The value is the element after the first occurrence, even when that element is the switch
    // itself; a switch in last place gives none.
    EXPECT_EQ(from_version_arg({"a", "--from-version", "1.2.3", "--from-version", "9.9.9"}), "1.2.3");
    EXPECT_EQ(from_version_arg({"a", "--from-version", "--from-version", "9.9.9"}), "--from-version");
    EXPECT_EQ(from_version_arg({"a", "--from-version"}), std::nullopt);
    EXPECT_EQ(from_version_arg({"a", "--from-version", "1", "x"}).value(), "1");
    EXPECT_EQ(from_version_arg({"a"}), std::nullopt);
}

}  // namespace
}  // namespace lumacrest::shell
