// The busy test of the update helper on Windows: only a sharing violation means that
// another process holds a file. Windows refuses an open for writing of a read-only file,
// or of any file in a folder this user may not write, with ERROR_ACCESS_DENIED; wine, run
// as root here, lets such opens through, so that refusal is injected as the first open.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/fault_injection.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "windows_folder.hpp"

namespace lumacrest::platform {
namespace {

using testing::Holder;
using Busy = testing::WindowsFolder;

FaultRule first_open_fails(int error, std::string name) {
    return FaultRule{.site = "CreateFileW", .error = error, .skip = 0, .count = 1, .path_part = std::move(name)};
}

TEST_F(Busy, ARefusedOpenForWritingMeansInUseOnlyWhenAnotherProcessHoldsTheFile) {
    struct Case {
        const char* name;
        int write_refusal;
        bool held;  // another handle reads the file meanwhile, sharing reading only
        bool in_use;
    };
    const Case cases[] = {
        {"sharing violation", ERROR_SHARING_VIOLATION, false, true},
        {"access denied, nobody holds it", ERROR_ACCESS_DENIED, false, false},
        {"access denied, a reader holds it", ERROR_ACCESS_DENIED, true, true},
        {"another refusal, nobody holds it", ERROR_INVALID_FUNCTION, false, false},
    };
    const Path file = root / L"tovel-sidecar.exe";
    ASSERT_TRUE(write_file(file, "x"));
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Holder reader(file, FILE_SHARE_READ);
        if (!c.held) reader.let_go();
        only_rule(first_open_fails(c.write_refusal, "tovel-sidecar.exe"));
        EXPECT_EQ(file_in_use(file), c.in_use);
    }
}

// A running program's image holds its file without any sharing to refuse a reader: where
// writing is refused for want of access, the running programs are asked.
TEST_F(Busy, ARunningProgramIsInUseThoughItsFileMayNotBeWritten) {
    const Path program = root / L"lumacrest-desktop.exe";
    ASSERT_TRUE(copy_file_replace(testing::child_program(), program));
    ProcessOptions options;
    options.program = program;
    options.arguments = {"sleep"};
    options.stdin_mode = options.stdout_mode = options.stderr_mode = Stdio::Null;
    auto running = spawn_process(options);
    ASSERT_TRUE(running) << running.error().message;

    only_rule(first_open_fails(ERROR_ACCESS_DENIED, "lumacrest-desktop.exe"));
    EXPECT_TRUE(file_in_use(program));
    // Another file of the same name is not that program.
    const Path namesake = root / L"other" / L"lumacrest-desktop.exe";
    ASSERT_TRUE(platform::create_directories(namesake.parent_path()));
    ASSERT_TRUE(write_file(namesake, "x"));
    only_rule(first_open_fails(ERROR_ACCESS_DENIED, "lumacrest-desktop.exe"));
    EXPECT_FALSE(file_in_use(namesake));

    terminate_and_reap(*running, 1);
    ASSERT_TRUE(running->reaped);
    clear_fault_rules();
    // The loader may let go of the image a moment after the process is signalled.
    for (int attempt = 0; attempt < 100 && file_in_use(program); ++attempt) Sleep(50);
    only_rule(first_open_fails(ERROR_ACCESS_DENIED, "lumacrest-desktop.exe"));
    EXPECT_FALSE(file_in_use(program));

    // Started through another name of the same file, it is that program all the same.
    const Path other_name = root / L"started-as.exe";
    ASSERT_TRUE(CreateHardLinkW(other_name.c_str(), program.c_str(), nullptr));
    options.program = other_name;
    auto through_link = spawn_process(options);
    ASSERT_TRUE(through_link) << through_link.error().message;
    only_rule(first_open_fails(ERROR_ACCESS_DENIED, "lumacrest-desktop.exe"));
    EXPECT_TRUE(file_in_use(program));
    terminate_and_reap(*through_link, 1);
}

}  // namespace
}  // namespace lumacrest::platform
