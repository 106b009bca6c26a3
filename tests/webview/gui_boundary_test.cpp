// The page boundary while pages load, crash and hang, in a real WebKitGTK window: commands
// are judged by the document that sends them, main-frame addresses are judged before anything
// is requested from them, and a window whose web process ends comes back. Loopback servers
// play the sidecar (127.0.0.1) and, under the host text "localhost", the outside world.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "event_log.hpp"
#include "gui_app.hpp"
#include "watched_server.hpp"
#include "webview/admission.hpp"

namespace lumacrest::webview {
namespace {

using nlohmann::json;
using namespace test;

// The sidecar's pages and the framework's own pages pass, like the main window's hook does.
bool sidecar_or_own(const url::Url& target, const WatchedServer& sidecar) {
    return is_local_page(&target) || (target.host == "127.0.0.1" && target.port == sidecar.port());
}

void click_window(const std::string& title) {
    const std::string command = "xdotool search --sync --name " + title +
                                " windowactivate --sync mousemove --window %1 200 200 click 1 >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "xdotool could not click the page";
}

// A page on the sidecar calls get_config as fast as the engine lets it, from its own
// document, from a same-origin frame that holds the top document's page API, and from its
// pagehide and visibilitychange handlers; meanwhile it sends the window to the framework's
// own page by one of the ways a page can. Only the own page may call get_config, and it never
// does here: every call that reaches the application came from the page being replaced.
// Calls get_config through `invoke` as fast as the engine lets it, at most 32 at a time.
constexpr std::string_view hammer_script = R"JS(
function hammer(invoke) {
  var busy = 0, loop = new MessageChannel();
  loop.port1.onmessage = function () {
    if (busy < 32) { busy++; invoke('get_config').then(null, function () {}).then(function () { busy--; }); }
    loop.port2.postMessage(0);
  };
  loop.port2.postMessage(0);
}
)JS";

// A page on the sidecar calls get_config from its own document, from a same-origin frame
// that holds the top document's page API, and from its pagehide and visibilitychange
// handlers; meanwhile it sends the window to the framework's own page by one of the ways a
// page can. Only the own page may call get_config, and it never does here: every call that
// reaches the application came from the page being replaced.
const std::string hammering_page = "<!doctype html><body><script>" + std::string(hammer_script) + R"JS(
var trigger = new URLSearchParams(location.search).get('t');
var own = 'lumacrest://localhost/index.html?after=' + trigger;
var invoke = window.__LUMACREST__.core.invoke;
function burst() { for (var i = 0; i < 32; i++) invoke('get_config').catch(function () {}); }
addEventListener('pagehide', burst);
document.addEventListener('visibilitychange', burst);
addEventListener('message', function (e) {
  if (e.data !== 'holding') return;
  hammer(invoke);
  if (trigger === 'location') location.href = own;
  if (trigger === 'replace') location.replace(own);
  if (trigger === 'redirect') location.href = '/redirect?to=' + encodeURIComponent(own);
  if (trigger === 'back') history.back();
  if (trigger === 'refresh') {
    var refresh = document.createElement('meta');
    refresh.httpEquiv = 'refresh';
    refresh.content = '0;url=' + own;
    document.head.appendChild(refresh);
  }
  if (trigger === 'form') {
    var form = document.createElement('form');
    form.action = 'lumacrest://localhost/index.html';
    var field = document.createElement('input');
    field.name = 'after';
    field.value = trigger;
    form.appendChild(field);
    document.body.appendChild(form);
    form.submit();
  }
});
var holder = document.createElement('iframe');
holder.src = '/holder';
document.body.appendChild(holder);
</script>)JS";

const std::string holder_page = "<!doctype html><script>" + std::string(hammer_script) +
                                "hammer(top.__LUMACREST__.core.invoke); parent.postMessage('holding', '*');</script>";

