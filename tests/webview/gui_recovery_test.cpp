// Windows come back to a live page in a real WebKitGTK window, whatever a page's redirects
// and web process do. A loopback server plays the sidecar (127.0.0.1).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "event_log.hpp"
#include "gui_app.hpp"
#include "watched_server.hpp"
#include "webview/admission.hpp"

namespace lumacrest::webview {
namespace {

using namespace test;
using namespace std::chrono_literals;

bool sidecar_or_own(const url::Url& target, const WatchedServer& sidecar) {
    return is_local_page(&target) || (target.host == "127.0.0.1" && target.port == sidecar.port());
}

// Asks the window's page where it stands until the page at `path` answers: a script
// evaluated while the window loads may run in a document that is about to be replaced.
void wait_until_the_window_stands_at(const AppHandle& app, const WatchedServer& sidecar, const std::string& label,
                                     const std::string& path) {
    for (int attempt = 0;; ++attempt) {
        const std::string name = label + "-at-" + std::to_string(attempt);
        EXPECT_TRUE(app.get_window(label)->eval("(function send() { fetch('/report/" + name +
                                                "', {method: 'POST', body: location.pathname + location.search})"
                                                ".catch(function () { setTimeout(send, 20); }); })();"));
        if (sidecar.reported(name, 2s) == path) return;
    }
}

// How often the window `name` asked for its redirect.
int redirects(const WatchedServer& sidecar, const std::string& name) {
    int count = 0;
    for (const std::string& request : sidecar.requests())
        if (request.starts_with("GET /redirect?case=" + name + "&")) ++count;
    return count;
}

// A redirect hop of the main frame is judged once whatever its scheme, also when it sends no
// request (about:, data:); refused, it leaves the window on the page it showed, alive, and
// the redirecting address is not asked for again and again.
TEST(GuiRecovery, ARefusedRedirectHopOfAnySchemeLeavesTheWindowOnItsPage) {
    static WatchedServer sidecar;
    static EventLog hook;
    sidecar.page("/redirect", [](const httplib::Request& request, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", request.get_param_value("to"));
    });
    sidecar.page("/page", "<!doctype html><script>window.instance = String(Math.random());"
                          "fetch('/report/loaded-' + location.search.slice(1), {method: 'POST', body: window.instance});"
                          "</script>");
    const std::string ran = sidecar.at("127.0.0.1", "/report/data-ran");
    static const std::vector<std::pair<std::string, std::string>> cases{
        {"blank", "about:blank"},
        {"text", "data:text/plain,hello"},
        {"html", "data:text/html,<script>fetch('" + ran + "', {method: 'POST', mode: 'no-cors'})</script>"},
        {"script", "javascript:fetch('" + ran + "', {method: 'POST'})"},
        {"blob", "blob:" + sidecar.at("127.0.0.1", "/00000000-0000-0000-0000-000000000000")},
        {"asset", "lumacrest-asset://localhost/etc/hosts"},
        {"tel", "tel:+900000000"},
    };
    PageSet set;
    seal(set, {});
    hang_report = [] {
        std::string seen;
        for (const std::string& event : hook.seen()) seen += event + "\n";
        for (const std::string& request : sidecar.requests()) seen += request + "\n";
        return seen;
    };
    run_app(set, AppBuilder().setup([](AppHandle& app) {
        for (const auto& [name, hop] : cases) {
            WindowSpec spec = external_window(name, sidecar.at("127.0.0.1", "/page?" + name));
            spec.on_navigation = [name](const url::Url& target) {
                hook.add(name + " " + target.href());
                // The hop's scheme, to wait for whatever the parser makes of the rest.
                if (target.scheme != "http") hook.add(name + " judged " + target.scheme + ":");
                return sidecar_or_own(target, sidecar);
            };
            ASSERT_TRUE(app.build_window(std::move(spec)));
        }
        std::thread([app] {
            for (const auto& [name, target] : cases) {
                SCOPED_TRACE(name);
                (void)sidecar.report("loaded-" + name);
                EXPECT_TRUE(app.get_window(name)->eval("location.href = '/redirect?case=" + name + "&to=' + encodeURIComponent(" +
                                                       nlohmann::json(target).dump() + ");"));
                const std::string judged = name + " judged " + target.substr(0, target.find(':') + 1);
                hook.wait_for(judged);
                wait_until_the_window_stands_at(app, sidecar, name, "/page?" + name);
                EXPECT_EQ(hook.count(judged), 1);
                EXPECT_LE(redirects(sidecar, name), 2);
            }
            EXPECT_FALSE(sidecar.reported("data-ran"));
            finish(app);
        }).detach();
    }));
}

// A page that sends the window to a refused about: document on every load is loaded again
// each time, three times, and then gives way to the fallback like a page that ends its
// process: every way back is counted. The fallback's script runs in the fallback page.
TEST(GuiRecovery, APageThatKeepsLeavingForARefusedAddressGivesWayToTheFallback) {
    ::setenv("LUMACREST_TEST_RECOVERY_SPAN_SECONDS", "3600", 1);
    static WatchedServer sidecar;
    sidecar.page("/away", "<!doctype html><script>location.href = 'about:blank';</script>");
    PageSet set;
    add_page(set, "/index.html", "", "",
             {std::string(report_helper) + "window.fallbackPage = true; report({stage: 'page'});"});
    seal(set, {"/index.html"});
    static std::atomic<int> page_loads = 0;
    run_app(set, AppBuilder()
                     .setup([](AppHandle& app) {
                         WindowSpec spec = app_window("main", "index.html");
                         spec.on_navigation = [](const url::Url& target) { return sidecar_or_own(target, sidecar); };
                         spec.fallback_script = "report({stage: 'fallback', own: window.fallbackPage === true});";
                         ASSERT_TRUE(app.build_window(std::move(spec)));
                     })
                     .invoke_handler(recording_handler([](AppHandle& app, Invocation& call) {
                         if (call.arguments["stage"] == "page") {
                             if (++page_loads == 1) {
                                 EXPECT_TRUE(app.get_window("main")->navigate(*url::parse(sidecar.at("127.0.0.1", "/away"))));
                             }
                             return;
                         }
                         EXPECT_TRUE(call.arguments["own"].get<bool>());
                         EXPECT_EQ(sidecar.count("GET /away"), 3);
                         EXPECT_EQ(page_loads, 2);
                         finish(app);
                     })));
}

// A page that ends its web process on every load is loaded three times; then the window
// shows its first page with its fallback script. A later end of the fallback's process shows
// the fallback again: the window never stays without a page.
TEST(GuiRecovery, AfterTheFallbackEveryLaterEndShowsTheFallbackAgain) {
    // Three ends are counted however slowly a loaded machine brings them.
    ::setenv("LUMACREST_TEST_RECOVERY_SPAN_SECONDS", "3600", 1);
    static WatchedServer sidecar;
    sidecar.redirect("/kill", "file:///etc/passwd");
    sidecar.page("/crash", "<!doctype html><iframe src=\"/kill\"></iframe>");
    PageSet set;
    add_page(set, "/index.html", "", "", {std::string(report_helper) + "report({stage: 'page'});"});
    seal(set, {"/index.html"});
    static std::atomic<int> page_loads = 0;
    static std::atomic<int> fallbacks = 0;
    // A frame of the sidecar that ends the process, put into the fallback page.
    static const std::string end_the_process = "var f = document.createElement('iframe'); f.src = '" +
                                               sidecar.at("127.0.0.1", "/kill") + "'; document.body.appendChild(f);";
    run_app(set, AppBuilder()
                     .setup([](AppHandle& app) {
                         WindowSpec spec = app_window("main", "index.html");
                         spec.on_navigation = [](const url::Url& target) { return sidecar_or_own(target, sidecar); };
                         spec.fallback_script = "report({stage: 'fallback'});";
                         ASSERT_TRUE(app.build_window(std::move(spec)));
                     })
                     .invoke_handler(recording_handler([](AppHandle& app, Invocation& call) {
                         if (call.arguments["stage"] == "page") {
                             // The first load; each fallback loads the page too.
                             if (++page_loads == 1) {
                                 EXPECT_TRUE(app.get_window("main")->navigate(*url::parse(sidecar.at("127.0.0.1", "/crash"))));
                             }
                             return;
                         }
                         EXPECT_EQ(sidecar.count("GET /crash"), 3);
                         EXPECT_EQ(page_loads, fallbacks + 2);
                         if (++fallbacks < 3) {
                             EXPECT_TRUE(app.get_window("main")->eval(end_the_process));
                             return;
                         }
                         EXPECT_EQ(sidecar.count("GET /kill"), 5);
                         EXPECT_EQ(page_loads, 4);
                         finish(app);
                     })));
}

}  // namespace
}  // namespace lumacrest::webview
