// Crash injection: the update helper (and in some trials the installer with it) is killed
// with SIGKILL at a random moment of a full update between two builds of the real shell;
// then the user's next starts are played: a start within the staleness window must step
// aside and change nothing, a later one closes the entry out or starts a recovery helper,
// which runs to its end. After every trial the install folder must be byte for byte the
// old or the new version, and the next update must go through.
//
// LUMACREST_CRASH_TRIALS (default 12) and LUMACREST_CRASH_SEED (default 1) choose the
// trials; tools/crash-trials.sh runs many and prints the figures by phase. A trial that
// leaves no shell that can start (so no start-up check can ever run) fails like any other.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_tools.hpp"
#include "linux_processes.hpp"

namespace lumacrest::e2e {
namespace {

using namespace std::chrono_literals;

// How the new version ends up judged when nothing is killed.
enum class Course { Success, FailsSafely, ExitsEarly, InstallerFails };
constexpr const char* course_names[] = {"success", "fails-safely", "exits-early", "installer-fails"};

// Phases a kill can be aimed at for each course; "" aims at a moment anywhere in the run.
const std::map<Course, std::vector<std::string>> aimed_phases = {
    {Course::Success, {"", "WAITING_FOR_EXIT", "SNAPSHOT", "INSTALLING", "VERIFYING", "LAUNCHED"}},
    {Course::FailsSafely, {"", "SNAPSHOT", "INSTALLING", "VERIFYING", "LAUNCHED", "ROLLING_BACK", "ROLLING_BACK"}},
    {Course::ExitsEarly, {"", "LAUNCHED", "ROLLING_BACK", "ROLLING_BACK"}},
    {Course::InstallerFails, {"", "INSTALLING", "ROLLING_BACK", "ROLLING_BACK", "ROLLING_BACK"}},
};

// An entry this old is one a helper left behind (the shell's start-up check).
constexpr std::chrono::seconds staleness_window{181};

std::uint64_t environment_number(const char* name, std::uint64_t fallback) {
    const auto value = platform::env_get(name);
    if (!value || value->empty()) return fallback;
    return std::stoull(*value);
}

// The shells of both versions without their debugging sections, to keep the trees small.
fs::path stripped_shell(const fs::path& shell, const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path stripped = folder / "lumacrest-desktop.exe";
    if (!fs::exists(stripped)) {
        EXPECT_TRUE(output_of("strip", {"--strip-debug", "-o", platform::display_text(stripped),
                                        platform::display_text(shell)}));
    }
    return stripped;
}

struct Shells {
    ScratchFolder folder;
    fs::path old_shell = stripped_shell(built_executable(), folder.path() / "1.4.3");
    fs::path new_shell = stripped_shell(LUMACREST_NEXT_EXE, folder.path() / "1.4.4");
};

VersionTree version_tree(std::string_view version) {
    VersionTree tree{json::object(), {{"run_seconds", 0}}, R"({"version":")" + std::string(version) + "\"}", {}};
    // Enough files that the copies take a while, a few of them large.
    const std::string block(64 * 1024, version.back());
    for (int i = 0; i < 24; ++i) {
        const std::size_t repeat = i % 8 == 0 ? 16 : 1;
        std::string bytes;
        for (std::size_t r = 0; r < repeat; ++r) bytes += block;
        tree.data["resources/part-" + std::to_string(i) + ".bin"] = bytes;
    }
    tree.data["config/env.production.json"] =
        R"({"environment":"production","cloudUrl":"https://cloud.lumacrest.example","healthPath":"/h",)"
        R"("updateUrl":"https://updates.lumacrest.example/desktop"})";
    tree.data[version == "1.4.3" ? "resources/only-old.txt" : "resources/only-new.txt"] = std::string(version);
    return tree;
}

struct TrialResult {
    std::string killed_in;  // the journal phase the kill left, or "after the end"
    bool in_restore_copy = false;  // killed before a rollback swapped its copy in
    std::string fault;      // empty when the trial ended as the design promises
    int user_starts = 0;
    int recoveries = 0;
    std::string installed;  // the version found installed afterwards
};

class Trial {
public:
    Trial(const Shells& shells, std::uint64_t seed)
        : random_(seed),
          scene_(version_tree("1.4.3"), version_tree("1.4.4"), shells.old_shell, shells.new_shell) {
        scene_.time_scale = 20;
        course_ = static_cast<Course>(random_() % 4);
        const auto& phases = aimed_phases.at(course_);
        aim_ = phases[random_() % phases.size()];
        kill_group_ = random_() % 2 == 0;
        old_sidecar_seconds_ = static_cast<double>(random_() % 400) / 1000.0;
        json installer = {{"seconds", static_cast<double>(random_() % 300) / 1000.0}};
        if (course_ == Course::InstallerFails) {
            installer["stop_after_files"] = random_() % 20;
            installer["exit_code"] = 1;
        }
        scene_.write_installer_script(installer);
    }

