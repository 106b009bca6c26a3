#pragma once
// The program's entry: picks the mode from the command line and runs it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "main/helper_modes.hpp"
#include "platform/result.hpp"

namespace lumacrest::shell {

using Arguments = std::vector<std::string>;

// The element right after the first element equal to `name` (exact, whole element), taken
// unchanged; nothing when `name` does not occur or its first occurrence is last.
std::optional<std::string> switch_value(const Arguments& args, std::string_view name);
std::optional<std::string> from_version_arg(const Arguments& args);

// A bare executable file name: no "/" or "\", and ending in ".exe" in any ASCII letter case.
bool is_valid_main_exe_name(std::string_view name);

struct DiagnosticMode {
    std::string output_file;
    bool operator==(const DiagnosticMode&) const = default;
};
struct ApplyUpdateMode {
    HelperArgs args;
    bool operator==(const ApplyUpdateMode&) const = default;
};
struct RecoverUpdateMode {
    HelperArgs args;
    bool operator==(const RecoverUpdateMode&) const = default;
};
struct GuiMode {
    bool operator==(const GuiMode&) const = default;
};
using Mode = std::variant<DiagnosticMode, ApplyUpdateMode, RecoverUpdateMode, GuiMode>;

// Incomplete or invalid helper arguments fall back to the GUI mode without a word.
Mode select_mode(const Arguments& args);

// What each mode runs; the real ones by default, swapped in tests.
struct ModeCalls {
    std::function<platform::Result<void>(std::string_view file)> write_print_config;
    std::function<int(const HelperArgs&)> run_apply_update;
    std::function<int(const HelperArgs&)> run_recover_update;
    // Returns when the GUI start is to go on; otherwise ends the process itself.
    std::function<void()> startup_journal_check;
    // Builds and runs the application; never returns outside tests.
    std::function<void()> run_gui;
};
ModeCalls real_mode_calls();

// Runs the mode the arguments select and returns the process's exit code: the report's
// 0 or 1, or the helper sequence's result. The GUI mode ends the process inside run_gui;
// should run_gui return (a test's stand-in), the result is 0.
int run_selected_mode(const Arguments& args, const ModeCalls& calls);

// main(): the real command line and calls; ends the process.
[[noreturn]] void shell_main(int argc, char** argv);

// The GUI mode after the journal check: builds the application and runs its event loop.
[[noreturn]] void run_gui();

}  // namespace lumacrest::shell
