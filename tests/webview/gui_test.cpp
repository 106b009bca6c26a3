// The framework driving a real WebKitGTK window. Each case is its own process (one
// application per process) on its own virtual display; a case passes when the
// application ends with exit code 0 and no expectation failed.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "gui_app.hpp"

namespace lumacrest::webview {
namespace {

using nlohmann::json;
using namespace test;

// Builds one page under the given content security policy and checks, from the page's single
// report, what the policy let through. The nonced style must color its paragraph rgb(1, 2, 3)
// under either policy. The plain style block and the style attribute must apply only when
// inline_styles_allowed is true; otherwise their paragraphs keep the computed color rgb(0, 0, 0).
// The same report checks that the page API existed before the first page script and lists its
// modules. Both GuiAssets cases call it.
void run_csp_case(std::string policy, bool inline_styles_allowed) {
    PageSet set;
    set.context.config.csp = std::move(policy);
    // Only the first block carries the nonce placeholder; the second has no nonce, so it stands or
    // falls with the policy's own style-src.
    std::string head =
        "<style nonce=\"__LUMACREST_STYLE_NONCE__\">#nonced{color:rgb(1,2,3)}</style>"
        "<style>#plain{color:rgb(4,5,6)}</style>";
    // One paragraph for each way of styling (nonced block, plain block, style attribute); the ids
    // are the ones color() looks up in the probe.
    std::string body = "<p id=nonced>a</p><p id=plain>b</p><p id=attr style=\"color:rgb(7,8,9)\">c</p>";
    // Reads the three computed colors and what window.__LUMACREST__ exposes, and sends everything
    // in one report call; report_helper supplies report().
    std::string probe = std::string(report_helper) +
                        "function color(id) { return getComputedStyle(document.getElementById(id)).color; }"
                        "report({injected: window.injected === true, nonced: color('nonced'), plain: color('plain'),"
                        " attr: color('attr'), before: window.globalRanFirst === true,"
                        " modules: Object.keys(window.__LUMACREST__).sort(),"
                        " process: 'process' in window.__LUMACREST__, opener: typeof window.__LUMACREST__.opener});";
    // Listed before the probe, so it records whether the page API object already existed when the
    // first page script ran; the probe reports this as "before".
    std::string marker = "window.globalRanFirst = typeof window.__LUMACREST__ === 'object';";
    // The marker and probe are the scripts the page is expected to run. The last argument is an
    // inline script expected to be blocked: the handler fails with "an inline script without a
    // hash ran" if window.injected is true.
    add_page(set, "/index.html", head, body, {marker, probe}, {"window.injected = true;"});
    seal(set, {"/index.html"});
    // with_opener puts the opener module on the page, which the expected module list names and
    // whose typeof must be "object".
    run_app(set, AppBuilder()
                     .with_opener()
                     .setup([](AppHandle& app) { ASSERT_TRUE(app.build_window(app_window("main", "index.html"))); })
                     .invoke_handler(recording_handler([inline_styles_allowed](AppHandle& app, Invocation& call) {
                         const json& seen = call.arguments;
                         EXPECT_FALSE(seen["injected"].get<bool>()) << "an inline script without a hash ran";
                         EXPECT_TRUE(seen["before"].get<bool>()) << "the page API was not there before the page";
                         EXPECT_EQ(seen["nonced"], "rgb(1, 2, 3)");
                         // Under the strict policy the un-nonced block is dropped, so the
                         // paragraph keeps rgb(0, 0, 0).
                         EXPECT_EQ(seen["plain"], inline_styles_allowed ? "rgb(4, 5, 6)" : "rgb(0, 0, 0)");
                         EXPECT_EQ(seen["attr"], inline_styles_allowed ? "rgb(7, 8, 9)" : "rgb(0, 0, 0)");
                         // The probe sorts the keys, so this compares independently of property
                         // order; all thirteen names must be present and no others.
                         EXPECT_EQ(seen["modules"], json({"app", "core", "dpi", "event", "image", "menu", "mocks", "opener",
                                                          "path", "tray", "webview", "webviewWindow", "window"}));
                         // The page API must have no property named "process".
                         EXPECT_FALSE(seen["process"].get<bool>());
                         EXPECT_EQ(seen["opener"], "object");
                         // The report must come from the app's own origin.
                         EXPECT_EQ(call.origin, "lumacrest://localhost");
                         finish(app);
                     })));
}

// No 'unsafe-inline' for styles: only the nonced style may apply, and the plain block and
// attribute stay at rgb(0, 0, 0).
TEST(GuiAssets, StrictPolicyAdmitsTheHashedScriptAndTheNoncedStyleOnly) {
    run_csp_case("default-src 'self'; style-src 'self'; script-src 'self'", false);
}

// Under CSP a nonce in style-src makes browsers ignore 'unsafe-inline'. This case still expects
// rgb(4, 5, 6) and rgb(7, 8, 9), so this policy's inline styles must keep working on the served
// page.
TEST(GuiAssets, InlineStylesOfThePolicySurviveTheNonce) {
    run_csp_case(
        "default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self'",
        true);
}

// The page runs its probes in every window and on a loopback page; each result goes back
// to the test, own pages through the own "report" command, the loopback page through HTTP.
TEST(GuiCommands, AdmittedOnlyForTheGrantedWindowOnTheOwnOrigin) {
    // Each grant names only main_local. The "other" window and the loopback page get no grants,
    // and get_config and window|set_fullscreen get none at all.
    PageSet set;
    set.context.permissions.allowed_commands["window|is_fullscreen"] = {main_local};
    set.context.permissions.allowed_commands["app|version"] = {main_local};
    set.context.permissions.allowed_commands["menu|append"] = {main_local};
    set.context.permissions.allowed_commands["opener|open_url"] = {main_local};
    set.context.permissions.global_scope["opener"].allow = {{{"url", "https://*"}}};
    // Six probes in a fixed order, checked by index as r[0] to r[5]. outcome() turns each promise
    // into {ok: value} or {error: text}, so Promise.all never rejects and one refused call cannot
    // hide the others.
    std::string probes =
        "function outcome(p) { return p.then(function (v) { return {ok: v}; }, function (e) { return {error: String(e)}; }); }"
        "var api = window.__LUMACREST__;"
        "var probes = Promise.all([outcome(api.core.invoke('window|is_fullscreen')), outcome(api.core.invoke('app|version')),"
        " outcome(api.core.invoke('get_config')), outcome(api.core.invoke('window|set_fullscreen', {value: true})),"
        " outcome(api.core.invoke('menu|append')), outcome(api.opener.openUrl('file:///etc/passwd'))]);";
    // Own windows send their results through the report command, labeled with the window.name
    // their init script set.
    add_page(set, "/index.html", "", "",
             {std::string(report_helper) + probes +
              "probes.then(function (r) { report({label: window.name, results: r}); });"});
    seal(set, {"/index.html"});

    // The loopback page: the same probes, results posted back to the server.
    static httplib::Server server;
    // Guards remote_results between the server thread that writes it and the watcher thread that
    // reads it.
    static std::mutex remote_lock;
    // Stays empty until the loopback page posts. Parsing runs with exceptions turned off, so a bad
    // body does not throw inside the handler.
    static std::optional<json> remote_results;
    // Serves the same probes as the own page, but the results are posted back over HTTP instead of
    // sent through a command.
    server.Get("/", [probes](const httplib::Request&, httplib::Response& response) {
        response.set_content("<!doctype html><script>" + probes +
                                 "probes.then(function (r) { fetch('/results', {method: 'POST', body: JSON.stringify(r)}); });"
                                 "</script>",
                             "text/html");
    });
    server.Post("/results", [](const httplib::Request& request, httplib::Response&) {
        std::lock_guard lock(remote_lock);
        remote_results = json::parse(request.body, nullptr, false);
    });
    // Binds a free loopback port before listening starts on the detached thread, so the port is
    // known when the remote window's URL is built.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread([] { server.listen_after_bind(); }).detach();

    // Both counters are written by the invoke handler and read by the watcher thread.
    static std::atomic<int> own_reports = 0;
    static std::atomic<int> get_config_calls = 0;
    run_app(set,
            AppBuilder()
                .with_opener()
                .setup([port](AppHandle& app) {
                    // The two own windows load the same page and differ only in the window.name
                    // their init script sets; the handler checks that this name matches
                    // call.window_label.
                    WindowSpec main = app_window("main", "index.html");
                    main.main_frame_init_scripts = {"window.name = 'main';"};
                    ASSERT_TRUE(app.build_window(main));
                    WindowSpec other = app_window("other", "index.html");
                    other.main_frame_init_scripts = {"window.name = 'other';"};
                    ASSERT_TRUE(app.build_window(other));
                    // Its label starts with "main", but each of its probes is still expected to
                    // fail.
                    WindowSpec remote;
                    remote.label = "main-remote";
                    remote.content = ExternalPage{*url::parse("http://127.0.0.1:" + std::to_string(port) + "/")};
                    ASSERT_TRUE(app.build_window(remote));
                    // The loopback page cannot report through a command; watch the server.
                    std::thread([app] {
                        // Polls every 50 ms, with no time limit, until the loopback results have
                        // arrived and both own windows have reported.
                        while (true) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(50));
                            std::lock_guard lock(remote_lock);
                            if (remote_results && own_reports == 2) break;
                        }
                        std::lock_guard lock(remote_lock);
                        const json& r = *remote_results;
                        // Every loopback probe must fail, get_config included, even though own
                        // windows get an answer to it.
                        for (std::size_t i = 0; i < r.size(); ++i) {
                            SCOPED_TRACE("loopback probe " + std::to_string(i));
                            EXPECT_TRUE(r[i].contains("error")) << r[i].dump();
                        }
                        // Only main and other may reach the get_config branch, so the count must
                        // be exactly 2.
                        EXPECT_EQ(get_config_calls, 2) << "get_config reached the application from another origin";
                        finish(app);
                    }).detach();
                })
                .invoke_handler([](AppHandle&, Invocation& call) {
                    // get_config has no grant entry, yet both own windows expect
                    // {"environment":"test"} in r[2]; this handler answers it directly and counts
                    // each call.
                    if (call.command == "get_config") {
                        ++get_config_calls;
                        call.respond(std::string("{\"environment\":\"test\"}"));
                        return true;
                    }
                    // This handler returns false for any command other than get_config and report.
                    if (call.command != "report") return false;
                    const json& r = call.arguments["results"];
                    std::string label = call.arguments["label"];
                    SCOPED_TRACE("window " + label);
                    EXPECT_EQ(label, call.window_label);
                    bool main = label == "main";
                    if (main) {
                        // window|is_fullscreen is granted to main, and the window is not
                        // fullscreen, so the answer is false.
                        EXPECT_EQ(r[0], json({{"ok", false}}));
                        EXPECT_EQ(r[1], json({{"ok", "1.4.3"}}));
                    } else {
                        // Without a grant, "other" gets an error for both calls, and the
                        // app|version error text must name the command.
                        EXPECT_TRUE(r[0].contains("error"));
                        EXPECT_NE(r[1]["error"].get<std::string>().find("app|version"), std::string::npos) << r[1];
                    }
                    EXPECT_EQ(r[2], json({{"ok", {{"environment", "test"}}}}));
                    // window|set_fullscreen is granted to no window, so it fails everywhere.
                    EXPECT_TRUE(r[3].contains("error")) << r[3];
                    if (main) {
                        // menu|append is granted, yet the framework does not offer it, so the
                        // error says exactly that rather than naming a permission.
                        EXPECT_EQ(r[4]["error"], "command menu|append is not offered by this framework");
                        EXPECT_NE(r[5]["error"].get<std::string>().find("scope"), std::string::npos) << r[5];
                    }
                    // Counted only after all checks; the watcher finishes once this reaches 2.
                    ++own_reports;
                    // Answers the report so the page's pending call resolves.
                    call.respond(std::string("null"));
                    return true;
                }));
}

