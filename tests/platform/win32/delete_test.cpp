// Removing folder trees while other programs hold files in them. Without POSIX semantics
// (wine, Windows before 10 version 1709, FAT) a deleted file keeps its name while another
// handle is open on it, and its folder cannot go: ERROR_DIR_NOT_EMPTY.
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
using testing::share_everything;
using Deletes = testing::WindowsFolder;

TEST_F(Deletes, AFolderGoesOnceTheHolderOfAFileInsideLetsGo) {
    const Path tree = root / L"snapshot";
    const Path held = tree / L"sidecar" / L"tovel-sidecar.exe";
    ASSERT_TRUE(platform::create_directories(held.parent_path()));
    ASSERT_TRUE(write_file(held, "x"));
    Holder scanner(held, share_everything);
    ASSERT_TRUE(scanner.holds());
    record_pauses([&] { scanner.let_go(); });

    ASSERT_TRUE(remove_tree(tree)) << remove_tree(tree).error().message;
    EXPECT_FALSE(entry_kind(tree));
}

TEST_F(Deletes, RefusalsAreRetriedBrieflyThenReported) {
    struct Case {
        const char* name;
        FaultRule rule;
        bool removed;
        int pauses;  // -1: as many as the patience allows
    };
    // "empty" is a folder without entries, so a rule on it meets no other deletion.
    const Case cases[] = {
        {"a name on its way out, twice", {"FileDispositionInfo", ERROR_DIR_NOT_EMPTY, 0, 2, "empty"}, true, 2},
        {"a name on its way out for good", {"FileDispositionInfo", ERROR_DIR_NOT_EMPTY, 0, 0, "empty"}, false, -1},
        {"a mapped image, once", {"FileDispositionInfoEx", ERROR_ACCESS_DENIED, 0, 1, "app.exe"}, true, 1},
        {"a holder sharing no deletion, once", {"CreateFileW", ERROR_SHARING_VIOLATION, 0, 1, "app.exe"}, true, 1},
        {"write-protected", {"FileDispositionInfo", ERROR_WRITE_PROTECT, 0, 1, "empty"}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Path tree = root / L"snapshot";
        ASSERT_TRUE(platform::create_directories(tree / L"empty"));
        ASSERT_TRUE(write_file(tree / L"app.exe", "x"));
        ASSERT_TRUE(SetFileAttributesW((tree / L"app.exe").c_str(), FILE_ATTRIBUTE_READONLY));
        // Wine has no POSIX-semantics deletion; it is taken away here too, so every case
        // meets the classic one the same way.
        only_rule(c.rule);
        add_fault_rule({"FileDispositionInfoEx", ERROR_INVALID_PARAMETER, 0, 0, ""});
        record_pauses();

        auto removed = remove_tree(tree);
        clear_fault_rules();
        EXPECT_EQ(removed.has_value(), c.removed);
        EXPECT_EQ(entry_kind(tree).has_value(), !c.removed);
        if (c.pauses >= 0) {
            EXPECT_EQ(pauses.size(), static_cast<std::size_t>(c.pauses));
        } else {
            EXPECT_GE(paused(), 2s);
        }
        if (!removed) {
            EXPECT_NE(removed.error().message.find("empty"), std::string::npos) << removed.error().message;
        }
        if (entry_kind(tree)) {
            ASSERT_TRUE(remove_tree(tree));
        }
    }
}

}  // namespace
}  // namespace lumacrest::platform