    Trial(const Trial&) = delete;
    Trial& operator=(const Trial&) = delete;

    Course course() const { return course_; }

    std::string describe() const {
        std::ostringstream text;
        text << course_names[static_cast<int>(course_)] << ", aimed at " << (aim_.empty() ? "any moment" : aim_)
             << (kill_group_ ? ", installer killed too" : "");
        return text.str();
    }

    TrialResult run(std::chrono::milliseconds typical_run) {
        TrialResult result;
        start_old_sidecar();
        auto options = scene_.helper_start(helper_program());
        // Its own session, so that one signal reaches the installer it starts as well.
        options.arguments.insert(options.arguments.begin(), platform::display_text(options.program));
        options.program = "setsid";
        auto helper = platform::spawn_process(options);
        if (!helper) {
            result.fault = "cannot start the helper";
            return result;
        }

        std::atomic<bool> stop_playing{false};
        std::thread player([&] { play_new_version(stop_playing); });
        const bool killed = kill_at_chosen_moment(*helper, typical_run);
        (void)platform::wait(*helper);
        stop_playing = true;
        player.join();
        result.killed_in = killed ? scene_.phase() : "after the end";
        if (result.killed_in.empty()) result.killed_in = "before the first entry";
        result.in_restore_copy = killed && fs::exists(scene_.updates / "rollback" / "restore.tmp");

        result.fault = play_user_starts();
        result.user_starts = user_starts_;
        result.recoveries = recoveries_;
        if (result.fault.empty()) result.fault = check_installed_tree();
        result.installed = installed_;
        if (result.fault.empty()) result.fault = next_update_goes_through();
        return result;
    }

    // An uninterrupted run of this trial's course, to learn how long one takes.
    std::chrono::milliseconds measure_typical_run() {
        const auto start = std::chrono::steady_clock::now();
        start_old_sidecar();
        auto helper = platform::spawn_process(scene_.helper_start(helper_program()));
        if (!helper) return 2000ms;
        std::atomic<bool> stop_playing{false};
        std::thread player([&] { play_new_version(stop_playing); });
        (void)platform::wait(*helper);
        stop_playing = true;
        player.join();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }

private:
    fs::path helper_program() const { return scene_.install / "lumacrest-desktop.exe"; }

    // The old version's sidecar still ends its work as the helper starts.
    void start_old_sidecar() {
        if (old_sidecar_seconds_ <= 0) return;
        scene_.start_sidecar({{"run_seconds", old_sidecar_seconds_}});
        scene_.old_tree = tree_contents(scene_.install);
    }

    // What the new version's sidecar would write; the headless new shell itself ends at once.
    void play_new_version(const std::atomic<bool>& stop) {
        if (course_ != Course::Success && course_ != Course::FailsSafely) return;
        while (!stop && scene_.phase() != "LAUNCHED") std::this_thread::sleep_for(1ms);
        if (stop) return;
        json outcome = {{"request_id", scene_.request["request_id"]}, {"phase", "READY"}, {"status", "OK"}};
        if (course_ == Course::FailsSafely) outcome = {{"request_id", scene_.request["request_id"]}, {"phase", "STARTED"},
                                                       {"status", "FAILED"}, {"rollback_safe", true}};
        scene_.write_outcome(outcome);
    }

