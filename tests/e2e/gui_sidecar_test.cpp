// The shell with the test sidecar on a virtual display: session, fullscreen, keys, exit.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <optional>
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

// The shell from a temporary install folder, its sidecar the test sidecar with `script`.
class ShellWithSidecar {
public:
    // The shell starts in the constructor. A failed start is only an EXPECT, so child_ stays empty
    // and later waits fail instead of the constructor aborting the test.
    explicit ShellWithSidecar(const json& script) {
        exe_ = install_executable(folder_.path(), true);
        write_text(folder_.path() / "config" / "env.production.json",
                   R"({"environment":"production","cloudUrl":"https://cloud.lumacrest.example","healthPath":"/h"})");
        write_text(folder_.path() / "script.json", script.dump());
        platform::Environment env = platform::current_environment();
        platform::environment_set(env, "LOCALAPPDATA", platform::display_text(folder_.path() / "data"));
        platform::environment_set(env, "TOVEL_SIDECAR_EXE", LUMACREST_TEST_SIDECAR);
        platform::environment_set(env, "TOVEL_TEST_SIDECAR_SCRIPT", platform::display_text(folder_.path() / "script.json"));
        platform::environment_set(env, "TOVEL_TEST_SIDECAR_RECORD", platform::display_text(record_path()));
        auto child = start_shell(exe_, std::move(env));
        EXPECT_TRUE(child) << child.error().message;
        if (child) child_ = std::move(*child);
    }
    // Terminates the shell unless close_and_wait saw it end, then sends SIGKILL to the recorded
    // sidecar pid, matched against the test sidecar's executable.
    ~ShellWithSidecar() {
        if (child_ && !exited_) {
            (void)platform::terminate(*child_, 1);
            (void)platform::wait(*child_);
        }
        if (auto pid = sidecar_pid()) signal_if_it_runs(*pid, LUMACREST_TEST_SIDECAR, SIGKILL);
    }

    fs::path record_path() const { return folder_.path() / "record.jsonl"; }

    // Only lines ending in '\n' are taken, so a last line still being written is left out until it
    // is complete.
    std::vector<json> records() const {
        std::vector<json> entries;
        auto text = read_text(record_path());
        if (!text) return entries;
        std::size_t start = 0;
        for (std::size_t lf = text->find('\n'); lf != std::string::npos; lf = text->find('\n', start)) {
            entries.push_back(json::parse(text->substr(start, lf - start), nullptr, false));
            start = lf + 1;
        }
        return entries;
    }
    // The first record of `kind` (and, for requests, with `path`), waiting for it.
    std::optional<json> wait_for_record(const std::string& kind, const std::string& path = {},
                                        std::chrono::seconds limit = patience) const {
        return wait_for(
            [&]() -> std::optional<json> {
                // An empty path matches any path; the first matching entry in file order wins.
                for (const json& entry : records()) {
                    if (entry.value("kind", "") == kind && (path.empty() || entry.value("path", "") == path)) return entry;
                }
                return std::nullopt;
            },
            limit);
    }
    // Does not wait: nothing comes back if the started record has not been written yet.
    std::optional<int> sidecar_pid() const {
        for (const json& entry : records()) {
            if (entry.value("kind", "") == "started") return entry.value("pid", 0);
        }
        return std::nullopt;
    }

    // Makes the sidecar write one line on its standard output.
    void emit(const json& event) const {
        // The port comes from the ready record, so emit blocks until the sidecar has reported
        // ready.
        auto ready = wait_for_record("ready");
        ASSERT_TRUE(ready);
        httplib::Client client("127.0.0.1", (*ready)["port"].get<int>());
        auto reply = client.Post("/__emit", event.dump(), "application/json");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 204);
    }

