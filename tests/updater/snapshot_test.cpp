#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "helper_fixtures.hpp"
#include "updater/rollback.hpp"

namespace lumacrest::updater_test {
namespace {

using updater::take_snapshot;

TEST(TakeSnapshot, CopiesTheFolderLinksLeftOutAndMarksItWithTheRequest) {
    ScratchDir scratch;
    const fs::path install = scratch.path / "install";
    const fs::path rollback = updater::rollback_dir(scratch.path);
    write_text(install / "app.exe", "app");
    write_text(install / "data" / "deep" / "one.txt", "1");
    write_text(install / "data" / "two.txt", "2");
    fs::create_directories(install / "empty");
    write_text(scratch.path / "outside" / "secret.txt", "outside");
    const bool linked = make_folder_link(scratch.path / "outside", install / "link");
    // Left by earlier runs: partial copies, a moved-aside folder, the previous snapshot.
    write_text(rollback / "snapshot.tmp" / "partial.txt", "partial");
    write_text(rollback / "restore.tmp" / "partial.txt", "partial");
    write_text(rollback / "failed-1700000000" / "app.exe", "failed");
    write_text(rollback / "snapshot" / "stale.txt", "stale");
    write_text(rollback / "snapshot.ok", "ffffffffffffffffffffffffffffffff\n1\n");

    FakeClock fake;
    const auto count = take_snapshot(install, scratch.path, valid_request(scratch.path), fake.clock());
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 3u);
    EXPECT_EQ(file_contents(rollback / "snapshot"),
              (std::map<std::string, std::string>{{"app.exe", "app"}, {"data/deep/one.txt", "1"}, {"data/two.txt", "2"}}));
    EXPECT_TRUE(fs::is_directory(rollback / "snapshot" / "empty"));
    if (linked) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(rollback / "snapshot" / "link")));
    }
    EXPECT_EQ(read_text(rollback / "snapshot.ok"), std::string(request_id) + "\n3\n");
    EXPECT_FALSE(fs::exists(rollback / "snapshot.tmp"));
    EXPECT_FALSE(fs::exists(rollback / "restore.tmp"));
    EXPECT_FALSE(fs::exists(rollback / "failed-1700000000"));
    EXPECT_EQ(read_text(scratch.path / "outside" / "secret.txt"), "outside");
}

// A failed copy leaves the previous snapshot as it was, and gives back the room its partial
// copy took (on a full disk, the room the failure's own journal entry needs).
TEST(TakeSnapshot, AFailedCopyKeepsThePreviousSnapshotAndLeavesNoPartialCopy) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& install)> make;
        bool break_second_file = false;  // the copy fails after its first file
    };
    const Case cases[] = {
        {"only an empty subfolder", [](const fs::path& install) { fs::create_directories(install / "empty"); }},
        {"no install folder", [](const fs::path&) {}},
        {"a file that cannot be written half way",
         [](const fs::path& install) {
             write_text(install / "a.txt", "a");
             write_text(install / "b.txt", "b");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const fs::path install = scratch.path / "install";
        const fs::path rollback = updater::rollback_dir(scratch.path);
        c.make(install);
        write_text(rollback / "snapshot" / "app.exe", "previous");
        write_text(rollback / "snapshot.ok", "ffffffffffffffffffffffffffffffff\n1\n");
        FakeClock fake;
        // The clock is read after each file copied: then a folder takes the next one's place.
        fake.on_reading = [&] {
            if (c.break_second_file && fs::exists(rollback / "snapshot.tmp" / "a.txt"))
                fs::create_directories(rollback / "snapshot.tmp" / "b.txt" / "in-the-way");
        };
        EXPECT_FALSE(take_snapshot(install, scratch.path, valid_request(scratch.path), fake.clock()));
        EXPECT_EQ(file_contents(rollback / "snapshot"), (std::map<std::string, std::string>{{"app.exe", "previous"}}));
        EXPECT_EQ(read_text(rollback / "snapshot.ok"), "ffffffffffffffffffffffffffffffff\n1\n");
        EXPECT_FALSE(fs::exists(rollback / "snapshot.tmp"));
    }
}

// Each file copied takes one second: heartbeats after the 5th and the 10th of 11 files. An
// interval of 6 s would give one, after the 6th; the 11th is 5 s after it.
TEST(TakeSnapshot, CopyingHeartbeatsEveryFiveSeconds) {
    ScratchDir scratch;
    const fs::path install = scratch.path / "install";
    for (int i = 0; i < 11; ++i) write_text(install / ("file" + std::to_string(i)), "x");
    const fs::path partial = updater::rollback_dir(scratch.path) / "snapshot.tmp";
    FakeClock fake;
    // Time follows the files copied so far, so readings during the flush move nothing on.
    fake.on_reading = [&] {
        std::error_code none;
        const auto copied = std::distance(fs::directory_iterator(partial, none), fs::directory_iterator());
        fake.now = std::max(fake.now, fake.start + std::chrono::seconds(copied));
    };
    ASSERT_TRUE(take_snapshot(install, scratch.path, valid_request(scratch.path), fake.clock()));
    EXPECT_EQ(count_entries(scratch.path, "SNAPSHOT COPYING"), 2u);
}

// One flush or one large copy can outlast the journal entry's staleness limit: heartbeats go
// on beside it, and its result comes through.
TEST(WithHeartbeats, LongWorkKeepsTheEntryFreshAndGivesItsResult) {
    ScratchDir scratch;
    FakeClock fake;
    fake.tick_per_reading = 5s;
    const auto request = valid_request(scratch.path);
    const auto clock = fake.clock();
    auto progress = updater::start_copy_progress(scratch.path, "SNAPSHOT", request, clock);
    const auto two_heartbeats = [&] { return count_entries(scratch.path, "SNAPSHOT COPYING") >= 2; };
    const auto outcome = updater::with_heartbeats(progress, [&]() -> platform::Result<void> {
        if (!wait_for(two_heartbeats)) return {};
        return std::unexpected(platform::Error{28, "no room"});
    });
    ASSERT_FALSE(outcome) << "no heartbeats while the work ran";
    EXPECT_EQ(outcome.error().code, 28);
}

}  // namespace
}  // namespace lumacrest::updater_test
