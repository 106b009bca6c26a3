// The shell's answers to the sidecar's events and to a failed start, on a virtual display:
// the admin window, the update hand-over, the offline state and the failed-start journal.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "desktop_tools.hpp"
#include "install_folder.hpp"
#include "linux_processes.hpp"

namespace lumacrest::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The one request id shared by write_request, write_helper_launched, the destructor's stop_helper
// and the outcome checks, which expect outcome.json to carry it back.
constexpr const char* request_id = "0123456789abcdef0123456789abcdef";

// Collects the ids xdotool prints, one per line, for windows whose name matches the regular
// expression; a failed run yields an empty list.
std::vector<std::string> windows_named(const std::string& pattern) {
    std::vector<std::string> ids;
    auto found = output_of("xdotool", {"search", "--name", pattern});
    if (!found) return ids;
    std::istringstream lines(*found);
    // Blank lines are skipped, so size() counts ids only.
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) ids.push_back(line);
    }
    return ids;
}

// Wall-clock milliseconds since the epoch, the scale of the "unix_ms" field in the sidecar's
// started record, which AFailedStartShowsTheOfflineState compares against.
std::int64_t unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The state letter sits two bytes after the last ')' in /proc/<pid>/stat, because the command name
// in parentheses may itself hold ')' or spaces. A missing stat file counts as not running, and so
// does a zombie ('Z').
bool process_running(int pid) {
    auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    auto close = stat->rfind(')');
    return close != std::string::npos && stat->size() > close + 2 && (*stat)[close + 2] != 'Z';
}

// Whether the warning red of the offline state shows inside the window `id`.
bool window_shows_warning_red(const std::string& id) {
    // The --shell output has lines such as X=, Y=, WIDTH= and HEIGHT=, picked out below. The
    // screenshot covers the whole root window, so the window's absolute coordinates index it
    // directly.
    auto geometry = output_of("xdotool", {"getwindowgeometry", "--shell", id});
    auto shot = output_of("import", {"-window", "root", "-depth", "8", "ppm:-"});
    if (!geometry || !shot) return false;
    int x = 0, y = 0, width = 0, height = 0;
    std::istringstream lines(*geometry);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        // Lines without '=' are skipped. Other keys, such as WINDOW or SCREEN, are parsed but
        // ignored.
        if (eq == std::string::npos) continue;
        const std::string name = line.substr(0, eq);
        const int value = std::stoi(line.substr(eq + 1));
        if (name == "X") x = value;
        if (name == "Y") y = value;
        if (name == "WIDTH") width = value;
        if (name == "HEIGHT") height = value;
    }
    // P6 <width> <height> <maxval>, one white-space byte, then RGB triples.
    std::istringstream header(*shot);
    std::string magic;
    int screen_width = 0, screen_height = 0, maxval = 0;
    // After maxval is read, tellg points at the single white-space byte, so pixel data starts one
    // byte later, which is the +1 below.
    header >> magic >> screen_width >> screen_height >> maxval;
    if (magic != "P6" || maxval != 255) return false;
    const auto pixels = static_cast<std::size_t>(header.tellg()) + 1;
    // Each channel may be 24 off its target. For 0xEF (239) that accepts 215 to 255, since a byte
    // tops out there. For 0x44 (68) it accepts 44 to 92.
    const auto near = [](unsigned char got, int wanted) { return got >= wanted - 24 && got <= wanted + 24; };
    int matches = 0;
    // The loops clamp the window rectangle to the screen, so only the visible part is sampled. For
    // example, x = -10 and width = 100 scans columns 0 to 89.
    for (int row = std::max(y, 0); row < std::min(y + height, screen_height); ++row) {
        for (int column = std::max(x, 0); column < std::min(x + width, screen_width); ++column) {
            // Three bytes per pixel and screen_width pixels per row, counted from the end of the
            // header.
            const std::size_t at = pixels + 3 * (static_cast<std::size_t>(row) * screen_width + column);
            // A screenshot shorter than its header claims fails the whole check rather than
            // reading past the string.
            if (at + 2 >= shot->size()) return false;
            const auto* rgb = reinterpret_cast<const unsigned char*>(shot->data() + at);
            if (near(rgb[0], 0xEF) && near(rgb[1], 0x44) && near(rgb[2], 0x44)) ++matches;
        }
    }
    // At least three matching pixels are needed, so one or two stray reddish pixels do not count
    // as the warning.
    return matches >= 3;
}