TEST(GuiPageBoundary, CommandsAreJudgedByTheDocumentThatSendsThemWhateverTheWindowLoads) {
    static WatchedServer sidecar;
    sidecar.page("/hammer", hammering_page);
    sidecar.page("/holder", holder_page);
    sidecar.page("/redirect", [](const httplib::Request& request, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", request.get_param_value("to"));
    });
    PageSet set;
    add_page(set, "/index.html", "", "", {std::string(report_helper) + "report({at: location.search});"});
    seal(set, {"/index.html"});
    static EventLog events;
    static std::atomic<int> get_config_calls = 0;
    static std::atomic<int> windows_done = 0;
    hang_report = [] {
        std::string seen;
        for (const std::string& event : events.seen()) seen += event + "\n";
        return seen;
    };
    run_app(set, AppBuilder()
                     .setup([](AppHandle& app) {
                         for (std::string label : {"main", "admin"}) {
                             WindowSpec spec = app_window(label, "index.html");
                             spec.on_navigation = [label](const url::Url& target) {
                                 events.add(label + " judged " + target.href());
                                 return sidecar_or_own(target, sidecar);
                             };
                             ASSERT_TRUE(app.build_window(std::move(spec)));
                             std::thread([app, label] {
                                 events.wait_for(label + " at ");
                                 // Back loads again the page the refresh trigger arrived at. The engine
                                 // refuses to follow a redirect to the framework's scheme once the
                                 // hook has let it go, and shows an error page: that one comes last.
                                 const std::vector<std::pair<std::string, std::string>> triggers{
                                     {"location", "?after=location"}, {"replace", "?after=replace"},
                                     {"form", "?after=form"},         {"refresh", "?after=refresh"},
                                     {"back", "?after=refresh"},      {"redirect", ""}};
                                 for (const auto& [trigger, arrival] : triggers) {
                                     SCOPED_TRACE(label + " " + trigger);
                                     const int before = events.count(label + " at " + arrival);
                                     EXPECT_TRUE(app.get_window(label)->navigate(
                                         *url::parse(sidecar.at("127.0.0.1", "/hammer?t=" + trigger))));
                                     if (arrival.empty()) {
                                         events.wait_for(label + " judged lumacrest://localhost/index.html?after=" + trigger);
                                     } else {
                                         events.wait_for(label + " at " + arrival, before + 1);
                                     }
                                 }
                                 // The way back was judged too.
                                 EXPECT_EQ(events.count(label + " judged lumacrest://localhost/index.html?after=refresh"), 2);
                                 if (++windows_done < 2) return;
                                 EXPECT_EQ(get_config_calls, 0) << "a page being replaced called get_config";
                                 finish(app);
                             }).detach();
                         }
                     })
                     .invoke_handler([](AppHandle&, Invocation& call) {
                         if (call.command == "get_config") {
                             ++get_config_calls;
                             call.respond(std::string("{}"));
                             return true;
                         }
                         if (call.command != "report") return false;
                         events.add(call.window_label + " at " + call.arguments.value("at", ""));
                         call.respond(std::string("null"));
                         return true;
                     }));
}

