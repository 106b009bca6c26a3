// What the helper of a build that users get does with the variables only test builds read.

#include <gtest/gtest.h>

#include "helper_run.hpp"

namespace lumacrest::e2e {
namespace {

// On a clock 1000 times faster the 90 s wait for the old version to exit would end after
// 90 ms, while the sidecar here still runs for 3 s: a helper that honoured the variable would
// give up with APP_DID_NOT_EXIT. A user's helper keeps the system clock and waits it out.
TEST(UserBuild, TheHelperKeepsTheSystemClockWhateverTheTestClockVariableSays) {
    UpdateScene scene;
    scene.time_scale = 1000;
    ASSERT_TRUE(scene.start_sidecar(3));
    const HelperEnd end = run_helper_to_end(scene, scene.helper_start(LUMACREST_USER_BUILD_HELPER), [&] {
        // A helper that gave up has written FAILED by then.
        ASSERT_TRUE(wait_for([&] { return scene.phase() == "LAUNCHED" || scene.phase() == "FAILED"; }));
        if (scene.phase() == "LAUNCHED")
            scene.write_outcome({{"request_id", scene_request_id}, {"phase", "READY"}, {"status", "OK"}, {"schema", 1}});
    });
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(end.phase + " " + end.reason, "SUCCESS OK");
}

}  // namespace
}  // namespace lumacrest::e2e