// Both evals are issued before the page has loaded, yet each must see window.pageScriptRan set by
// the page script.
TEST(GuiWindows, EvalBeforeTheFirstLoadRunsOnceThePageHasLoaded) {
    PageSet set;
    add_page(set, "/index.html", "", "", {std::string(report_helper) + "window.pageScriptRan = true;"});
    seal(set, {"/index.html"});
    static std::atomic<int> reports = 0;
    run_app(set, AppBuilder()
                     .setup([](AppHandle& app) {
                         // From a worker: the label is taken at once, the build happens later.
                         std::thread([app] {
                             // Called from a worker, build_window returns at once with the label
                             // taken. A second build with the same label fails even before the
                             // first window exists.
                             Result<WindowHandle> window = app.build_window(app_window("main", "index.html"));
                             ASSERT_TRUE(window) << window.error();
                             EXPECT_TRUE(app.get_window("main"));
                             EXPECT_FALSE(app.build_window(app_window("main", "index.html")));
                             EXPECT_TRUE(window->eval("report({from: 'worker', ran: window.pageScriptRan === true})"));
                         }).join();
                         std::optional<WindowHandle> window = app.get_window("main");
                         ASSERT_TRUE(window);
                         EXPECT_TRUE(window->eval("report({from: 'main', ran: window.pageScriptRan === true})"));
                     })
                     .invoke_handler(recording_handler([](AppHandle& app, Invocation& call) {
                         SCOPED_TRACE(call.arguments.dump());
                         EXPECT_TRUE(call.arguments["ran"].get<bool>());
                         // One report per eval; the case ends at the second.
                         if (++reports == 2) finish(app);
                     })));
}