    std::optional<std::string> window() const {
        return wait_for([]() -> std::optional<std::string> {
            auto found = output_of("xdotool", {"search", "--name", "^Lumacrest Desktop$"});
            if (!found || found->empty()) return std::nullopt;
            return found->substr(0, found->find('\n'));
        });
    }
    bool is_fullscreen() const {
        auto id = window();
        if (!id) return false;
        // xprop lists the window's state atoms; the fullscreen atom is present only while the
        // window is fullscreen.
        auto state = output_of("xprop", {"-id", *id, "_NET_WM_STATE"});
        return state && state->find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
    }
    bool becomes_fullscreen(bool wanted) const {
        // Polls until the state equals `wanted`; false if it never does within the wait.
        return wait_for([&] { return is_fullscreen() == wanted; });
    }

    // Closes the main window as the user would and waits for the shell to end.
    std::optional<int> close_and_wait() {
        auto id = window();
        if (!id || !child_) return std::nullopt;
        (void)output_of("wmctrl", {"-i", "-c", *id});
        auto code = wait_for([&]() -> std::optional<int> {
            auto status = platform::try_wait(*child_);
            if (!status || !*status) return std::nullopt;
            return **status;
        });
        // exited_ is set only when an exit code was seen, so the destructor still terminates a
        // shell that did not end.
        exited_ = code.has_value();
        return code;
    }

    // A zombie has already ended and only awaits its parent's reaping, so it counts as gone.
    static bool process_gone(int pid) { return !fs::exists("/proc/" + std::to_string(pid) + "/stat") ||
                                               process_is_zombie(pid); }
    static bool process_is_zombie(int pid) {
        auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
        // An unreadable stat file counts as a zombie, so process_gone also holds when the process
        // vanishes between its two checks.
        if (!stat) return true;
        auto close = stat->rfind(')');
        return close != std::string::npos && stat->size() > close + 2 && (*stat)[close + 2] == 'Z';
    }

private:
    TempFolder folder_;
    fs::path exe_;
    std::optional<platform::Child> child_;
    bool exited_ = false;
};

TEST(GuiSidecar, SessionCarriesTheTokenAndFullscreenEventsDriveTheWindow) {
    // A token with a space shows the shell percent-encodes it in the session URL's t parameter,
    // turning "a b" into a%20b.
    ShellWithSidecar shell({{"token", "a b"}, {"steps", {{{"print", R"({"event":"starting"})"}}, {{"ready", true}}}}});
    auto session = shell.wait_for_record("request", "/__session");
    ASSERT_TRUE(session);
    EXPECT_EQ((*session)["target"], "/__session?t=a%20b");
    ASSERT_TRUE(shell.window());
    EXPECT_FALSE(shell.is_fullscreen());

    shell.emit({{"event", "fullscreen"}, {"action", "exit"}});  // not fullscreen: nothing changes
    shell.emit({{"event", "fullscreen"}, {"action", "toggle"}});
    // toggle from a plain window makes it fullscreen.
    EXPECT_TRUE(shell.becomes_fullscreen(true));
    shell.emit({{"event", "fullscreen"}, {"action", "exit"}});
    EXPECT_TRUE(shell.becomes_fullscreen(false));
}

TEST(GuiSidecar, FullscreenKeysReachTheSidecarFromItsSessionPage) {
    // The page's own script runs after the key script, which comes with the document: once
    // the page has asked for /page-ready, a key reaches the key script.
    ShellWithSidecar shell(json{{"steps", {{{"ready", true}}}},
                                {"session_page", "<!doctype html><script>fetch('/page-ready');</script>"}});
    ASSERT_TRUE(shell.wait_for_record("request", "/page-ready"));
    auto id = shell.window();
    ASSERT_TRUE(id);
    // Bodies of the sidecar's recorded fullscreen requests, in record order.
    const auto fullscreen_requests = [&] {
        std::vector<std::string> bodies;
        for (const json& entry : shell.records()) {
            if (entry.value("path", "") == "/api/local/window/fullscreen") bodies.push_back(entry.value("body", ""));
        }
        return bodies;
    };
    // --sync waits until the window is active, so the key goes to it.
    ASSERT_TRUE(output_of("xdotool", {"windowactivate", "--sync", *id}));
    ASSERT_TRUE(output_of("xdotool", {"key", "F11"}));
    ASSERT_TRUE(wait_for([&] { return !fullscreen_requests().empty(); }));
    EXPECT_EQ(fullscreen_requests().front(), R"({"action":"toggle"})");
    ASSERT_TRUE(shell.becomes_fullscreen(true));
    // Kept so the checks below count only requests sent after this point.
    const std::size_t before = fullscreen_requests().size();

    (void)output_of("xdotool", {"key", "shift+F11"});
    (void)output_of("xdotool", {"key", "Escape"});
    ASSERT_TRUE(shell.becomes_fullscreen(false));
    const auto bodies = fullscreen_requests();
    ASSERT_EQ(bodies.size(), before + 1);  // Shift+F11 sent nothing
    // Escape sent exit, which took the window out of fullscreen.
    EXPECT_EQ(bodies.back(), R"({"action":"exit"})");
}

