#pragma once
// Finding and signalling the processes of a test on Linux, through /proc: tests that run
// only on the Linux build use these; the Windows build waits for its programs' files instead.

#include <signal.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "update_scene.hpp"

namespace lumacrest::e2e {

// Sends `signal` to process `pid` only while it runs `program`, or a program below that
// folder: an id read from a record may belong to another process by now.
inline void signal_if_it_runs(int pid, const fs::path& program, int signal) {
    if (pid <= 1) return;
    std::error_code error;
    std::string running = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
    if (error) return;
    constexpr std::string_view replaced = " (deleted)";
    if (running.ends_with(replaced)) running.resize(running.size() - replaced.size());
    const std::string wanted = program.string();
    if (running == wanted || running.starts_with(wanted + "/")) ::kill(pid, signal);
}

// The processes (other than this one) whose environment holds `entry` ("NAME=value").
inline std::vector<int> processes_with_environment(const std::string& entry) {
    std::vector<int> found;
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        if (pid == static_cast<int>(platform::current_process_id())) continue;
        std::ifstream in(process.path() / "environ", std::ios::binary);
        const std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Every entry ends with a NUL.
        if ((std::string(1, '\0') + environment).find('\0' + entry + '\0') != std::string::npos) found.push_back(pid);
    }
    return found;
}

// A helper started detached (by the shell's hand-over, or relaunched) is the test's to stop
// all the same: the one its journal names, while it still runs from its copy, is killed.
inline void stop_helper(const fs::path& updates_dir, std::string_view request_id) {
    const fs::path copy = updates_dir / "helper" / std::string(request_id) / "tovel-update-helper.exe";
    if (!platform::file_in_use(copy)) return;
    const json state = json::parse(read_text(updates_dir / "apply" / "helper.json").value_or(""), nullptr, false);
    signal_if_it_runs(state.is_object() ? state.value("helper_pid", 0) : 0, copy, SIGKILL);
    wait_for([&] { return !platform::file_in_use(copy); });
}

}  // namespace lumacrest::e2e