TEST(GuiWindows, NavigationHookSeesNavigationsAndNewWindowRequests) {
    PageSet set;
    // A link filling the page, clicked for real: the engine asks for a new window only on a
    // user's click, for the link and for the click handler's window.open(). Once the hook
    // has seen both, the page tries a refused and then an admitted navigation, each once
    // the one before was judged.
    add_page(set, "/index.html", "<style>a{position:fixed;inset:0}</style>",
             "<a id=popup href=\"https://example.invalid/popup\" target=\"_blank\">p</a>",
             {std::string(report_helper) +
              "document.getElementById('popup').addEventListener('click', function () {"
              "  window.open('https://example.invalid/scripted');"
              "});"
              "report({page: location.href});"});
    // The page the admitted navigation leads to; its report ends the case.
    add_page(set, "/second.html", "", "", {std::string(report_helper) + "report({page: location.href});"});
    seal(set, {"/index.html", "/second.html"});
    // Without the opener, whose link handling would take the click on the app's own pages.
    set.context.global_scripts = {page_api_script()};
    // seen is written by the navigation hook and read by the click thread and the handler, always
    // under lock; saw() tells whether a given href was passed to the hook.
    static std::mutex lock;
    static std::vector<std::string> seen;
    static const auto saw = [](std::string_view href) {
        std::lock_guard guard(lock);
        return std::find(seen.begin(), seen.end(), href) != seen.end();
    };
    run_app(set, AppBuilder()
                     .setup([](AppHandle& app) {
                         WindowSpec spec = app_window("main", "index.html");
                         // The title is how xdotool finds this window.
                         spec.title = "navigation-hook-case";
                         spec.on_navigation = [](const url::Url& target) {
                             std::lock_guard guard(lock);
                             seen.push_back(target.href());
                             // The hook records every target before judging it and returns false
                             // only for the path /refused.html.
                             return target.path != "/refused.html";
                         };
                         ASSERT_TRUE(app.build_window(spec));
                     })
                     .invoke_handler(recording_handler([](AppHandle& app, Invocation& call) {
                         // The first report, from index.html, starts the click driver; every later
                         // report must come from second.html.
                         if (call.arguments["page"] == "lumacrest://localhost/index.html") {
                             std::thread([app] {
                                 // xdotool waits for the titled window, activates it, moves the
                                 // pointer to (100, 100) inside it and clicks button 1. The link
                                 // is fixed over the whole page, so the click lands on it; exit
                                 // code 0 means every step succeeded.
                                 int rc = std::system(
                                     "xdotool search --sync --name navigation-hook-case windowactivate --sync "
                                     "mousemove --window %1 100 100 click 1 >/dev/null 2>&1");
                                 ASSERT_EQ(rc, 0) << "xdotool could not click the page";
                                 // Spins every 10 ms with no time limit.
                                 const auto wait_for = [](auto done) {
                                     while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                 };
                                 wait_for([] {
                                     return saw("https://example.invalid/popup") && saw("https://example.invalid/scripted");
                                 });
                                 std::optional<WindowHandle> window = app.get_window("main");
                                 ASSERT_TRUE(window);
                                 // Issued only after both new-window requests were seen, and the
                                 // admitted navigation only after this one was judged, so the hook
                                 // sees them in that order.
                                 EXPECT_TRUE(window->eval("location.href = 'lumacrest://localhost/refused.html';"));
                                 wait_for([] { return saw("lumacrest://localhost/refused.html"); });
                                 EXPECT_TRUE(window->eval("location.href = 'lumacrest://localhost/second.html';"));
                             }).detach();
                             return;
                         }
                         EXPECT_EQ(call.arguments["page"], "lumacrest://localhost/second.html");
                         EXPECT_TRUE(saw("lumacrest://localhost/index.html"));
                         EXPECT_TRUE(saw("lumacrest://localhost/refused.html"));
                         EXPECT_TRUE(saw("lumacrest://localhost/second.html"));
                         // No window labeled "popup" may exist after the new-window requests.
                         EXPECT_FALSE(app.get_window("popup"));
                         finish(app);
                     })));
}

