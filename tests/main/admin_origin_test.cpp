/*
 * Tests the admin window's origin check and navigation policy: is_cloud_origin compares an address
 * with the configured cloud address, and judge_admin_navigation turns a target into Allow,
 * OpenExternally or Cancel. Both take parsed url::Url values, so every case text passes through
 * parsed first.
 */
#include <gtest/gtest.h>

#include <string>

#include "main/admin_window.hpp"

namespace lumacrest::shell {
namespace {

// Marks an unparsable text as a test failure that names it, then returns a default Url so the
// comparison still runs and reports.
url::Url parsed(const std::string& text) {
    auto result = url::parse(text);
    EXPECT_TRUE(result) << text;
    return result.value_or(url::Url{});
}

// Effective port means an explicit :443 equals the https default. Path, query, fragment and the
// cloud's own path are ignored, and host letters are compared without case. Any user or password
// part, even an empty user, makes the answer false.
TEST(CloudOrigin, SameSchemeHostAndEffectivePortOnly) {
    const struct {
        std::string cloud;
        std::string address;
        bool same;
    } cases[] = {
        {"https://cloud.example", "https://cloud.example/admin?x=1#y", true},
        {"https://cloud.example", "https://cloud.example:443/any/path", true},
        {"https://cloud.example:443/base", "https://CLOUD.example/", true},
        {"https://cloud.example", "https://cloud.example:8443/", false},
        {"https://cloud.example:8443", "https://cloud.example:8443/", true},
        {"https://cloud.example", "https://other.example/", false},
        {"https://cloud.example", "https://sub.cloud.example/", false},
        {"https://cloud.example", "http://cloud.example/", false},
        {"https://cloud.example", "https://user@cloud.example/", false},
        {"https://cloud.example", "https://:secret@cloud.example/", false},
        {"https://cloud.example", "wss://cloud.example/", false},
        // Plain http only on loopback, and then only with the cloud's own host text.
        {"http://cloud.example", "http://cloud.example/", false},
        {"http://localhost:3000", "http://localhost:3000/admin", true},
        {"http://localhost:3000", "http://LOCALHOST:3000/", true},
        {"http://localhost:3000", "http://127.0.0.1:3000/", false},
        {"http://localhost:3000", "http://localhost:3001/", false},
        {"http://localhost:3000", "http://localhost/", false},
        {"http://127.0.0.1:3000", "http://127.1:3000/", true},
        {"http://[::1]:3000", "http://[::1]:3000/", true},
        {"http://localhost:3000", "https://localhost:3000/", false},
        {"http://localhost:3000", "http://u:p@localhost:3000/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cloud + " vs " + c.address);
        // The address under test comes first and the cloud address second.
        EXPECT_EQ(is_cloud_origin(parsed(c.address), parsed(c.cloud)), c.same);
    }
}

// Same-origin cloud pages stay in the window. Other http or https pages go to the browser,
// including plain http to the cloud host or a cloud address with a user part. Every other scheme,
// the lumacrest: scheme included, is cancelled.
TEST(AdminNavigationPolicy, CloudPagesStayOtherWebPagesGoToTheBrowser) {
    const url::Url cloud = parsed("https://cloud.example");
    const struct {
        std::string target;
        AdminNavigation verdict;
    } cases[] = {
        {"https://cloud.example/admin/users", AdminNavigation::Allow},
        {"https://elsewhere.example/help", AdminNavigation::OpenExternally},
        {"http://cloud.example/", AdminNavigation::OpenExternally},
        {"https://user@cloud.example/", AdminNavigation::OpenExternally},
        {"mailto:support@cloud.example", AdminNavigation::Cancel},
        {"file:///etc/passwd", AdminNavigation::Cancel},
        {"javascript:alert(1)", AdminNavigation::Cancel},
        {"lumacrest://localhost/index.html", AdminNavigation::Cancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(judge_admin_navigation(parsed(c.target), cloud), c.verdict);
    }
}

}  // namespace
}  // namespace lumacrest::shell