// Options for a Shell. By default the sidecar script's only step is ready, and cloud_url is the
// address written into the production config.
struct ShellSetup {
    // Written to script.json, which start() passes to the test sidecar through
    // TOVEL_TEST_SIDECAR_SCRIPT.
    json script = json{{"steps", {{{"ready", true}}}}};
    std::string cloud_url = "https://cloud.lumacrest.example";
    std::optional<fs::path> sidecar_exe = std::nullopt;  // the test sidecar without it
    // The span in which the windows count the ends of their web process (a minute without it).
    std::optional<int> recovery_span_seconds = std::nullopt;
};

// The shell from a temporary install folder, LOCALAPPDATA in that folder.
class Shell {
public:
    // Prepares the install folder before start(): the executable, a production config naming
    // cloud_url and the health path, and the sidecar script. It also creates the apply folder, so
    // a test can write request.json and helper.json there before the shell runs.
    explicit Shell(ShellSetup setup) : setup_(std::move(setup)) {
        exe_ = install_executable(folder_.path(), true);
        write_text(folder_.path() / "config" / "env.production.json",
                   json{{"environment", "production"}, {"cloudUrl", setup_.cloud_url}, {"healthPath", "/h"}}.dump());
        write_text(folder_.path() / "script.json", setup_.script.dump());
        fs::create_directories(apply_dir());
    }
    // Tears down in order. The shell goes first, and only if exit_code has not already seen it
    // end. Then comes any update helper left for request_id, then the sidecar by the pid in its
    // started record. That pid is matched against the same executable start() used.
    ~Shell() {
        if (child_ && !exited_) {
            (void)platform::terminate(*child_, 1);
            (void)platform::wait(*child_);
        }
        stop_helper(updates_dir(), request_id);
        if (auto pid = sidecar_pid())
            signal_if_it_runs(*pid, setup_.sidecar_exe.value_or(fs::path(LUMACREST_TEST_SIDECAR)), SIGKILL);
    }

    // start() sets LOCALAPPDATA to <folder>/data, so this is where the tests place the update
    // request and the helper state, in its apply subfolder.
    fs::path updates_dir() const { return folder_.path() / "data" / "Lumacrest Updates"; }
    fs::path apply_dir() const { return updates_dir() / "apply"; }
    fs::path root() const { return folder_.path(); }
    void set_sidecar(fs::path path) { setup_.sidecar_exe = std::move(path); }

    // The environment is copied from the test's own. TOVEL_ENV is removed so a value in the test's
    // environment does not reach the shell. LOCALAPPDATA, the sidecar, its script and its record
    // file all point into the temporary folder.
    void start() {
        platform::Environment env = platform::current_environment();
        platform::environment_remove(env, "TOVEL_ENV");
        platform::environment_set(env, "LOCALAPPDATA", platform::display_text(folder_.path() / "data"));
        platform::environment_set(env, "TOVEL_SIDECAR_EXE",
                                  setup_.sidecar_exe ? platform::display_text(*setup_.sidecar_exe)
                                                     : std::string(LUMACREST_TEST_SIDECAR));
        platform::environment_set(env, "TOVEL_TEST_SIDECAR_SCRIPT",
                                  platform::display_text(folder_.path() / "script.json"));
        // Set only when the setup asks for it; otherwise the shell keeps its own span.
        if (setup_.recovery_span_seconds)
            platform::environment_set(env, "LUMACREST_TEST_RECOVERY_SPAN_SECONDS", std::to_string(*setup_.recovery_span_seconds));
        platform::environment_set(env, "TOVEL_TEST_SIDECAR_RECORD", platform::display_text(record_path()));
        auto child = start_shell(exe_, std::move(env));
        // An ASSERT inside a void method returns from start() only, not from the test. child_ then
        // stays empty and later waits on the shell come back empty.
        ASSERT_TRUE(child) << child.error().message;
        child_ = std::move(*child);
    }