// On the app's own pages the opener takes clicks on links that ask for a new window:
// the click's default action is cancelled, so the engine never asks for a window.
TEST(GuiOpener, OwnPagesHandNewWindowLinksToTheOpener) {
    PageSet set;
    set.context.permissions.allowed_commands["opener|open_url"] = {main_local};
    set.context.permissions.global_scope["opener"].allow = {{{"url", "https://*"}}};
    // The link fills the page and asks for a new window with target=_blank.
    add_page(set, "/index.html", "<style>a{position:fixed;inset:0}</style>",
             "<a id=link href=\"https://example.invalid/elsewhere\" target=\"_blank\">l</a>",
             {std::string(report_helper) +
              "document.addEventListener('click', function (e) {"
              "  setTimeout(function () { report({stage: 'clicked', taken: e.defaultPrevented}); }, 300);"
              "});"
              "report({stage: 'ready'});"});
    seal(set, {"/index.html"});
    // Set by the hook for any target whose host is example.invalid.
    static std::atomic<bool> hook_saw_link = false;
    run_app(set, AppBuilder()
                     .with_opener()
                     .setup([](AppHandle& app) {
                         WindowSpec spec = app_window("main", "index.html");
                         spec.title = "opener-link-case";
                         spec.on_navigation = [](const url::Url& target) {
                             if (target.host == "example.invalid") hook_saw_link = true;
                             // Admits only lumacrest: targets.
                             return target.scheme == "lumacrest";
                         };
                         ASSERT_TRUE(app.build_window(spec));
                     })
                     .invoke_handler(recording_handler([](AppHandle& app, Invocation& call) {
                         if (call.arguments["stage"] == "ready") {
                             // std::system blocks until xdotool ends, so it runs on a detached
                             // thread and the handler returns at once.
                             std::thread([] {
                                 int rc = std::system(
                                     "xdotool search --sync --name opener-link-case windowactivate --sync "
                                     "mousemove --window %1 100 100 click 1 >/dev/null 2>&1");
                                 EXPECT_EQ(rc, 0) << "xdotool could not click the page";
                             }).detach();
                             return;
                         }
                         // The click's default action must have been cancelled.
                         EXPECT_TRUE(call.arguments["taken"].get<bool>());
                         EXPECT_FALSE(hook_saw_link) << "the link reached the engine as a new-window request";
                         finish(app);
                     })));
}

