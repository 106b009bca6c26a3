// Journal writes and folder moves while other programs hold the files, as scanners,
// indexers and sync clients do on Windows. Wine refuses a rename over an open file as
// Windows does, but knows no POSIX-semantics rename and lets folders with open files move:
// those answers of Windows are injected.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/fault_injection.hpp"
#include "platform/fs.hpp"
#include "windows_folder.hpp"

namespace lumacrest::platform {
namespace {

using namespace std::chrono_literals;
using testing::Holder;
using testing::share_everything;
using Renames = testing::WindowsFolder;

using Replace = std::function<Result<void>(const Path& temporary, const Path& target, std::string_view bytes)>;

// The two ways a file takes the place of another: written and renamed by one handle (the
// journal), or renamed after it was written.
const std::pair<const char*, Replace> replacements[] = {
    {"written and renamed", [](const Path& t, const Path& target, std::string_view b) { return write_file_replacing(t, target, b); }},
    {"renamed", [](const Path& t, const Path& target, std::string_view b) -> Result<void> {
         if (auto written = write_file_durably(t, b); !written) return written;
         return rename_replace(t, target);
     }},
};

TEST_F(Renames, AFileIsReplacedWhileAReaderHoldsItOpen) {
    for (const auto& [name, replace] : replacements) {
        SCOPED_TRACE(name);
        const Path target = root / L"helper.json";
        const Path temporary = root / L"helper.7.tmp";
        ASSERT_TRUE(write_file(target, "old"));
        // A reader sharing deletion, as scanners and the journal's readers open it: with
        // POSIX semantics the rename goes through at once; without them (wine) MoveFileExW
        // is refused until the reader lets go.
        Holder reader(target, share_everything);
        ASSERT_TRUE(reader.holds());
        record_pauses([&] { reader.let_go(); });
        ASSERT_TRUE(replace(temporary, target, "new")) << replace(temporary, target, "new").error().message;
        EXPECT_EQ(read_file(target).value(), "new");
        EXPECT_FALSE(entry_kind(temporary));
    }
}

TEST_F(Renames, AHolderWhoNeverLetsGoIsWaitedOutForSomeSecondsAndTheTemporaryFileStays) {
    for (const auto& [name, replace] : replacements) {
        SCOPED_TRACE(name);
        const Path target = root / L"outcome.json";
        const Path temporary = root / L"outcome.7.tmp";
        ASSERT_TRUE(write_file(target, "old"));
        Holder reader(target, FILE_SHARE_READ);  // no delete sharing: no rename can replace it
        record_pauses();
        auto replaced = replace(temporary, target, "new");
        reader.let_go();
        ASSERT_FALSE(replaced);
        EXPECT_NE(replaced.error().message.find("outcome.json"), std::string::npos) << replaced.error().message;
        EXPECT_EQ(read_file(target).value(), "old");
        EXPECT_EQ(read_file(temporary).value(), "new");
        EXPECT_GE(paused(), 5s);
        EXPECT_LT(paused(), 7s);
    }
}

TEST_F(Renames, WhatEachRefusalOfTheRenameLeadsTo) {
    struct Case {
        const char* name;
        FaultRule rule;
        bool replaced;
        std::size_t pauses;
    };
    const Case cases[] = {
        {"POSIX rename: sharing violation twice", {"FileRenameInfoEx", ERROR_SHARING_VIOLATION, 0, 2, ""}, true, 2},
        {"POSIX rename: lock violation twice", {"FileRenameInfoEx", ERROR_LOCK_VIOLATION, 0, 2, ""}, true, 2},
        {"POSIX rename: access denied once", {"FileRenameInfoEx", ERROR_ACCESS_DENIED, 0, 1, ""}, true, 1},
        {"POSIX rename missing: MoveFileExW", {"FileRenameInfoEx", ERROR_NOT_SUPPORTED, 0, 0, ""}, true, 0},
        {"POSIX rename: disk full", {"FileRenameInfoEx", ERROR_DISK_FULL, 0, 1, ""}, false, 0},
        {"MoveFileExW: access denied three times", {"MoveFileExW", ERROR_ACCESS_DENIED, 0, 3, ""}, true, 3},
        {"MoveFileExW: write-protected", {"MoveFileExW", ERROR_WRITE_PROTECT, 0, 1, ""}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Path target = root / L"helper.json";
        const Path temporary = root / L"helper.7.tmp";
        ASSERT_TRUE(write_file(target, "old"));
        FaultRule rule = c.rule;
        rule.path_part = "helper.7.tmp";
        only_rule(rule);
        // Wine answers every POSIX rename with ERROR_INVALID_PARAMETER, so MoveFileExW
        // cases are reached there as they would be on a Windows without POSIX semantics.
        if (rule.site == "MoveFileExW") add_fault_rule({"FileRenameInfoEx", ERROR_INVALID_PARAMETER, 0, 0, ""});
        record_pauses();
        const bool replaced = write_file_replacing(temporary, target, "new").has_value();
        EXPECT_EQ(replaced, c.replaced);
        EXPECT_EQ(read_file(target).value(), c.replaced ? "new" : "old");
        EXPECT_EQ(entry_kind(temporary).has_value(), !c.replaced);
        EXPECT_EQ(pauses.size(), c.pauses);
        clear_fault_rules();
        (void)remove_file_or_link(temporary);
    }
}

TEST_F(Renames, AFolderRenameWaitsAboutAMinuteForFilesHeldInside) {
    struct Case {
        const char* name;
        FaultRule rule;
        bool renamed;
    };
    const Case cases[] = {
        {"held three times", {"MoveFileExW", ERROR_ACCESS_DENIED, 0, 3, "snapshot.tmp"}, true},
        {"held for good", {"MoveFileExW", ERROR_ACCESS_DENIED, 0, 0, "snapshot.tmp"}, false},
        {"another volume", {"MoveFileExW", ERROR_NOT_SAME_DEVICE, 0, 1, "snapshot.tmp"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Path partial = root / L"snapshot.tmp";
        const Path snapshot = root / L"snapshot";
        ASSERT_TRUE(platform::create_directories(partial));
        ASSERT_TRUE(write_file(partial / L"app.exe", "x"));
        only_rule(c.rule);
        record_pauses();
        EXPECT_EQ(rename_replace(partial, snapshot).has_value(), c.renamed);
        clear_fault_rules();
        EXPECT_EQ(read_file((c.renamed ? snapshot : partial) / L"app.exe").value(), "x");
        if (c.rule.count != 1) {
            EXPECT_EQ(paused() >= 60s, !c.renamed) << paused().count();
        } else {
            EXPECT_TRUE(pauses.empty());
        }
        EXPECT_LT(paused(), 62s);
        for (const Path& folder : {partial, snapshot}) (void)remove_tree(folder);
    }
    // Windows puts no folder over another, not even over an empty one.
    ASSERT_TRUE(platform::create_directories(root / L"from"));
    ASSERT_TRUE(platform::create_directories(root / L"to"));
    record_pauses();
    EXPECT_FALSE(rename_replace(root / L"from", root / L"to"));
    EXPECT_TRUE(pauses.empty());
}

TEST_F(Renames, ReplaceFolderWaitsForTheCopyBeforeItMovesTheFolder) {
    const Path install = root / L"install";
    const Path copy = root / L"restore.tmp";
    const Path aside = root / L"failed-1";
    struct Case {
        const char* name;
        FaultRule rule;  // MoveFileExW fails with ERROR_ACCESS_DENIED, as for a file held inside
        bool replaced;
        bool install_untouched_while_waiting;
        std::chrono::seconds paused_from, paused_below;
    };
    // Renames, in order: the copy to aside and back (the trial), install to aside, the copy
    // to install; on failure aside back to install. A rule counts the renames of its folder.
    // Once the trial has moved the copy, its next move waits some seconds, not a minute: the
    // install folder is missing meanwhile.
    const Case cases[] = {
        {"the copy held at first", {"MoveFileExW", ERROR_ACCESS_DENIED, 0, 3, "restore.tmp"}, true, true, 0s, 1s},
        {"the install folder held", {"MoveFileExW", ERROR_ACCESS_DENIED, 0, 3, "\\install"}, true, true, 0s, 1s},
        {"the copy held again after the trial", {"MoveFileExW", ERROR_ACCESS_DENIED, 1, 3, "restore.tmp"}, true, false,
         0s, 1s},
        {"the copy held for good", {"MoveFileExW", ERROR_ACCESS_DENIED, 0, 0, "restore.tmp"}, false, true, 60s, 62s},
        {"the copy held for good after the trial", {"MoveFileExW", ERROR_ACCESS_DENIED, 1, 0, "restore.tmp"}, false,
         false, 5s, 7s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Path& folder : {install, copy}) ASSERT_TRUE(platform::create_directories(folder));
        ASSERT_TRUE(write_file(install / L"app.exe", "new"));
        ASSERT_TRUE(write_file(copy / L"app.exe", "old"));
        only_rule(c.rule);
        bool untouched = true;
        record_pauses([&] { untouched = untouched && read_file(install / L"app.exe").value_or("") == "new"; });

        const bool replaced = replace_folder(install, copy, aside).has_value();
        clear_fault_rules();
        EXPECT_EQ(replaced, c.replaced);
        EXPECT_FALSE(pauses.empty());
        EXPECT_EQ(untouched, c.install_untouched_while_waiting);
        EXPECT_EQ(read_file(install / L"app.exe").value(), replaced ? "old" : "new");
        if (replaced) {
            EXPECT_EQ(read_file(aside / L"app.exe").value(), "new");
            EXPECT_FALSE(entry_kind(copy));
        } else {
            EXPECT_EQ(read_file(copy / L"app.exe").value(), "old");
            EXPECT_FALSE(entry_kind(aside));
        }
        EXPECT_GE(paused(), c.paused_from);
        EXPECT_LT(paused(), c.paused_below);
        for (const Path& folder : {install, copy, aside}) (void)remove_tree(folder);
    }
}

}  // namespace
}  // namespace lumacrest::platform