    fs::path record_path() const { return folder_.path() / "record.jsonl"; }
    // Re-reads record.jsonl on each poll and returns the first entry of the wanted kind. Lines
    // that do not parse, such as one still half written, are skipped, because parse is called
    // without exceptions.
    std::optional<json> record(const std::string& kind, std::chrono::seconds limit = patience) const {
        return wait_for(
            [&]() -> std::optional<json> {
                auto text = read_text(record_path());
                if (!text) return std::nullopt;
                std::istringstream lines(*text);
                for (std::string line; std::getline(lines, line);) {
                    json entry = json::parse(line, nullptr, false);
                    if (entry.is_object() && entry.value("kind", "") == kind) return entry;
                }
                return std::nullopt;
            },
            limit);
    }
    // Looks once without waiting. It gives 0 when the started record has no pid field, and nothing
    // when that record is not there yet.
    std::optional<int> sidecar_pid() const {
        auto started = record("started", 0s);
        if (!started) return std::nullopt;
        return started->value("pid", 0);
    }

    // Waits for the ready record to learn the sidecar's port, then posts the event to its /__emit
    // endpoint and expects 204.
    void emit(const json& event) const {
        auto ready = record("ready");
        ASSERT_TRUE(ready);
        httplib::Client client("127.0.0.1", (*ready)["port"].get<int>());
        auto reply = client.Post("/__emit", event.dump(), "application/json");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 204);
    }

    // The anchored pattern matches only the exact title; the first id xdotool lists is used.
    std::optional<std::string> main_window() const {
        return wait_for(
            []() -> std::optional<std::string> {
                auto ids = windows_named("^Lumacrest Desktop$");
                if (ids.empty()) return std::nullopt;
                return ids.front();
            });
    }

    // The exit code once the shell has ended within `limit`.
    std::optional<int> exit_code(std::chrono::seconds limit) {
        if (!child_) return std::nullopt;
        // Once the shell has been seen to end it is reaped and cannot be waited on again, so the
        // cached code is returned. The destructor reads exited_ to skip terminating it.
        if (exited_) return code_;
        auto code = wait_for(
            [&]() -> std::optional<int> {
                auto status = platform::try_wait(*child_);
                // An error or an empty status means the child still runs, so polling goes on.
                if (!status || !*status) return std::nullopt;
                return **status;
            },
            limit);
        if (code) {
            exited_ = true;
            code_ = *code;
        }
        return code;
    }

private:
    TempFolder folder_;
    ShellSetup setup_;
    fs::path exe_;
    // Empty until start() succeeds; both the destructor and exit_code check it first.
    std::optional<platform::Child> child_;
    bool exited_ = false;
    // Stays -1 until exit_code has seen the shell end.
    int code_ = -1;
};

// The first 64 characters of sha256sum's output are the hex digest. A failed run gives an empty
// string.
std::string sha256_of(const fs::path& file) {
    auto out = output_of("sha256sum", {platform::display_text(file)});
    return out ? out->substr(0, 64) : std::string();
}

// request.json for an update to `target` from `from`, with a small installer in staging.
void write_request(const Shell& shell, const std::string& from, const std::string& target) {
    // The hash and size in request.json are computed from the file just written, so the request
    // describes exactly that file.
    const fs::path installer = shell.updates_dir() / "staging" / "setup.exe";
    write_text(installer, "MZ stand-in installer");
    write_text(shell.apply_dir() / "request.json",
               json{{"schema", 1},
                    {"request_id", request_id},
                    {"from_version", from},
                    {"target_version", target},
                    {"channel", "stable"},
                    {"sequence", 1},
                    {"installer_path", platform::display_text(installer)},
                    {"installer_sha256", sha256_of(installer)},
                    {"installer_size", fs::file_size(installer)},
                    {"sidecar_manifest_sha256", std::string(64, 'a')},
                    {"created_at", "2026-12-15T10:00:00Z"}}
                   .dump());
}