// An event reaches every handler a window registered for it; a window's listeners are bounded.
TEST(GuiPageEvents, EmittedEventsReachEachHandlerAndListenersAreBounded) {
    PageSet set;
    // Grants event|listen and event|emit to main_local.
    for (std::string key : {"event|listen", "event|emit"}) set.context.permissions.allowed_commands[key] = {main_local};
    // Two 'ping' listeners, then one emit: got must hold both entries, sorted so delivery order
    // does not matter. Then 1022 'fill' listeners bring the window to 2 + 1022 = 1024. The next
    // listen is the 1025th and must be refused; String as the rejection handler turns the error
    // into the reported text, and 'admitted' is reported if it is accepted.
    add_page(set, "/index.html", "", "",
             {std::string(report_helper) +
              "var api = window.__LUMACREST__; var got = [];"
              "Promise.all([api.event.listen('ping', function (e) { got.push('a:' + e.payload.n); }),"
              "             api.event.listen('ping', function (e) { got.push('b:' + e.payload.n); })])"
              ".then(function () { return api.event.emit('ping', {n: 1}); })"
              ".then(function () {"
              "  var more = [];"
              "  for (var i = 0; i < 1022; i++) more.push(api.event.listen('fill', function () {}));"
              "  return Promise.all(more);"
              "})"
              ".then(function () {"
              "  return api.event.listen('fill', function () {}).then(function () { return 'admitted'; }, String);"
              "})"
              ".then(function (over) { report({got: got.sort(), over: over}); });"});
    seal(set, {"/index.html"});
    run_app(set, AppBuilder()
                     .setup([](AppHandle& app) { ASSERT_TRUE(app.build_window(app_window("main", "index.html"))); })
                     .invoke_handler(recording_handler([](AppHandle& app, Invocation& call) {
                         EXPECT_EQ(call.arguments["got"], json({"a:1", "b:1"}));
                         // The refusal text must contain "1024 listeners already".
                         EXPECT_NE(call.arguments["over"].get<std::string>().find("1024 listeners already"),
                                   std::string::npos)
                             << call.arguments["over"];
                         finish(app);
                     })));
}

