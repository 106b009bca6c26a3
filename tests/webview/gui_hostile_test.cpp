// Hostile pages in a real WebKitGTK window, served by a loopback server: oversized and
// malformed messages, frames of other origins, downloads. The server plays the sidecar
// (127.0.0.1) and, under the host text "localhost", another origin (a cloud, a stranger).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

#include "event_log.hpp"
#include "gui_app.hpp"
#include "watched_server.hpp"

namespace lumacrest::webview {
namespace {

using nlohmann::json;
using namespace test;
using namespace std::chrono_literals;

// Waits on its own thread until every report is there, then runs `then`.
void when_reported(const WatchedServer& server, std::vector<std::string> names, std::function<void()> then) {
    std::thread([&server, names = std::move(names), then = std::move(then)] {
        for (const std::string& name : names) (void)server.report(name);
        then();
    }).detach();
}

// Runs `script` in the window's page, as the page's own script, and waits until the
// window's hook has judged `href`.
void navigate_from_the_page(const AppHandle& app, const std::string& label, const std::string& script,
                            const EventLog& judged, const std::string& href) {
    std::optional<WindowHandle> window = app.get_window(label);
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->eval(script));
    judged.wait_for(href);
}

// Sends raw texts through whatever command channel the page can find, past the page API,
// and collects each outcome as text.
constexpr std::string_view raw_channel_probes = R"JS(
function send(text) {
  return new Promise(function (resolve) {
    var answer = function (v) { resolve('answer: ' + v); };
    var error = function (e) { resolve('error: ' + (e && e.message !== undefined ? e.message : e)); };
    var channel = window.__LUMACREST_CHANNEL__;
    var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumacrest;
    if (typeof channel === 'function') channel(text, answer, error);
    else if (handler) handler.postMessage(text).then(answer, error);
    else resolve('no channel');
  });
}
var probes = Promise.all([
  send('{"cmd":"get_config","args":' + '['.repeat(300000) + ']'.repeat(300000) + '}'),
  send('{"cmd":"get_config","args":"' + 'x'.repeat(2 * 1024 * 1024) + '"}'),
  send('not json'),
  send(42),
  send('{"cmd":5}'),
  send('{"cmd":"get_config"}\u0000x'),
  send('{"cmd":"get_config","args":"\ud800"}'),
  send('{"cmd":"get_config","args":' + '['.repeat(60) + ']'.repeat(60) + '}')
]);
)JS";

void expect_refusals(json outcomes, std::string_view last) {
    ASSERT_TRUE(outcomes.is_array() && outcomes.size() == 8) << outcomes;
    // A lone surrogate: refused or written with a replacement character, never fatal.
    EXPECT_TRUE(outcomes[6].get<std::string>().starts_with("error: ") ||
                outcomes[6].get<std::string>().starts_with("answer: "))
        << outcomes[6];
    outcomes.erase(6);
    const std::vector<std::string> expected{"nests deeper than 64 levels", "larger than 1048576 bytes",
                                            "malformed page command", "malformed page command",
                                            "malformed page command", "malformed page command",
                                            std::string(last)};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("probe " + std::to_string(i));
        EXPECT_NE(outcomes[i].get<std::string>().find(expected[i]), std::string::npos) << outcomes[i];
    }
}