    bool kill_at_chosen_moment(platform::Child& helper, std::chrono::milliseconds typical_run) {
        std::chrono::milliseconds delay{0};
        if (aim_.empty()) {
            delay = std::chrono::milliseconds(random_() % std::max<std::int64_t>(1, typical_run.count()));
        } else {
            wait_for([&] { return scene_.phase() == aim_ || !running(helper); }, 60000ms);
            delay = std::chrono::milliseconds(random_() % 40);
        }
        const auto end = std::chrono::steady_clock::now() + delay;
        while (std::chrono::steady_clock::now() < end && running(helper)) std::this_thread::sleep_for(1ms);
        if (!running(helper)) return false;
        ::kill(kill_group_ ? -static_cast<pid_t>(helper.pid) : static_cast<pid_t>(helper.pid), SIGKILL);
        return true;
    }

    // Whether a process the trial caused still runs: an installer the killed helper started,
    // even one forked but not yet the installer's program, which does not hold setup.exe.
    bool scene_process_runs() const { return !processes_with_environment(scene_.tag()).empty(); }

    static bool running(platform::Child& child) {
        auto status = platform::try_wait(child);
        return status && !status->has_value();
    }

    std::optional<std::string> journal_bytes() const { return read_text(scene_.apply() / "helper.json"); }

    std::size_t recovery_starts() const {
        const auto entries = scene_.log_entries();
        return static_cast<std::size_t>(std::count(entries.begin(), entries.end(), "helper started (--recover-update)"));
    }

    // The user starts the installed shell until it goes on with its window (here, without a
    // display, it fails to build one: exit code 101).
    std::string play_user_starts() {
        for (int start = 0; start < 8; ++start) {
            const fs::path shell = scene_.install / "lumacrest-desktop.exe";
            if (!fs::is_regular_file(shell)) return "no shell to start: the main executable is missing" + rollback_files();
            const auto journal_before = journal_bytes();
            // An installer that outlived its helper may still be writing: the files are
            // compared only when none runs.
            const fs::path installer = scene_.staging / "setup.exe";
            const auto installer_idle = [&] { return !scene_process_runs() && !platform::file_in_use(installer); };
            const bool idle_before = installer_idle();
            const auto tree_before = tree_contents(scene_.install);
            const auto recoveries_before = recovery_starts();
            platform::ProcessOptions options;
            options.program = shell;
            options.environment = scene_.environment();
            options.stdin_mode = options.stdout_mode = options.stderr_mode = platform::Stdio::Null;
            const auto started = std::chrono::steady_clock::now();
            auto child = platform::spawn_process(options);
            if (!child) return "the shell cannot start: " + child.error().message;
            ++user_starts_;
            const auto code = platform::wait(*child);
            const auto took = std::chrono::steady_clock::now() - started;
            if (!code) return "cannot wait for the shell";
            if (*code == 101) return {};
            if (*code != 0) return "the shell ended with " + std::to_string(*code) + rollback_files();
            if (recovery_starts() > recoveries_before) {
                ++recoveries_;
                const fs::path copy = scene_.updates / "helper" / scene_.request.value("request_id", "") /
                                      "tovel-update-helper.exe";
                // The detached helper may start long after the shell has ended. The shell leaves
                // helper.json alone, so the recovery's first entry says it runs; it ends when it
                // lets go of its copy.
                if (!wait_for([&] { return journal_bytes() != journal_before; }) ||
                    !wait_for([&] { return !platform::file_in_use(copy); })) {
                    return "recovery never ended";
                }
                continue;
            }
            // A fresh entry: the shell stepped aside and touched nothing. It must have judged the
            // entry before the entry turned stale, whatever the machine's pace.
            if (took >= staleness_window) return "a start within the staleness window outlasted it";
            if (journal_bytes() != journal_before) return "a start within the staleness window changed the journal";
            if (idle_before && installer_idle() && tree_contents(scene_.install) != tree_before) {
                return "a start within the staleness window changed files";
            }
            scene_.age_journal();
        }
        return "the shell never went on";
    }

    // What the rollback folder holds, to tell where a rollback stopped.
    std::string rollback_files() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(scene_.updates / "rollback", error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        std::string text = " (journal " + scene_.phase() + "; rollback folder:";
        for (const auto& name : names) text += " " + name;
        return text + ")";
    }