TEST(GuiWindows, FullscreenIsSetAndQueriedFromAnyThread) {
    PageSet set;
    add_page(set, "/index.html", "", "", {});
    seal(set, {"/index.html"});
    run_app(set, AppBuilder().setup([](AppHandle& app) {
        Result<WindowHandle> window = app.build_window(app_window("main", "index.html"));
        ASSERT_TRUE(window);
        // On the main thread the question is answered at once, without waiting on itself.
        EXPECT_EQ(window->is_fullscreen(), false);
        // The worker gets copies of the app and window handles. wait_for polls every 20 ms until
        // the state matches, and records a failure and stops if the query itself fails.
        std::thread([app, w = *window] {
            auto wait_for = [&](bool wanted) {
                while (true) {
                    Result<bool> now = w.is_fullscreen();
                    if (!now) {
                        ADD_FAILURE() << now.error();
                        return;
                    }
                    if (*now == wanted) return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            };
            // The new state is polled for rather than read once right after the call.
            EXPECT_TRUE(w.set_fullscreen(true));
            wait_for(true);
            EXPECT_TRUE(w.set_fullscreen(false));
            wait_for(false);
            EXPECT_TRUE(w.unminimize());
            EXPECT_TRUE(w.set_focus());
            finish(app);
        }).detach();
    }));
}

TEST(GuiApp, SetupRunsBeforeReadyAndExitComesOnceLast) {
    PageSet set;
    add_page(set, "/index.html", "", "", {});
    seal(set, {"/index.html"});
    static std::vector<std::string> order;
    run_app(
        set,
        AppBuilder().setup([](AppHandle& app) {
            order.push_back("setup");
            ASSERT_TRUE(app.build_window(app_window("main", "index.html")));
            // Both exits come from a worker, one after the other; the Exit event must carry code
            // 0.
            std::thread([app] {
                app.exit(0);
                app.exit(5);  // too late: the first request decides the code
            }).detach();
        }),
        [](AppHandle&, const RunEvent& event) {
            // Indexed by the enum value, so RunEventKind's order must match these three names.
            static const char* names[] = {"ready", "exit-requested", "exit"};
            order.push_back(names[static_cast<int>(event.kind)]);
            if (event.kind != RunEventKind::Exit) return;
            EXPECT_EQ(event.exit_code, 0);
            EXPECT_EQ(order, (std::vector<std::string>{"setup", "ready", "exit-requested", "exit"}));
            // A failure inside the run-event callback ends the process with code 1 via _Exit,
            // which skips destructors, so the case fails by its exit code.
            if (::testing::Test::HasFailure()) std::_Exit(1);
        });
}

TEST(GuiApp, ClosingTheLastWindowEndsTheApplication) {
    PageSet set;
    // The page closes its own window 50 ms after its script runs.
    add_page(set, "/index.html", "", "", {"setTimeout(function () { window.close(); }, 50);"});
    seal(set, {"/index.html"});
    // Set at the first Exit event; a second Exit event fails the case.
    static bool exited = false;
    run_app(
        set, AppBuilder().setup([](AppHandle& app) { ASSERT_TRUE(app.build_window(app_window("main", "index.html"))); }),
        [](AppHandle& app, const RunEvent& event) {
            if (event.kind != RunEventKind::Exit) return;
            EXPECT_FALSE(exited);
            exited = true;
            EXPECT_EQ(event.exit_code, 0);
            // By the time the application exits, the window no longer exists.
            EXPECT_FALSE(app.get_window("main"));
            if (::testing::Test::HasFailure()) std::_Exit(1);
        });
}

}  // namespace
}  // namespace lumacrest::webview
