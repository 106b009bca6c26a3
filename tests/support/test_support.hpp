#pragma once
// What tests of every module share: waiting for an event, reading a pipe to its end, and
// reading a folder tree for comparison.

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/process.hpp"

namespace lumacrest::test_support {

// How long a test waits for something it needs before it gives up. Only a wait that would
// fail anyway lasts this long: on a busy machine a window can take a minute to show, and a
// child process under wine many seconds to start.
inline constexpr std::chrono::seconds patience{180};

// Repeats `attempt` until it yields a value (true, an engaged optional, ...), for at most
// `limit`, and returns its last result. The pause between attempts grows from 2 ms to
// 100 ms: a quick event is seen at once, and an attempt that runs a program is not repeated
// at a pace that loads the machine.
template <class F>
auto wait_for(F attempt, std::chrono::milliseconds limit = patience) -> decltype(attempt()) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::chrono::milliseconds pause{2};
    while (true) {
        auto result = attempt();
        if (result || std::chrono::steady_clock::now() > end) return result;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

// Everything `pipe` yields until its end or a read error.
inline std::string read_all(platform::Pipe& pipe) {
    std::string out;
    std::array<char, 4096> buffer{};
    while (true) {
        auto got = platform::read_pipe(pipe, buffer);
        if (!got || *got == 0) return out;
        out.append(buffer.data(), *got);
    }
}

// Every file, folder and link below `root` by its relative path ('/'-separated): a file's
// bytes after "file:", a link's target after "link:", a folder as "folder". Empty when
// `root` is no folder.
using TreeContents = std::map<std::string, std::string>;

inline TreeContents tree_contents(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    TreeContents contents;
    if (!fs::is_directory(root)) return contents;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = it->path().lexically_relative(root).generic_string();
        if (it->is_symlink()) {
            contents[relative] = "link:" + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            contents[relative] = "folder";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            std::ostringstream bytes;
            if (in.is_open()) bytes << in.rdbuf();
            contents[relative] = "file:" + (in.is_open() ? bytes.str() : std::string("<unreadable>"));
        }
    }
    return contents;
}

// The files of tree_contents alone, without "file:"; a content longer than a line (a
// program) stands as its size and hash, so that a failure stays readable.
inline TreeContents file_contents(const std::filesystem::path& root) {
    TreeContents files;
    for (auto& [path, content] : tree_contents(root)) {
        if (!content.starts_with("file:")) continue;
        std::string bytes = content.substr(5);
        if (bytes.size() > 80) {
            bytes = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
        }
        files[path] = std::move(bytes);
    }
    return files;
}

}  // namespace lumacrest::test_support
