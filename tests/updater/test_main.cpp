// The test binary doubles as the update helper: launch_update_helper copies the running
// executable, so a hand-over test starts a copy of this binary in a helper mode. In that
// mode it records how it was started and ends instead of running the tests.

#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "updater/journal.hpp"
#include "updater_test_support.hpp"

namespace {

int record_helper_start(int argc, char** argv) {
    using namespace lumacrest;
    const auto record_file = platform::env_get(updater_test::helper_record_variable);
    if (!record_file) return 2;

    nlohmann::json arguments = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
    std::error_code error;
    const auto working_dir = std::filesystem::current_path(error);
    const auto executable = platform::current_executable_path();
    const nlohmann::json record = {
        {"arguments", arguments},
        {"working_dir", platform::display_text(working_dir)},
        {"executable", executable ? platform::display_text(*executable) : std::string()},
    };
    return updater::write_json_atomically(platform::path_from_utf8(*record_file), record) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const std::string_view mode = argv[1];
        if (mode == "--apply-update" || mode == "--recover-update") return record_helper_start(argc, argv);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