TEST(GuiHostilePages, DeepHugeAndMalformedMessagesAreRefusedAndTheAppAnswersOn) {
    static WatchedServer server;
    const std::string remote_page = "<!doctype html><script>" + std::string(raw_channel_probes) +
                                    "probes.then(function (r) { fetch('/report/' + location.search.slice(1),"
                                    " {method: 'POST', body: JSON.stringify(r)}); });</script>";
    server.page("/probe", remote_page);
    PageSet set;
    add_page(set, "/index.html", "", "",
             {std::string(report_helper) + std::string(raw_channel_probes) +
              "probes.then(function (r) { report({stage: 'probes', results: r}); });"});
    seal(set, {"/index.html"});
    // The own page's probes and the two remote reports may end in either order; whichever
    // ends last asks the own page for one more answer.
    static std::atomic<int> finished_probes = 0;
    static const auto ask_own_page_again = [](AppHandle app) {
        if (++finished_probes == 2) {
            EXPECT_TRUE(app.get_window("main")->eval("report({stage: 'after'})"));
        }
    };
    run_app(set, AppBuilder()
                     .setup([](AppHandle& app) {
                         ASSERT_TRUE(app.build_window(app_window("main", "index.html")));
                         // A sidecar page in the main window's place, and a cloud page as the admin window.
                         ASSERT_TRUE(app.build_window(external_window("sidecar", server.at("127.0.0.1", "/probe?sidecar"))));
                         ASSERT_TRUE(app.build_window(external_window("admin", server.at("localhost", "/probe?admin"))));
                         when_reported(server, {"sidecar", "admin"}, [app] {
                             for (std::string name : {"sidecar", "admin"}) {
                                 SCOPED_TRACE(name);
                                 expect_refusals(json::parse(server.report(name), nullptr, false), "refused");
                             }
                             // Still there, and still answering its own page.
                             ask_own_page_again(app);
                         });
                     })
                     .invoke_handler([](AppHandle& app, Invocation& call) {
                         if (call.command == "get_config") {
                             call.respond(std::string("{}"));
                             return true;
                         }
                         if (call.command != "report") return false;
                         if (call.arguments["stage"] == "probes") {
                             SCOPED_TRACE("own page");
                             expect_refusals(call.arguments["results"], "answer: {}");
                             ask_own_page_again(app);
                         } else {
                             finish(app);
                         }
                         call.respond(std::string("null"));
                         return true;
                     }));
}

// Frames of every kind load in a page of the main window, and only the window's own
// navigations reach its hook; a refused one never shows its page. Each navigation of the
// page starts once the hook has judged the one before, so none cuts another short.
TEST(GuiHostilePages, SubframesLoadWithoutTheHookAndOnlyMainFrameNavigationsAreJudged) {
    static WatchedServer server;
    std::string frames;
    for (int i = 0; i < 10; ++i) frames += "<iframe src=\"" + server.at("localhost", "/frame?" + std::to_string(i)) + "\"></iframe>";
    frames += "<iframe src=\"mailto:someone@example.invalid\"></iframe>";
    frames += "<iframe srcdoc=\"<script>parent.postMessage('srcdoc', '*')</script>\"></iframe>";
    frames += "<iframe src=\"data:text/html,<script>parent.postMessage('data', '*')</script>\"></iframe>";
    server.page("/top", "<!doctype html><body>" + frames + R"JS(<script>
var loaded = {};
window.addEventListener('message', function (e) {
  loaded[e.data] = true;
  if (Object.keys(loaded).length !== 13) return;
  fetch('/report/frames', {method: 'POST', body: JSON.stringify(Object.keys(loaded).sort())});
});
var blob = new Blob(["<script>parent.postMessage('blob', '*')</scr" + "ipt>"], {type: 'text/html'});
var frame = document.createElement('iframe');
frame.src = URL.createObjectURL(blob);
document.body.appendChild(frame);
</script>)JS");
    server.page("/frame", "<!doctype html><script>parent.postMessage('cross-' + location.search.slice(1) + ':' +"
                          " typeof window.__LUMACREST_CHANNEL__ + ':' + typeof window.__LUMACREST__, '*');</script>");
    server.page("/refused", "<!doctype html><script>fetch('/report/refused-shown', {method: 'POST'});</script>");
    server.page("/second", "<!doctype html><script>fetch('/report/second', {method: 'POST'});</script>");
    PageSet set;
    seal(set, {});
    static EventLog judged;
    run_app(set, AppBuilder().setup([](AppHandle& app) {
        WindowSpec spec = external_window("main", server.at("127.0.0.1", "/top"));
        spec.on_navigation = [](const url::Url& target) {
            judged.add(target.href());
            return target.host == "127.0.0.1";
        };
        ASSERT_TRUE(app.build_window(std::move(spec)));
        when_reported(server, {"frames"}, [app] {
            std::vector<std::string> kinds = json::parse(server.report("frames"));
            std::vector<std::string> expected{"blob", "data", "srcdoc"};
            for (int i = 0; i < 10; ++i) expected.push_back("cross-" + std::to_string(i) + ":undefined:undefined");
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(kinds, expected);
            const std::string refused = server.at("localhost", "/refused");
            const std::string mailto = "mailto:someone@example.invalid";
            for (const std::string& target : {refused, mailto})
                navigate_from_the_page(app, "main", "location.href = '" + target + "';", judged, target);
            ASSERT_NO_FATAL_FAILURE(navigate_from_the_page(app, "main", "location.href = '/second';", judged,
                                                           server.at("127.0.0.1", "/second")));
            (void)server.report("second");
            EXPECT_EQ(judged.seen(), (std::vector<std::string>{server.at("127.0.0.1", "/top"), refused, mailto,
                                                              server.at("127.0.0.1", "/second")}));
            EXPECT_FALSE(server.reported("refused-shown")) << "a refused navigation showed its page";
            finish(app);
        });
    }));
}