TEST(GuiSidecar, ClosingTheWindowClosesTheSidecarsStandardInput) {
    // exit_delay_ms makes the sidecar linger briefly before it exits; the shell still ends with 0.
    ShellWithSidecar shell(json{{"steps", {{{"ready", true}}}}, {"exit_delay_ms", 250}});
    ASSERT_TRUE(shell.wait_for_record("request", "/__session"));
    EXPECT_EQ(shell.close_and_wait(), 0);
    EXPECT_TRUE(shell.wait_for_record("stdin_closed"));
    auto exiting = shell.wait_for_record("exiting");
    ASSERT_TRUE(exiting);
    EXPECT_EQ((*exiting)["reason"], "stdin_closed");  // it ended by itself, nobody killed it
}

TEST(GuiSidecar, ASidecarThatIgnoresItsStandardInputIsKilled) {
    // A sidecar that ignores its closed input can only end by being killed, so process_gone
    // together with no exiting record shows the shell killed it.
    ShellWithSidecar shell(json{{"steps", {{{"ready", true}}}}, {"on_stdin_close", "ignore"}});
    ASSERT_TRUE(shell.wait_for_record("request", "/__session"));
    auto pid = shell.sidecar_pid();
    ASSERT_TRUE(pid);
    EXPECT_EQ(shell.close_and_wait(), 0);
    EXPECT_TRUE(shell.wait_for_record("stdin_closed"));
    EXPECT_TRUE(wait_for([&] { return ShellWithSidecar::process_gone(*pid); }));
    // 0s checks only the records already written, without waiting.
    EXPECT_FALSE(shell.wait_for_record("exiting", {}, 0s));
}

// *.localhost is the loopback interface too: a link on a sidecar page to another local
// server under the framework's old host name must not show that server in the window.
TEST(GuiSidecar, OtherLocalServersStayOutOfTheMainWindow) {
    // The stranger's page fetches /shown, so any load of it in the window shows up in `served`.
    httplib::Server stranger;
    std::mutex lock;
    std::vector<std::string> served;
    stranger.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard guard(lock);
        served.push_back(request.path);
        response.set_content("<!doctype html><script>fetch('/shown');</script>", "text/html");
    });
    const int port = stranger.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { stranger.listen_after_bind(); });

    // A *.localhost name reaches loopback, so this URL leads to the stranger's port.
    const std::string intruder = "http://lumacrest.localhost:" + std::to_string(port) + "/intruder";
    // After 200 ms the session page navigates to the intruder URL; at 2500 ms it fetches
    // /still-here, which reaches the sidecar only if the session page is still loaded.
    ShellWithSidecar shell(json{{"steps", {{{"ready", true}}}},
                                {"session_page", "<!doctype html><script>"
                                                 "setTimeout(function () { location.href = '" + intruder + "'; }, 200);"
                                                 "setTimeout(function () { fetch('/still-here'); }, 2500);"
                                                 "</script>"}});
    EXPECT_TRUE(shell.wait_for_record("request", "/still-here")) << "the session page was replaced";
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(std::count(served.begin(), served.end(), "/shown"), 0) << "the other server's page was shown";
    }
    // The handler captures locals by reference, so the server is stopped and its thread joined
    // before they go out of scope.
    stranger.stop();
    serving.join();
}

}  // namespace
}  // namespace lumacrest::e2e