// helper.json as the helper leaves it while it waits for the new version's verdict.
void write_helper_launched(const Shell& shell) {
    // updated_unix carries the real current time in seconds, while updated_at is fixed text.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    write_text(shell.apply_dir() / "helper.json", json{{"schema", 1},
                                                       {"request_id", request_id},
                                                       {"phase", "LAUNCHED"},
                                                       {"reason", ""},
                                                       {"from_version", "1.4.2"},
                                                       {"target_version", "1.4.3"},
                                                       {"helper_pid", 1},
                                                       {"updated_at", "2026-12-15T10:00:00Z"},
                                                       {"updated_unix", now}}
                                                      .dump());
}

// A small cloud on loopback that remembers the paths it served.
class Cloud {
public:
    // Registers a catch-all GET handler, binds a free loopback port, then serves on its own
    // thread. The destructor stops the server and joins that thread.
    Cloud() {
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            {
                // Handlers run on server threads while the test calls served(), so the path list
                // is guarded by lock_.
                std::lock_guard guard(lock_);
                paths_.push_back(request.path);
            }
            response.set_content("<!doctype html><html><body><p>cloud</p></body></html>", "text/html; charset=utf-8");
        });
        // bind_to_any_port returns a negative value when it cannot bind, which the EXPECT reports.
        port_ = server_.bind_to_any_port("127.0.0.1");
        EXPECT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~Cloud() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    // Compares exact request paths, which httplib keeps apart from the query string.
    bool served(const std::string& path) const {
        std::lock_guard guard(lock_);
        return std::find(paths_.begin(), paths_.end(), path) != paths_.end();
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<std::string> paths_;
};

// "ö" is two bytes to the pattern in the C locale.
const std::string admin_title = "^Lumacrest Y.{1,2}netim$";

TEST(GuiEvents, AdminWindowOpensOnlyForTheCloudOriginAndIsReused) {
    Cloud cloud;
    const std::string origin = "http://localhost:" + std::to_string(cloud.port());
    Shell shell(ShellSetup{.cloud_url = origin});
    shell.start();
    ASSERT_TRUE(shell.record("ready"));
    ASSERT_TRUE(shell.main_window());

    // Another host text for the same server is another origin; handled before the next event.
    shell.emit({{"event", "admin_window"}, {"url", "http://127.0.0.1:" + std::to_string(cloud.port()) + "/other"}});
    shell.emit({{"event", "admin_window"}, {"url", origin + "/first"}});
    ASSERT_TRUE(wait_for([&] { return cloud.served("/first"); }));
    ASSERT_TRUE(wait_for([&] { return windows_named(admin_title).size() == 1; }));
    EXPECT_FALSE(cloud.served("/other"));

    // A second allowed URL loads in the window already open, so the count stays at one.
    shell.emit({{"event", "admin_window"}, {"url", origin + "/second"}});
    EXPECT_TRUE(wait_for([&] { return cloud.served("/second"); }));
    EXPECT_EQ(windows_named(admin_title).size(), 1u);
    EXPECT_FALSE(cloud.served("/other"));
}

TEST(GuiEvents, ApplyUpdateHandsOverToTheHelperAndLeavesTheSidecarRunning) {
    // on_stdin_close ignore keeps the sidecar alive after its standard input closes, so the test
    // can tell whether the shell's exit kills it.
    Shell shell(ShellSetup{.script = {{"steps", {{{"ready", true}}}}, {"on_stdin_close", "ignore"}}});
    // The request, from 1.4.3 to 1.5.0, must exist before the shell starts and receives
    // apply_update.
    write_request(shell, "1.4.3", "1.5.0");
    shell.start();
    ASSERT_TRUE(shell.main_window());
    shell.emit({{"event", "apply_update"}});

    // The helper is expected to be copied under helper/<request_id>/ and to log that it was
    // started with --apply-update.
    EXPECT_TRUE(wait_for([&] {
        return fs::exists(shell.updates_dir() / "helper" / request_id / "tovel-update-helper.exe");
    }));
    EXPECT_TRUE(wait_for([&] {
        auto log = read_text(shell.apply_dir() / "helper.log");
        return log && log->find("helper started (--apply-update)\n") != std::string::npos;
    }));
    // The exit waits for the sidecar for about a minute, then leaves it to finish its part.
    EXPECT_EQ(shell.exit_code(patience), 0);
    auto pid = shell.sidecar_pid();
    ASSERT_TRUE(pid);
    // The sidecar saw its standard input close, yet it still runs after the shell has exited with
    // 0.
    EXPECT_TRUE(shell.record("stdin_closed"));
    EXPECT_TRUE(process_running(*pid));
}

