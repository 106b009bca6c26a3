#include <gtest/gtest.h>

#include "platform/env.hpp"
#include "webview/app.hpp"

namespace lumacrest::webview {
namespace {

// The shell reports this text after "error while building Lumacrest Desktop: ".
TEST(Build, FailsWithAMessageWhenThereIsNoDisplay) {
    platform::env_unset("DISPLAY");
    platform::env_unset("WAYLAND_DISPLAY");
    Result<App> app = AppBuilder().with_opener().build(AppContext{});
    ASSERT_FALSE(app);
    EXPECT_TRUE(app.error() == "cannot open a display" || app.error() == "no webview backend on this platform")
        << app.error();
}

}  // namespace
}  // namespace lumacrest::webview
