#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/setup.hpp"
#include "url/url.hpp"

namespace lumacrest::shell {
namespace {

struct Outcome {
    bool admitted;
    std::vector<std::string> opened;
};

// An unparsable address fails the test and comes back as not admitted with nothing opened.
Outcome navigate(std::optional<std::uint16_t> sidecar_port, std::string_view address) {
    PortCell cell;
    cell.port = sidecar_port;
    auto target = url::parse(address);
    EXPECT_TRUE(target) << address;
    Outcome outcome{false, {}};
    if (!target) return outcome;
    // Records every address handed to the system, in order.
    outcome.admitted = allow_main_navigation(cell, *target, [&outcome](std::string_view opened) {
        outcome.opened.emplace_back(opened);
    });
    return outcome;
}

TEST(MainNavigation, AdmitsFrameworkPagesAndTheReadySidecar) {
    struct Case {
        std::optional<std::uint16_t> port;
        std::string address;
        bool admitted;
        std::vector<std::string> opened;
    };
    const std::vector<Case> cases{
        // the framework's own pages, whatever the cell holds: its one origin, nothing else
        {std::nullopt, "lumacrest://localhost/index.html", true, {}},
        {4100, "lumacrest://localhost/", true, {}},
        {std::nullopt, "LUMACREST://localhost/", true, {}},
        {std::nullopt, "lumacrest://localhost:4100/index.html", false, {}},
        {std::nullopt, "lumacrest://user@localhost/index.html", false, {}},
        {std::nullopt, "lumacrest://other/index.html", false, {}},
        {std::nullopt, "lumacrest-asset://anything/file.png", false, {}},
        // *.localhost resolves to loopback: other local servers stay out of the window
        {4100, "http://lumacrest.localhost:4100/", false, {"http://lumacrest.localhost:4100/"}},
        {std::nullopt, "https://lumacrest.localhost/index.html", false, {"https://lumacrest.localhost/index.html"}},
        {std::nullopt, "ftp://lumacrest.localhost/x", false, {}},
        {std::nullopt, "http://sub.lumacrest.localhost/", false, {"http://sub.lumacrest.localhost/"}},
        // before readiness no loopback address is admitted
        {std::nullopt, "http://127.0.0.1:4100/__session?t=abc", false, {"http://127.0.0.1:4100/__session?t=abc"}},
        // after readiness: the sidecar's port only, any scheme, path and query
        {4100, "http://127.0.0.1:4100/__session?t=abc", true, {}},
        {4100, "https://127.0.0.1:4100/app#x", true, {}},
        {4100, "http://127.1:4100/", true, {}},
        {4100, "http://127.0.0.1:4101/", false, {"http://127.0.0.1:4101/"}},
        {4100, "http://localhost:4100/", false, {"http://localhost:4100/"}},
        {4100, "http://[::1]:4100/", false, {"http://[::1]:4100/"}},
        {80, "http://127.0.0.1/", false, {"http://127.0.0.1/"}},
        {80, "http://127.0.0.1:80/", false, {"http://127.0.0.1/"}},
        {443, "https://127.0.0.1:443/", false, {"https://127.0.0.1/"}},
        {443, "http://127.0.0.1:443/", true, {}},
        // everything else goes to the system's handler and stays out of the window
        {4100, "mailto:support@lumacrest.example", false, {"mailto:support@lumacrest.example"}},
        {4100, "tel:+905551234567", false, {"tel:+905551234567"}},
        {4100, "https://cloud.lumacrest.example/a?b", false, {"https://cloud.lumacrest.example/a?b"}},
        {4100, "HTTP://Example.COM", false, {"http://example.com/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address + " with port " + (c.port ? std::to_string(*c.port) : "none"));
        Outcome outcome = navigate(c.port, c.address);
        EXPECT_EQ(outcome.admitted, c.admitted);
        EXPECT_EQ(outcome.opened, c.opened);
    }
}

TEST(MainNavigation, OtherSchemesAreRefusedWithoutBeingOpened) {
    // Schemes outside http, https, mailto and tel are neither loaded nor opened.
    for (std::string address : {"file:///C:/Windows/System32/calc.exe", "file:///etc/passwd",
                                "ms-settings:privacy", "smb://server/share/setup.exe", "javascript:alert(1)",
                                "data:text/html,<b>x</b>", "ftp://files.example/", "vbscript:x", "about:blank"}) {
        SCOPED_TRACE(address);
        Outcome outcome = navigate(4100, address);
        EXPECT_FALSE(outcome.admitted);
        EXPECT_TRUE(outcome.opened.empty());
    }
}

// Without a port, no loopback address is admitted. The thread stores the port under cell.lock, and
// join orders that store before the second check.
TEST(MainNavigation, SeesThePortStoredByAnotherThread) {
    PortCell cell;
    auto session = url::parse("http://127.0.0.1:4100/__session?t=x");
    ASSERT_TRUE(session);
    auto ignore = [](std::string_view) {};
    EXPECT_FALSE(allow_main_navigation(cell, *session, ignore));
    std::thread([&cell] {
        std::lock_guard guard(cell.lock);
        cell.port = 4100;
    }).join();
    EXPECT_TRUE(allow_main_navigation(cell, *session, ignore));
}

}  // namespace
}  // namespace lumacrest::shell
