// Read-only, hidden and system files in the trees the update helper copies and flushes.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

#include "platform/fault_injection.hpp"
#include "platform/fs.hpp"
#include "windows_folder.hpp"

namespace lumacrest::platform {
namespace {

using namespace std::chrono_literals;
using testing::Holder;
using CopyAndFlush = testing::WindowsFolder;

constexpr DWORD read_only_hidden_system = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Windows refuses to copy over a read-only or hidden file; wine copies and keeps the
// target's attributes. Either way the target must end as the source is.
TEST_F(CopyAndFlush, ACopyOverAReadOnlyHiddenSystemFileEndsWithTheSourcesContentAndAttributes) {
    const Path source = root / L"snapshot-app.dll";
    const Path target = root / L"app.dll";
    ASSERT_TRUE(write_file(source, "new"));
    ASSERT_TRUE(write_file(target, "old"));
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), read_only_hidden_system));

    ASSERT_TRUE(copy_file_replace(source, target)) << copy_file_replace(source, target).error().message;
    EXPECT_EQ(read_file(target).value(), "new");
    EXPECT_EQ(GetFileAttributesW(target.c_str()), GetFileAttributesW(source.c_str()));
}

TEST_F(CopyAndFlush, EveryFileIsFlushedOrTheFlushFails) {
    const Path tree = root / L"snapshot.tmp";
    const Path plain = tree / L"app.exe";
    const Path read_only = tree / L"sidecar" / L"manifest.json";
    ASSERT_TRUE(platform::create_directories(read_only.parent_path()));
    ASSERT_TRUE(write_file(plain, "x"));
    ASSERT_TRUE(write_file(read_only, "x"));
    ASSERT_TRUE(SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));

    struct Case {
        const char* name;
        FaultRule rule;  // on opening for writing
        bool held;       // a reader that shares no writing holds app.exe until the first pause
        bool flushed;
    };
    const Case cases[] = {
        // Windows' answer to opening a read-only file for writing.
        {"read-only file", {"CreateFileW", ERROR_ACCESS_DENIED, 0, 1, "manifest.json"}, false, true},
        {"a file that may not be written", {"CreateFileW", ERROR_ACCESS_DENIED, 0, 0, "app.exe"}, false, false},
        {"held for a moment", {}, true, true},
        {"held for good", {"CreateFileW", ERROR_SHARING_VIOLATION, 0, 0, "app.exe"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_fault_rules();
        if (!c.rule.site.empty()) add_fault_rule(c.rule);
        Holder reader(plain, FILE_SHARE_READ);
        if (!c.held) reader.let_go();
        record_pauses([&] { reader.let_go(); });

        auto flushed = flush_tree(tree);
        clear_fault_rules();
        EXPECT_EQ(flushed.has_value(), c.flushed);
        if (!flushed) {
            EXPECT_NE(flushed.error().message.find("app.exe"), std::string::npos) << flushed.error().message;
        }
        if (c.held) {
            EXPECT_FALSE(pauses.empty());
        }
        if (c.rule.error == ERROR_SHARING_VIOLATION) {
            EXPECT_GE(paused(), 5s);
        }
        if (c.rule.error == ERROR_ACCESS_DENIED) {
            EXPECT_TRUE(pauses.empty());
        }
        // The read-only file keeps its attributes whatever was done to flush it.
        EXPECT_EQ(GetFileAttributesW(read_only.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
                  DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN});
    }
}

}  // namespace
}  // namespace lumacrest::platform