// A frame of another origin inside an own page and inside a sidecar page finds no command
// channel, not in itself, not in its parent, not in a frame of its own.
TEST(GuiHostilePages, OnlyTheTopDocumentHasTheCommandChannel) {
    static WatchedServer server;
    server.page("/evil", R"JS(<!doctype html><body><script>
var probes = {channel: typeof window.__LUMACREST_CHANNEL__, api: typeof window.__LUMACREST__,
  handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumacrest)};
try { parent.__LUMACREST__.core.invoke('report', {evil: true}); probes.parent = 'reached'; } catch (e) { probes.parent = 'blocked'; }
try { top.__LUMACREST_CHANNEL__('{"cmd":"report","args":{"evil":true}}', function () {}, function () {}); probes.top = 'reached'; }
catch (e) { probes.top = 'blocked'; }
var inner = document.createElement('iframe');
document.body.appendChild(inner);
probes.nested = typeof inner.contentWindow.__LUMACREST_CHANNEL__;
fetch('/report/evil-' + location.search.slice(1), {method: 'POST', body: JSON.stringify(probes)});
</script>)JS");
    server.page("/sidecar", "<!doctype html><iframe src=\"" + server.at("127.0.0.1", "/evil?sidecar") + "\"></iframe>");
    PageSet set;
    // An application whose policy lets its pages show frames of the loopback server.
    set.context.config.csp = "default-src 'self'; frame-src http://127.0.0.1:" + std::to_string(server.port());
    add_page(set, "/index.html", "", "<iframe src=\"" + server.at("127.0.0.1", "/evil?own") + "\"></iframe>",
             {std::string(report_helper) + "report({stage: 'ready'});"});
    seal(set, {"/index.html"});
    static std::atomic<int> own_reports = 0;
    run_app(set, AppBuilder()
                     .setup([](AppHandle& app) {
                         ASSERT_TRUE(app.build_window(app_window("main", "index.html")));
                         ASSERT_TRUE(app.build_window(external_window("sidecar", server.at("localhost", "/sidecar"))));
                         when_reported(server, {"evil-own", "evil-sidecar"}, [app] {
                             const json nothing = {{"channel", "undefined"}, {"api", "undefined"}, {"handler", false},
                                                   {"parent", "blocked"},    {"top", "blocked"},     {"nested", "undefined"}};
                             EXPECT_EQ(json::parse(server.report("evil-own")), nothing);
                             EXPECT_EQ(json::parse(server.report("evil-sidecar")), nothing);
                             // Anything the frames sent would have been handled before their reports came.
                             std::this_thread::sleep_for(300ms);
                             EXPECT_EQ(own_reports, 1);
                             finish(app);
                         });
                     })
                     .invoke_handler(recording_handler([](AppHandle&, Invocation& call) {
                         EXPECT_FALSE(call.arguments.contains("evil")) << "a frame reached a command";
                         EXPECT_EQ(call.origin, "lumacrest://localhost");
                         ++own_reports;
                     })));
}