// A sidecar page tries every way to have the window load an outside address: none of them
// reaches the outside server, each is judged once, and the page stays, with its requests:
// a save in flight while the user clicks an outside link or a mail link still completes.
// Only the page's own frame of the outside server is requested, unjudged.
TEST(GuiPageBoundary, RefusedMainFrameAddressesAreNeverRequestedAndThePageKeepsItsRequests) {
    static WatchedServer sidecar;
    static WatchedServer outside;
    static EventLog hook;
    const auto out = [](std::string_view path) { return outside.at("localhost", path); };
    outside.hold("/hang");
    sidecar.page("/redirect", [](const httplib::Request& request, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", request.get_param_value("to"));
    });
    sidecar.page("/app", "<!doctype html><style>a{position:fixed;inset:0}</style><body>"
                         "<iframe src=\"" + out("/frame") + "\"></iframe><a id=link href=\"#\">link</a><script>"
                         "window.instance = String(Math.random());"
                         "fetch('/report/loaded', {method: 'POST', body: window.instance});"
                         "</script>");
    sidecar.page("/save", "saved");
    PageSet set;
    seal(set, {});
    static const std::string title = "boundary-" + std::to_string(::getpid());
    run_app(set, AppBuilder().setup([out](AppHandle& app) {
        WindowSpec spec = external_window("main", sidecar.at("127.0.0.1", "/app"));
        spec.title = title;
        spec.on_navigation = [](const url::Url& target) {
            hook.add(target.href());
            return sidecar_or_own(target, sidecar);
        };
        ASSERT_TRUE(app.build_window(std::move(spec)));
        std::thread([app, out] {
            WindowHandle window = *app.get_window("main");
            const std::string instance = sidecar.report("loaded");
            outside.wait_for("GET /frame");
            const std::string hop = sidecar.at("127.0.0.1", "/redirect?to=") + "http%3A%2F%2Flocalhost%3A" +
                                    std::to_string(outside.port()) + "%2Fhop";
            struct Step {
                std::string script;
                std::string judged;
            };
            const std::vector<Step> scripted{
                {"location.href = '" + out("/get") + "';", out("/get")},
                {"var f = document.createElement('form'); f.method = 'post'; f.action = '" + out("/post") + "';"
                 "var i = document.createElement('input'); i.name = 'secret'; i.value = 'x'; f.appendChild(i);"
                 "document.body.appendChild(f); f.submit();",
                 out("/post")},
                {"location.href = '" + hop + "';", out("/hop")},
                {"location.href = '" + out("/auth") + "';", out("/auth")},
                {"location.href = '" + out("/hang") + "';", out("/hang")},
                {"window.open('" + out("/self") + "', '_self');", out("/self")},
            };
            for (std::size_t i = 0; i < scripted.size(); ++i) {
                SCOPED_TRACE(scripted[i].judged);
                EXPECT_TRUE(window.eval(scripted[i].script));
                hook.wait_for(scripted[i].judged);
                // The refused load had started, which fails the page's requests until it ends
                // (at once); the page tries until it reaches its server again.
                const std::string name = "after-" + std::to_string(i);
                EXPECT_TRUE(window.eval("(function probe() { fetch('/report/" + name + "', {method: 'POST', body: window.instance})"
                                        ".catch(function () { setTimeout(probe, 20); }); })();"));
                EXPECT_EQ(sidecar.report(name), instance) << "the page was replaced";
                EXPECT_EQ(outside.requests(), std::vector<std::string>{"GET /frame"});
            }
            const std::vector<std::string> links{out("/link"), "mailto:someone@example.invalid"};
            for (std::size_t i = 0; i < links.size(); ++i) {
                SCOPED_TRACE(links[i]);
                const std::string n = std::to_string(i);
                sidecar.hold("/save");
                EXPECT_TRUE(window.eval("document.getElementById('link').href = '" + links[i] + "';"
                                        "fetch('/save?" + n + "', {method: 'POST', body: 'work'}).then(function (r) {"
                                        "  return r.text(); }).then(function (t) { return 'completed ' + t; }, String)"
                                        ".then(function (outcome) { navigator.sendBeacon('/report/save-" + n + "', outcome); });"));
                sidecar.wait_for("POST /save?" + n);
                click_window(title);
                hook.wait_for(links[i]);
                sidecar.release("/save");
                EXPECT_EQ(sidecar.report("save-" + n), "completed saved");
            }
            EXPECT_TRUE(window.eval("fetch('/report/alive', {method: 'POST', body: window.instance});"));
            EXPECT_EQ(sidecar.report("alive"), instance) << "the page was replaced";
            EXPECT_EQ(outside.requests(), std::vector<std::string>{"GET /frame"});
            EXPECT_EQ(hook.seen(), (std::vector<std::string>{sidecar.at("127.0.0.1", "/app"), out("/get"), out("/post"), hop,
                                                             out("/hop"), out("/auth"), out("/hang"), out("/self"),
                                                             out("/link"), "mailto:someone@example.invalid"}));
            finish(app);
        }).detach();
    }));
}

// A frame of another origin that answers 401 raises no credential dialog over the window:
// it shows what it answered, and the page sees the frame loaded.
TEST(GuiPageBoundary, AFrameOfAnotherOriginCannotAskForCredentials) {
    static WatchedServer sidecar;
    static WatchedServer outside;
    outside.page("/auth", [](const httplib::Request&, httplib::Response& response) {
        response.status = 401;
        response.set_header("WWW-Authenticate", "Basic realm=\"elsewhere\"");
        response.set_content("<!doctype html>no entry", "text/html");
    });
    sidecar.page("/app", "<!doctype html><body><script>"
                         "var frame = document.createElement('iframe');"
                         "frame.onload = function () { fetch('/report/frame', {method: 'POST', body: 'loaded'}); };"
                         "frame.src = '" + outside.at("localhost", "/auth") + "';"
                         "document.body.appendChild(frame);"
                         "</script>");
    PageSet set;
    seal(set, {});
    run_app(set, AppBuilder().setup([](AppHandle& app) {
        WindowSpec spec = external_window("main", sidecar.at("127.0.0.1", "/app"));
        spec.on_navigation = [](const url::Url& target) { return sidecar_or_own(target, sidecar); };
        ASSERT_TRUE(app.build_window(std::move(spec)));
        std::thread([app] {
            // With a dialog up, the frame's load would wait for an answer that never comes.
            EXPECT_EQ(sidecar.report("frame"), "loaded");
            EXPECT_EQ(outside.requests(), std::vector<std::string>{"GET /auth"});
            finish(app);
        }).detach();
    }));
}