    std::string check_installed_tree() {
        const auto tree = tree_contents(scene_.install);
        if (tree == scene_.old_tree) {
            installed_ = "1.4.3";
        } else if (tree == scene_.new_tree) {
            installed_ = "1.4.4";
        } else {
            const bool installing = scene_process_runs() || platform::file_in_use(scene_.staging / "setup.exe");
            return "the install folder is neither version (old: " + first_difference(tree, scene_.old_tree) +
                   ", new: " + first_difference(tree, scene_.new_tree) + ")" +
                   (installing ? " while an installer still runs" : "") + rollback_files();
        }
        return {};
    }

    // A fresh request from the installed version: to the new version when the old one is
    // back, else to a "1.4.5" whose installer fails, which must be rolled back.
    std::string next_update_goes_through() {
        scene_.request["request_id"] = "feedfacefeedfacefeedfacefeedface";
        scene_.request["from_version"] = installed_;
        scene_.request["target_version"] = installed_ == "1.4.3" ? "1.4.4" : "1.4.5";
        scene_.write_request();
        const bool to_new = installed_ == "1.4.3";
        scene_.write_installer_script(to_new ? json::object() : json{{"exit_code", 1}});
        course_ = to_new ? Course::Success : Course::InstallerFails;
        fs::remove(scene_.apply() / "outcome.json");
        auto helper = platform::spawn_process(scene_.helper_start(helper_program(), installed_));
        if (!helper) return "the next update cannot start";
        std::atomic<bool> stop_playing{false};
        std::thread player([&] { play_new_version(stop_playing); });
        const auto code = platform::wait(*helper);
        stop_playing = true;
        player.join();
        const int expected = to_new ? 0 : 3;
        if (!code || *code != expected) {
            return "the next update ended with " + (code ? std::to_string(*code) : std::string("?")) + " / " +
                   scene_.phase() + " " + scene_.helper_state().value_or(json::object()).value("reason", "");
        }
        const auto tree = tree_contents(scene_.install);
        if (tree != scene_.new_tree) return "after the next update: " + first_difference(tree, scene_.new_tree);
        return {};
    }

    std::mt19937_64 random_;
    UpdateScene scene_;
    Course course_ = Course::Success;
    std::string aim_;
    bool kill_group_ = false;
    double old_sidecar_seconds_ = 0;
    std::string installed_;
    int user_starts_ = 0;
    int recoveries_ = 0;
};

TEST(CrashInjection, SeededTrialsEndInTheOldOrTheNewVersion) {
    const std::uint64_t trials = environment_number("LUMACREST_CRASH_TRIALS", 12);
    const std::uint64_t first_seed = environment_number("LUMACREST_CRASH_SEED", 1);
    Shells shells;

    // How long an uninterrupted update of each course takes here.
    std::map<Course, std::chrono::milliseconds> typical;
    std::map<std::string, int> by_phase;
    int faults = 0;
    for (std::uint64_t i = 0; i < trials; ++i) {
        const std::uint64_t seed = first_seed + i;
        Trial trial(shells, seed);
        const std::string described = trial.describe();
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + described);
        const Course course = trial.course();
        if (!typical.contains(course)) {
            Trial calibration(shells, seed);
            typical[course] = calibration.measure_typical_run();
        }
        const TrialResult result = trial.run(typical[course]);
        ++by_phase[result.killed_in];
        std::printf("trial seed=%llu (%s) killed_in=%s%s starts=%d recoveries=%d installed=%s result=%s\n",
                    static_cast<unsigned long long>(seed), described.c_str(), result.killed_in.c_str(),
                    result.in_restore_copy ? " (rollback copy not yet swapped in)" : "",
                    result.user_starts, result.recoveries, result.installed.c_str(),
                    result.fault.empty() ? "ok" : result.fault.c_str());
        std::fflush(stdout);
        if (!result.fault.empty()) {
            ++faults;
            ADD_FAILURE() << result.fault;
        }
    }
    for (const auto& [phase, count] : by_phase) std::printf("killed in %s: %d\n", phase.c_str(), count);
    std::printf("trials: %llu, faults: %d\n", static_cast<unsigned long long>(trials), faults);
}

}  // namespace
}  // namespace lumacrest::e2e