// Attachments from a sidecar page and from a cloud page, through a frame, a download link
// and the window's own navigation: the pages stay, and no file is written.
TEST(GuiHostilePages, DownloadsAreCancelledBeforeAnythingIsWritten) {
    static WatchedServer server;
    // Not below /tmp: the engine's sandbox gives its processes a /tmp of their own, where
    // a download would land unseen.
    static const std::filesystem::path home =
        std::filesystem::current_path() / ("lumacrest-downloads-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home / "Downloads");
    // Where the engine would save: the user's download folder, or the home folder.
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    std::filesystem::create_directories(home / ".config");
    std::FILE* dirs = std::fopen((home / ".config" / "user-dirs.dirs").c_str(), "w");
    ASSERT_NE(dirs, nullptr);
    std::fputs("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", dirs);
    std::fclose(dirs);

    server.page("/file", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Disposition", "attachment; filename=\"evil-download.txt\"");
        response.set_content("secret", "text/plain");
    });
    server.page("/binary", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string("\x7f" "ELF", 4), "application/octet-stream");
    });
    server.page("/dl", R"JS(<!doctype html><body><script>
var who = location.search.slice(1);
var frame = document.createElement('iframe');
frame.src = '/file?from=frame-' + who;
document.body.appendChild(frame);
var link = document.createElement('a');
link.href = '/file?from=link-' + who;
link.download = 'evil-link.txt';
document.body.appendChild(link);
link.click();
fetch('/report/loaded-' + who, {method: 'POST'});
</script>)JS");
    PageSet set;
    seal(set, {});
    // The window's own navigations, each started once the one before was judged: the
    // engine has then taken its decision on the response as well.
    static EventLog judged;
    const auto judging = [](WindowSpec spec) {
        spec.on_navigation = [](const url::Url& target) {
            judged.add(target.href());
            return true;
        };
        return spec;
    };
    static const auto play = [](const AppHandle& app, const std::string& label, const std::string& who) {
        for (const std::string& path : {"/binary?from=binary-" + who, "/file?from=top-" + who}) {
            ASSERT_NO_FATAL_FAILURE(navigate_from_the_page(app, label, "location.href = '" + path + "';", judged,
                                                           server.at(who == "sidecar" ? "127.0.0.1" : "localhost", path)));
            // Judged before its request leaves: the next navigation waits until it has left.
            server.wait_for("GET " + path);
        }
    };
    // The page reports where it stands. A fetch the engine drops while it refuses a response
    // is sent again, and a script that ran too early (a page being replaced) runs again.
    static const auto report_where = [](const AppHandle& app, const std::string& label, const std::string& name) {
        const std::string script = "(function send() { fetch('/report/" + name +
                                   "', {method: 'POST', body: location.pathname})"
                                   ".catch(function () { setTimeout(send, 20); }); })();";
        do {
            ASSERT_TRUE(app.get_window(label)->eval(script));
        } while (!server.reported(name, 2s));
    };
    run_app(set, AppBuilder().setup([judging](AppHandle& app) {
        ASSERT_TRUE(app.build_window(judging(external_window("main", server.at("127.0.0.1", "/dl?sidecar")))));
        ASSERT_TRUE(app.build_window(judging(external_window("admin", server.at("localhost", "/dl?admin")))));
        when_reported(server, {"loaded-sidecar", "loaded-admin"}, [app] {
            play(app, "main", "sidecar");
            play(app, "admin", "admin");
            // Nothing says that a download that was never wanted did not happen: give a
            // write that would follow the cancelled ones a moment to show.
            std::this_thread::sleep_for(1s);
            report_where(app, "main", "dl-sidecar");
            report_where(app, "admin", "dl-admin");
            for (std::string who : {"sidecar", "admin"}) {
                SCOPED_TRACE(who);
                EXPECT_EQ(server.report("dl-" + who), "/dl") << "the page was replaced";
            }
            std::vector<std::string> written;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
                const std::string name = entry.path().filename().string();
                if (name.starts_with("evil") || name.starts_with("binary") || name.starts_with("file"))
                    written.push_back(entry.path().string());
            }
            EXPECT_TRUE(std::filesystem::is_empty(home / "Downloads"));
            EXPECT_EQ(written, std::vector<std::string>{});
            std::error_code ignored;
            std::filesystem::remove_all(home, ignored);
            finish(app);
        });
    }));
}

}  // namespace
}  // namespace lumacrest::webview
