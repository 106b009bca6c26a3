// Windows gives a test no list of the processes that carry an environment entry: a scene's
// process is found by its program, as every program the scene runs is a file below its
// folder (the installed applications, the helper's copy, the installer), and a running
// program's file is in use. One that stays cannot be ended by the test, only named.

#include <string>
#include <vector>

#include "update_scene.hpp"

namespace lumacrest::e2e {

namespace {

std::vector<fs::path> programs_in_use(const fs::path& root) {
    std::vector<fs::path> running;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->path().extension() == ".exe" && platform::file_in_use(it->path())) running.push_back(it->path());
    }
    return running;
}

}  // namespace

void end_scene_processes(const UpdateScene& scene) {
    if (wait_for([&] { return programs_in_use(scene.root.path()).empty(); })) return;
    std::string names;
    for (const auto& program : programs_in_use(scene.root.path())) names += " " + platform::display_text(program);
    ADD_FAILURE() << "still running at the scene's end:" << names;
}

}  // namespace lumacrest::e2e
