// The scene's processes are the ones that carry its tag in their environment, forked
// children that have not yet started their program included.

#include "linux_processes.hpp"

namespace lumacrest::e2e {

void end_scene_processes(const UpdateScene& scene) {
    const std::string tag = scene.tag();
    if (!wait_for([&] { return processes_with_environment(tag).empty(); }, std::chrono::milliseconds(30000))) {
        for (const int pid : processes_with_environment(tag)) ::kill(pid, SIGKILL);
        wait_for([&] { return processes_with_environment(tag).empty(); });
    }
}

}  // namespace lumacrest::e2e