TEST(GuiEvents, AFailedStartShowsTheOfflineState) {
    // Six seconds leaves time for the window and a first screenshot before the sidecar prints its
    // failed event.
    constexpr int fail_after_ms = 6000;
    // The first pass points the shell at a sidecar path that does not exist; the second uses the
    // test sidecar, which sleeps and then reports failure. Both must end on the red offline state.
    for (const bool missing_exe : {true, false}) {
        SCOPED_TRACE(missing_exe ? "missing executable" : "sidecar reports failure");
        // The failing sidecar waits first, so the splash page can be seen without the warning.
        ShellSetup setup;
        setup.script = {{"steps", {{{"sleep_ms", fail_after_ms}}, {{"print", R"({"event":"failed","error":"db"})"}}}}};
        Shell shell(setup);
        // Called before start() so the environment carries the missing path; the destructor then
        // signals by that path too.
        if (missing_exe) shell.set_sidecar(shell.root() / "no-such-sidecar.exe");
        shell.start();
        auto id = shell.main_window();
        ASSERT_TRUE(id);
        if (!missing_exe) {
            auto started = shell.record("started");
            ASSERT_TRUE(started);
            // The screenshot is taken before the time is checked, so a check that passes means the
            // picture predates the failure line.
            const bool red = window_shows_warning_red(*id);
            // Only a screenshot finished before the failure line says anything about the splash.
            if (unix_ms() < (*started)["unix_ms"].get<std::int64_t>() + fail_after_ms) {
                EXPECT_FALSE(red);
            }
        }
        // In both passes the window must turn red while the shell keeps running; 0s reads the exit
        // state without waiting.
        EXPECT_TRUE(wait_for([&] { return window_shows_warning_red(*id); }));
        EXPECT_FALSE(shell.exit_code(0s));
        if (!missing_exe) {
            // The killed sidecar is reaped: not even a zombie is left while the shell runs.
            auto pid = shell.sidecar_pid();
            ASSERT_TRUE(pid);
            // The /proc entry disappearing, not merely a 'Z' state, shows the shell waited on its
            // child.
            EXPECT_TRUE(wait_for([&] { return !fs::exists("/proc/" + std::to_string(*pid)); }));
        }
    }
}

