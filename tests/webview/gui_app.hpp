#pragma once
// What the GUI cases share: pages stored as the build stores them, one application run per
// process, windows on app pages, and a handler that hands the test what pages report.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_pages.hpp"
#include "webview/app.hpp"

namespace lumacrest::webview::test {

// Pages call this to hand the test what they saw: an own command, free on own pages.
constexpr std::string_view report_helper =
    "function report(value) { return window.__LUMACREST__.core.invoke('report', value); }";

struct PageSet {
    AppContext context;
    std::vector<std::string> stored;  // the compressed bytes the asset table points into
};

// A page with hashed inline scripts (admitted by the policy) and unhashed ones (not).
inline void add_page(PageSet& set, const std::string& key, const std::string& head, const std::string& body,
                     const std::vector<std::string>& hashed_scripts,
                     const std::vector<std::string>& unhashed_scripts = {}) {
    std::string html = "<!doctype html><html><head><meta charset=\"utf-8\">" + head + "</head><body>" + body;
    for (const std::string& script : unhashed_scripts) html += "<script>" + script + "</script>";
    for (const std::string& script : hashed_scripts) {
        html += "<script>" + script + "</script>";
        set.context.assets.page_hashes[key].push_back({HashKind::Script, test::script_hash(script)});
    }
    html += "</body></html>";
    set.stored.push_back(test::brotli(html));
}

inline void seal(PageSet& set, const std::vector<std::string>& keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) set.context.assets.assets[keys[i]] = set.stored[i];
    set.context.global_scripts = {page_api_script(), opener_page_api_script()};
    set.context.config.product_name = "Lumacrest Desktop";
    set.context.config.version = "1.4.3";
    set.context.config.identifier = "com.example.test";
}

inline void finish(const AppHandle& app) { app.exit(::testing::Test::HasFailure() ? 1 : 0); }

// What a hung case prints of what it saw, to show where it stopped.
inline std::function<std::string()> hang_report;

// Ends a hung case instead of waiting for the ctest timeout.
inline void start_watchdog() {
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(240));
        std::fprintf(stderr, "the case did not finish in time\n");
        if (hang_report) std::fprintf(stderr, "what it saw:\n%s\n", hang_report().c_str());
        std::_Exit(2);
    }).detach();
}

// Builds and runs the application; returns only when the build failed.
inline void run_app(PageSet& set, AppBuilder builder, RunEventHandler on_event = {}) {
    start_watchdog();
    Result<App> app = builder.build(set.context);
    ASSERT_TRUE(app) << app.error();
    app->run(on_event ? on_event : [](AppHandle&, const RunEvent&) {});
}

inline WindowSpec app_window(std::string label, std::string page) {
    WindowSpec spec;
    spec.label = std::move(label);
    spec.content = AppPage{std::move(page)};
    spec.title = "test";
    return spec;
}

inline WindowSpec external_window(std::string label, const std::string& address) {
    WindowSpec spec;
    spec.label = std::move(label);
    spec.content = ExternalPage{*url::parse(address)};
    spec.title = "test";
    return spec;
}

inline const Grant main_local{{"main"}, {}, PageContext::Local, {}, std::nullopt};

// What reached the application's handler, by command name.
inline CommandHandler recording_handler(std::function<void(AppHandle&, Invocation&)> on_report) {
    return [on_report](AppHandle& app, Invocation& call) {
        if (call.command != "report") return false;
        on_report(app, call);
        call.respond(std::string("null"));
        return true;
    };
}

}  // namespace lumacrest::webview::test
