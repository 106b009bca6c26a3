/*
 * Turns the command line into one of four modes and runs it: a configuration report, the update
 * helper's apply or recover sequence, or the GUI. select_mode decides, run_selected_mode
 * dispatches through ModeCalls so tests can swap each mode's work, and shell_main exits the
 * process with the result. The GUI path runs the journal check first, then builds the application
 * context on a thread with an 8 MiB stack before building and running the app.
 */
#include "main/shell_main.hpp"

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "context/manifest.hpp"
#include "main/app_commands.hpp"
#include "main/diagnostic.hpp"
#include "main/exit.hpp"
#include "main/setup.hpp"
#include "main/startup_check.hpp"
#include "platform/args.hpp"
#include "platform/fatal.hpp"
#include "platform/process.hpp"
#include "webview/app.hpp"

namespace lumacrest::shell {

std::optional<std::string> switch_value(const Arguments& args, std::string_view name) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            if (i + 1 < args.size()) return args[i + 1];
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::string> from_version_arg(const Arguments& args) { return switch_value(args, "--from-version"); }

bool is_valid_main_exe_name(std::string_view name) {
    // The length check comes before substr, so size() - 4 cannot wrap; ".exe" alone passes, and
    // "APP.EXE" passes once its tail is lowercased.
    if (name.find_first_of("/\\") != std::string_view::npos || name.size() < 4) return false;
    std::string tail(name.substr(name.size() - 4));
    for (char& c : tail) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return tail == ".exe";
}

namespace {

// All four switches must be present and the main executable name valid; any failure yields
// nothing, which sends select_mode to the GUI mode.
std::optional<HelperArgs> helper_args(const Arguments& args) {
    auto main_exe = switch_value(args, "--main-exe");
    if (!main_exe || !is_valid_main_exe_name(*main_exe)) return std::nullopt;
    auto updates_dir = switch_value(args, "--updates-dir");
    if (!updates_dir) return std::nullopt;
    auto install_dir = switch_value(args, "--install-dir");
    if (!install_dir) return std::nullopt;
    auto from_version = from_version_arg(args);
    if (!from_version) return std::nullopt;
    return HelperArgs{platform::path_from_utf8(*updates_dir), platform::path_from_utf8(*install_dir),
                      std::move(*main_exe), std::move(*from_version)};
}

}  // namespace

Mode select_mode(const Arguments& args) {
    // --print-config is looked for first, so it wins over any helper switch on the same command
    // line.
    if (auto file = switch_value(args, "--print-config")) return DiagnosticMode{std::move(*file)};
    // Only the first helper switch in argument order counts; if its arguments are incomplete the
    // loop stops rather than trying the other switch.
    for (const std::string& arg : args) {
        if (arg != "--apply-update" && arg != "--recover-update") continue;
        auto helper = helper_args(args);
        if (!helper) break;
        if (arg == "--apply-update") return ApplyUpdateMode{std::move(*helper)};
        return RecoverUpdateMode{std::move(*helper)};
    }
    return GuiMode{};
}

int run_selected_mode(const Arguments& args, const ModeCalls& calls) {
    Mode mode = select_mode(args);
    if (auto* diagnostic = std::get_if<DiagnosticMode>(&mode)) {
        // A successful report maps to exit code 0, any error to 1.
        return calls.write_print_config(diagnostic->output_file) ? 0 : 1;
    }
    if (auto* apply = std::get_if<ApplyUpdateMode>(&mode)) return calls.run_apply_update(apply->args);
    if (auto* recover = std::get_if<RecoverUpdateMode>(&mode)) return calls.run_recover_update(recover->args);
    // The journal check runs only in the GUI mode and may end the process before run_gui.
    calls.startup_journal_check();
    calls.run_gui();
    return 0;
}

ModeCalls real_mode_calls() {
    return ModeCalls{
        .write_print_config = [](std::string_view file) { return write_print_config(file); },
        .run_apply_update = run_apply_update,
        .run_recover_update = run_recover_update,
        .startup_journal_check = startup_journal_check,
        .run_gui = [] { run_gui(); },
    };
}

void shell_main(int argc, char** argv) {
    std::exit(run_selected_mode(platform::process_arguments(argc, argv), real_mode_calls()));
}

namespace {

constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;

struct ContextSlot {
    std::optional<webview::AppContext> context;
};

// Runs on the context thread, whose large stack the manifest's construction needs.
void build_app_context(void* slot) {
    try {
        static_cast<ContextSlot*>(slot)->context.emplace(context::generate_app_context(context::embedded_asset_table()));
    } catch (const std::exception& e) {
        platform::fatal(std::string("failed to build the application context: ") + e.what());
    }
}

}  // namespace

void run_gui() {
    webview::AppBuilder builder;
    builder.with_opener().setup(setup_shell).invoke_handler(dispatch_command);

    ContextSlot slot;
    // build_app_context fills slot on the 8 MiB thread; a failed build has already ended the
    // process through fatal, and slot.context is dereferenced below.
    if (auto started = platform::run_on_thread_with_stack(context_thread_stack, build_app_context, &slot); !started) {
        platform::fatal("unable to create thread with 8MiB stack: " + started.error().message);
    }

    auto app = builder.build(std::move(*slot.context));
    if (!app) platform::fatal("error while building Lumacrest Desktop: " + app.error());
    app->run(on_run_event);
}

}  // namespace lumacrest::shell