// A loopback server whose /end redirects to a file: address, the first `times` times: a frame
// sent there makes the engine end the window's web process.
class ProcessEnder {
public:
    // The handler runs on server threads, so served_ is atomic. Requests past `times` get 204 with
    // no redirect, so later loads of the frame stay put.
    explicit ProcessEnder(int times) : times_(times) {
        server_.Get("/end", [this](const httplib::Request&, httplib::Response& response) {
            if (++served_ > times_) {
                response.status = 204;
                return;
            }
            response.status = 302;
            response.set_header("Location", "file:///etc/passwd");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        EXPECT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~ProcessEnder() {
        server_.stop();
        thread_.join();
    }
    // The session page handed to the sidecar: one iframe pointing at /end on this server.
    std::string frame() const { return "<!doctype html><iframe src=\"http://127.0.0.1:" + std::to_string(port_) + "/end\"></iframe>"; }

private:
    httplib::Server server_;
    int port_ = 0;
    int times_ = 0;
    std::atomic<int> served_ = 0;
    std::thread thread_;
};

// Each recorded request for /__session is one load of the session page; lines that fail to parse
// are skipped.
int session_requests(const Shell& shell) {
    auto text = read_text(shell.record_path());
    if (!text) return 0;
    int count = 0;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        json entry = json::parse(line, nullptr, false);
        if (entry.is_object() && entry.value("kind", "") == "request" && entry.value("path", "") == "/__session") ++count;
    }
    return count;
}

// The session page ends the window's web process: the window loads it again. When it ends
// the process on every load, the third end brings the splash page back in its error state.
// The ends are counted within an hour, not a minute: a loaded machine may take a minute to
// bring three web processes up.
TEST(GuiEvents, AWindowWhoseWebProcessEndsComesBackAndGivesUpOffline) {
    // With 1, only the first load ends the process. 1000 is more than the three loads the shell
    // makes before giving up, so every load ends it.
    for (const int ends : {1, 1000}) {
        SCOPED_TRACE(ends == 1 ? "one end" : "an end on every load");
        ProcessEnder ender(ends);
        Shell shell(ShellSetup{.script = {{"steps", {{{"ready", true}}}}, {"session_page", ender.frame()}},
                               .recovery_span_seconds = 3600});
        shell.start();
        auto id = shell.main_window();
        ASSERT_TRUE(id);
        if (ends == 1) {
            // First load, one end, one reload that stays: two session requests.
            EXPECT_TRUE(wait_for([&] { return session_requests(shell) == 2; }));
        } else {
            EXPECT_TRUE(wait_for([&] { return window_shows_warning_red(*id); }));
            // Three loads and three ends, then the error splash and no fourth request.
            EXPECT_EQ(session_requests(shell), 3);
        }
        // In both cases the shell is still running.
        EXPECT_FALSE(shell.exit_code(0s));
    }
}

// Polls outcome.json until it parses to an object whose phase is FAILED. Any other phase, such as
// a DB_GATE file written beforehand, keeps it waiting.
std::optional<json> outcome_with_phase_failed(const Shell& shell) {
    return wait_for([&]() -> std::optional<json> {
        auto text = read_text(shell.apply_dir() / "outcome.json");
        if (!text) return std::nullopt;
        json outcome = json::parse(*text, nullptr, false);
        if (!outcome.is_object() || outcome.value("phase", "") != "FAILED") return std::nullopt;
        return outcome;
    });
}

// A LAUNCHED helper state for 1.4.2 to 1.4.3 makes this shell the new version the helper awaits. A
// sidecar that fails at once should then yield a FAILED outcome marked rollback_safe, and an exit
// code of 0.
TEST(GuiEvents, AFreshVersionWhoseSidecarFailsRecordsItAndExitsForTheRollback) {
    Shell shell(ShellSetup{.script = {{"steps", {{{"print", R"({"event":"failed","error":"db"})"}}}}}});
    write_request(shell, "1.4.2", "1.4.3");
    write_helper_launched(shell);
    shell.start();
    EXPECT_EQ(shell.exit_code(patience), 0);
    auto outcome = outcome_with_phase_failed(shell);
    ASSERT_TRUE(outcome);
    EXPECT_EQ((*outcome)["reason"], "SIDECAR_START_FAILED");
    EXPECT_EQ((*outcome)["rollback_safe"], true);
    EXPECT_EQ((*outcome)["status"], "FAILED");
    EXPECT_EQ((*outcome)["version"], "1.4.3");
    EXPECT_EQ((*outcome)["schema"], 1);
    EXPECT_EQ((*outcome)["request_id"], request_id);
}

// An earlier outcome in phase DB_GATE for the same request makes the failure unsafe to roll back.
// The shell records FAILED with rollback_safe false and stays up, offline, instead of exiting.
TEST(GuiEvents, AFreshVersionPastTheDatabaseGateStaysUpOffline) {
    Shell shell(ShellSetup{.script = {{"steps", {{{"print", R"({"event":"failed","error":"db"})"}}}}}});
    write_request(shell, "1.4.2", "1.4.3");
    write_helper_launched(shell);
    write_text(shell.apply_dir() / "outcome.json", json{{"request_id", request_id}, {"phase", "DB_GATE"}}.dump());
    shell.start();
    auto outcome = outcome_with_phase_failed(shell);
    ASSERT_TRUE(outcome);
    EXPECT_EQ((*outcome)["rollback_safe"], false);
    EXPECT_EQ((*outcome)["request_id"], request_id);
    auto id = shell.main_window();
    ASSERT_TRUE(id);
    EXPECT_TRUE(wait_for([&] { return window_shows_warning_red(*id); }));
    // Three seconds without an exit is taken as staying up.
    EXPECT_FALSE(shell.exit_code(3s));
}

}  // namespace
}  // namespace lumacrest::e2e