// A top-level about: document sends no request; it is judged before it shows, and a refused
// one gives way to the page the window showed. The page's own about: frames are not judged.
TEST(GuiPageBoundary, AnAboutDocumentInTheMainFrameIsJudged) {
    static WatchedServer sidecar;
    static EventLog hook;
    sidecar.page("/page", "<!doctype html><iframe src=\"about:blank\"></iframe><iframe srcdoc=\"<p>inner\"></iframe><script>"
                          "onload = function () { fetch('/report/loaded-' + location.search.slice(1), {method: 'POST'}); };"
                          "</script>");
    PageSet set;
    seal(set, {});
    static const std::vector<std::pair<std::string, std::string>> cases{{"blank", "location.href = 'about:blank';"},
                                                                        {"srcdoc", "location.replace('about:srcdoc');"}};
    run_app(set, AppBuilder().setup([](AppHandle& app) {
        for (const auto& [name, script] : cases) {
            WindowSpec spec = external_window(name, sidecar.at("127.0.0.1", "/page?" + name));
            spec.on_navigation = [](const url::Url& target) {
                hook.add(target.href());
                return sidecar_or_own(target, sidecar);
            };
            ASSERT_TRUE(app.build_window(std::move(spec)));
        }
        std::thread([app] {
            for (const auto& [name, script] : cases) {
                SCOPED_TRACE(name);
                (void)sidecar.report("loaded-" + name);
                EXPECT_TRUE(app.get_window(name)->eval(script));
                hook.wait_for("about:" + name);
                sidecar.wait_for("GET /page?" + name, 2);
            }
            std::vector<std::string> about;
            for (const std::string& address : hook.seen())
                if (address.starts_with("about:")) about.push_back(address);
            EXPECT_EQ(about, (std::vector<std::string>{"about:blank", "about:srcdoc"}));
            finish(app);
        }).detach();
    }));
}

// A frame redirected to a file: address ends the window's web process. The window loads its
// last page again, whether the redirect hit a subframe or the main frame itself.
TEST(GuiPageBoundary, AWindowWhoseWebProcessEndsLoadsItsLastPageAgain) {
    static WatchedServer sidecar;
    sidecar.redirect("/kill", "file:///etc/passwd");
    static std::atomic<int> frame_loads = 0;
    static std::atomic<int> top_loads = 0;
    sidecar.page("/frame", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(++frame_loads == 1 ? "<!doctype html><iframe src=\"/kill\"></iframe>"
                                                : "<!doctype html><script>fetch('/report/frame', {method: 'POST'});</script>",
                             "text/html");
    });
    sidecar.page("/top", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(++top_loads == 1 ? "<!doctype html><script>location.href = '/kill';</script>"
                                              : "<!doctype html><script>fetch('/report/top', {method: 'POST'});</script>",
                             "text/html");
    });
    PageSet set;
    seal(set, {});
    run_app(set, AppBuilder().setup([](AppHandle& app) {
        for (std::string name : {"frame", "top"}) {
            WindowSpec spec = external_window(name, sidecar.at("127.0.0.1", "/" + name));
            spec.on_navigation = [](const url::Url& target) { return sidecar_or_own(target, sidecar); };
            ASSERT_TRUE(app.build_window(std::move(spec)));
        }
        std::thread([app] {
            (void)sidecar.report("frame");
            (void)sidecar.report("top");
            // Windows may share a web process; each end brings both back.
            EXPECT_GE(frame_loads, 2);
            EXPECT_GE(top_loads, 2);
            finish(app);
        }).detach();
    }));
}

}  // namespace
}  // namespace lumacrest::webview
