#include "updater/rollback.hpp"

#include <future>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fs.hpp"
#include "updater/helper_files.hpp"
#include "updater/installer.hpp"
#include "updater/request.hpp"

namespace lumacrest::updater {

namespace {

constexpr std::int64_t copy_heartbeat_seconds = 5;
constexpr int move_attempts = 5;
constexpr int restore_attempts = 5;
constexpr std::chrono::milliseconds attempt_pause{1000};
constexpr std::chrono::seconds rollback_wait_limit{600};
constexpr std::chrono::seconds recovery_wait_limit{90};
// In R: the fresh install folder a rollback builds before it swaps it in.
constexpr std::string_view restore_copy = "restore.tmp";
// A file this large is copied beside heartbeats, as a flush always is.
constexpr std::uintmax_t long_copy_bytes = std::uintmax_t{16} << 20;
constexpr std::chrono::milliseconds long_work_poll{500};

using Failure = std::unexpected<std::string>;

// Deletes whatever the path names without following it: a folder as a tree, a link as a
// link, anything else as a file.
platform::Result<void> remove_entry(const Path& path) {
    auto kind = platform::entry_kind(path);
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == platform::EntryKind::Folder) return platform::remove_tree(path);
    return platform::remove_file_or_link(path);
}

bool is_folder(const Path& path) {
    auto kind = platform::entry_kind(path);
    return kind && *kind == platform::EntryKind::Folder;
}

// The first line of snapshot.ok: up to the first line feed, less one carriage return
// right before it; the whole content when there is no line feed.
std::string_view first_line(std::string_view content) {
    const auto end = content.find('\n');
    if (end == std::string_view::npos) return content;
    std::string_view line = content.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

bool snapshot_belongs_to(const Path& rollback, std::string_view request_id) {
    if (!is_folder(rollback / "snapshot")) return false;
    const auto marker = platform::read_file(rollback / "snapshot.ok");
    return marker && !marker->empty() && first_line(*marker) == request_id;
}

platform::Result<void> copy_one_file(const Path& from, const Path& to, CopyProgress& progress) {
    std::error_code unknown;
    const std::uintmax_t size = std::filesystem::file_size(from, unknown);
    if (unknown || size < long_copy_bytes) return platform::copy_file_replace(from, to);
    return with_heartbeats(progress, [&] { return platform::copy_file_replace(from, to); });
}

platform::Result<void> flush(const Path& tree, CopyProgress& progress) {
    return with_heartbeats(progress, [&] { return platform::flush_tree(tree); });
}

enum class Restore { Done, FilesBusy, Incomplete };

// What a restore works with: where it copies from and to, the files of the application
// that may not be in use when the install folder changes, and the heartbeat.
struct RestoreWork {
    const Path& install_dir;
    const Path& snapshot;
    const Path& rollback;
    const std::vector<Path>& files;
    CopyProgress& progress;
};

// An application started from the install folder while the copy was made (its journal
// entry gone stale meanwhile) must not lose the folder under it: the files are tested again
// right before the folder changes, with the rollback's own wait.
bool files_free_again(const RestoreWork& work) {
    const CopyProgress& p = work.progress;
    return wait_until_files_free(p.updates_dir, p.request, p.phase, work.files, rollback_wait_limit, *p.clock);
}

// Puts the prepared copy in the place of the install folder and the folder itself at
// R\failed-<seconds>, in up to five attempts a pause apart (a file held open elsewhere can
// block the move on Windows, where one attempt itself waits up to a minute). Before each
// attempt the files are tested (with the rollback's wait) and a heartbeat is due. Done,
// FilesBusy, or Incomplete when no attempt moved the folder: it is then as it was.
Restore swap_in_copy(const RestoreWork& work, const Path& copy) {
    for (int attempt = 1; attempt <= move_attempts; ++attempt) {
        if (!files_free_again(work)) return Restore::FilesBusy;
        heartbeat_if_due(work.progress);
        const Path aside = work.rollback / ("failed-" + std::to_string(unix_now()));
        // On Windows one swap waits out holders of files for minutes.
        if (with_heartbeats(work.progress, [&] { return platform::replace_folder(work.install_dir, copy, aside); }))
            return Restore::Done;
        if (attempt < move_attempts) work.progress.clock->sleep(attempt_pause);
    }
    return Restore::Incomplete;
}

// Copies the snapshot over the install folder file by file and deletes what the snapshot
// lacks. Short of room, what the snapshot lacks (the new version's files, an installer's
// partial ones) goes first, which gives the copy its room.
Restore restore_in_place(const RestoreWork& work, bool short_of_room) {
    if (!files_free_again(work)) return Restore::FilesBusy;
    // Each deletion may wait out a holder for a moment (Windows): the pruning as a whole can
    // take long, so it runs beside heartbeats.
    const auto prune = [&] {
        (void)with_heartbeats(work.progress, [&] {
            prune_to_snapshot(work.install_dir, work.snapshot);
            return platform::Result<void>{};
        });
    };
    if (short_of_room) prune();
    auto restored = restore_tree(work.snapshot, work.install_dir, work.progress);
    if (!restored && !short_of_room && platform::is_out_of_space(restored.error())) {
        prune();
        restored = restore_tree(work.snapshot, work.install_dir, work.progress);
    }
    if (!restored) return Restore::Incomplete;
    prune();
    return flush(work.install_dir, work.progress) ? Restore::Done : Restore::Incomplete;
}

// Brings the snapshot back as the install folder, which reaches the disk before this
// returns. The fresh folder is built and flushed beside the snapshot while the install
// folder stays as it is, and only then swapped in (in one step on Linux; on Windows the
// folder is missing between two renames): a helper killed during the copy leaves a whole
// install folder, whose shell can still start and hand the rollback on to a recovery
// helper. A copy that fails leaves the install folder untouched, unless the disk had no
// room for it: then the folder is restored in place, as when it cannot be moved aside.
Restore restore_install_folder(const RestoreWork& work) {
    if (!is_folder(work.snapshot)) return Restore::Incomplete;
    const bool installed = platform::entry_kind(work.install_dir).has_value();
    const Path copy = work.rollback / restore_copy;
    (void)remove_entry(copy);
    auto copied = copy_tree(work.snapshot, copy, work.progress);
    auto flushed = copied ? flush(copy, work.progress) : platform::Result<void>{};
    if (!copied || !flushed) {
        // Gone before anything else is tried: it may hold the room the rest needs.
        (void)remove_entry(copy);
        const platform::Error& error = copied ? flushed.error() : copied.error();
        if (installed && platform::is_out_of_space(error)) return restore_in_place(work, true);
        return Restore::Incomplete;
    }

    if (installed) {
        const Restore swapped = swap_in_copy(work, copy);
        if (swapped == Restore::Done) return swapped;
        (void)remove_entry(copy);
        return swapped == Restore::FilesBusy ? swapped : restore_in_place(work, false);
    }
    (void)platform::create_directories(work.install_dir.parent_path());
    if (!platform::rename_replace(copy, work.install_dir)) {
        // Not renamed (another file system than the updates folder's, for one): copied instead.
        (void)remove_entry(copy);
        if (!copy_tree(work.snapshot, work.install_dir, work.progress)) return Restore::Incomplete;
    }
    return flush(work.install_dir, work.progress) ? Restore::Done : Restore::Incomplete;
}

// The moved-aside install folders and the partial copies: nothing a later step needs.
void remove_leftovers(const Path& rollback) {
    (void)remove_entry(rollback / "snapshot.tmp");
    (void)remove_entry(rollback / restore_copy);
    if (auto entries = platform::list_directory(rollback)) {
        for (const auto& entry : *entries) {
            if (entry.name.starts_with("failed-")) (void)remove_entry(entry.path);
        }
    }
}

}  // namespace

void heartbeat_if_due(CopyProgress& progress) {
    const HelperInstant now = progress.clock->now();
    if (whole_seconds_between(progress.last_heartbeat, now) >= copy_heartbeat_seconds) {
        (void)write_helper_state(progress.updates_dir, progress.request, progress.phase, "COPYING");
        progress.last_heartbeat = now;
    }
}

platform::Result<void> with_heartbeats(CopyProgress& progress, const std::function<platform::Result<void>()>& work) {
    std::future<platform::Result<void>> done;
    try {
        done = std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        return work();
    }
    while (done.wait_for(long_work_poll) != std::future_status::ready) heartbeat_if_due(progress);
    return done.get();
}

CopyProgress start_copy_progress(const Path& updates_dir, std::string_view phase, const ApplyRequest& request,
                                 const HelperClock& clock) {
    return CopyProgress{updates_dir, std::string(phase), request, clock.now(), &clock};
}

platform::Result<std::uint64_t> copy_tree(const Path& source, const Path& destination, CopyProgress& progress) {
    if (auto created = platform::create_directories(destination); !created) return std::unexpected(created.error());
    auto entries = platform::list_directory(source);
    if (!entries) return std::unexpected(std::move(entries.error()));
    std::uint64_t count = 0;
    for (const auto& entry : *entries) {
        auto kind = platform::entry_kind(entry.path);
        if (!kind) return std::unexpected(std::move(kind.error()));
        const Path target = destination / entry.path.filename();
        switch (*kind) {
            case platform::EntryKind::Link:
            case platform::EntryKind::Other:
                break;
            case platform::EntryKind::Folder: {
                auto inner = copy_tree(entry.path, target, progress);
                if (!inner) return inner;
                count += *inner;
                break;
            }
            case platform::EntryKind::File:
                if (auto copied = copy_one_file(entry.path, target, progress); !copied)
                    return std::unexpected(std::move(copied.error()));
                ++count;
                heartbeat_if_due(progress);
                break;
        }
    }
    return count;
}

platform::Result<void> restore_tree(const Path& source, const Path& destination, CopyProgress& progress) {
    if (auto created = platform::create_directories(destination); !created) return created;
    auto entries = platform::list_directory(source);
    if (!entries) return std::unexpected(std::move(entries.error()));
    for (const auto& entry : *entries) {
        auto kind = platform::entry_kind(entry.path);
        if (!kind) return std::unexpected(std::move(kind.error()));
        const Path target = destination / entry.path.filename();
        // An entry of another kind than the snapshot's goes, and the snapshot's own entry
        // takes its place: a link would lead the copy out of the install folder, a FIFO would
        // hold it for good waiting for a reader. One that cannot be removed stops the restore
        // before anything is written through it.
        if (auto existing = platform::entry_kind(target); existing && *existing != *kind) {
            if (auto removed = remove_entry(target); !removed) return removed;
        }
        if (*kind == platform::EntryKind::Folder) {
            if (auto inner = restore_tree(entry.path, target, progress); !inner) return inner;
            continue;
        }
        platform::Result<void> copied;
        for (int attempt = 1; attempt <= restore_attempts; ++attempt) {
            copied = copy_one_file(entry.path, target, progress);
            if (copied) break;
            if (attempt < restore_attempts) progress.clock->sleep(attempt_pause);
        }
        if (!copied) return copied;
        heartbeat_if_due(progress);
    }
    return {};
}

void prune_to_snapshot(const Path& folder, const Path& snapshot) {
    auto entries = platform::list_directory(folder);
    if (!entries) return;
    for (const auto& entry : *entries) {
        auto kind = platform::entry_kind(entry.path);
        if (!kind) continue;
        const Path counterpart = snapshot / entry.path.filename();
        if (!platform::entry_kind(counterpart)) {
            // A link is removed itself: its target may lie outside the install folder.
            (void)remove_entry(entry.path);
        } else if (*kind == platform::EntryKind::Folder) {
            prune_to_snapshot(entry.path, counterpart);
        }
    }
}

std::expected<std::uint64_t, std::string> take_snapshot(const Path& install_dir, const Path& updates_dir,
                                                        const ApplyRequest& request, const HelperClock& clock) {
    const Path rollback = rollback_dir(updates_dir);
    const Path partial = rollback / "snapshot.tmp";
    const Path snapshot = rollback / "snapshot";
    const Path marker = rollback / "snapshot.ok";

    remove_leftovers(rollback);
    // A failure gives back the room the partial copy took (the disk is full, most often), so
    // that the failure itself can still be recorded.
    const auto failed = [&](std::string what) {
        (void)remove_entry(partial);
        return Failure(std::move(what));
    };

    auto progress = start_copy_progress(updates_dir, "SNAPSHOT", request, clock);
    auto count = copy_tree(install_dir, partial, progress);
    if (!count) return failed("copy: " + count.error().message);
    if (*count == 0) return failed("no file to copy in the install folder");
    // Everything copied is on the disk before the old snapshot goes.
    if (auto flushed = flush(partial, progress); !flushed) return failed("flush: " + flushed.error().message);

    (void)platform::remove_file_or_link(marker);
    if (platform::entry_kind(snapshot)) {
        if (auto removed = remove_entry(snapshot); !removed) return failed("old snapshot: " + removed.error().message);
    }
    if (auto renamed = platform::rename_replace(partial, snapshot); !renamed)
        return failed("rename: " + renamed.error().message);
    const std::string content = request.request_id + "\n" + std::to_string(*count) + "\n";
    if (auto written = platform::write_file_durably(marker, content); !written)
        return Failure("snapshot.ok: " + written.error().message);
    if (auto flushed = platform::flush_folder(rollback); !flushed)
        return Failure("snapshot.ok: " + flushed.error().message);
    return *count;
}

bool record_final_entry(const Path& updates_dir, const ApplyRequest& request, std::string_view phase,
                        std::string_view reason, Spare spare) {
    if (write_helper_state(updates_dir, request, phase, reason)) return true;
    const Path rollback = rollback_dir(updates_dir);
    remove_leftovers(rollback);
    if (spare == Spare::LeftoversAndSnapshot && snapshot_belongs_to(rollback, request.request_id)) {
        (void)platform::remove_file_or_link(rollback / "snapshot.ok");
        (void)remove_entry(rollback / "snapshot");
    }
    return write_helper_state(updates_dir, request, phase, reason);
}

int roll_back_update(const HelperArgs& args, const ApplyRequest& request, std::string_view reason,
                     const HelperClock& clock) {
    const Path& updates = args.updates_dir;
    const Path rollback = rollback_dir(updates);
    // Not written, the entry keeps the phase before, which keeps later shells out just the
    // same, or (LAUNCHED) lets one start: the tests of the files before the folder changes
    // keep the rollback from going on under it.
    (void)write_helper_state(updates, request, "ROLLING_BACK", reason);

    // A timed-out installer may still hold its own file and be writing into the folder.
    auto files = app_file_paths(args.install_dir, args.main_exe);
    files.push_back(platform::path_from_utf8(request.installer_path));
    if (!wait_until_files_free(updates, request, "ROLLING_BACK", files, rollback_wait_limit, clock)) {
        (void)record_final_entry(updates, request, "ROLLING_BACK", "ROLLBACK_FILES_BUSY", Spare::Leftovers);
        return exit_failed_after_install;
    }

    if (!snapshot_belongs_to(rollback, request.request_id)) {
        (void)record_final_entry(updates, request, "FAILED", "ROLLBACK_NO_SNAPSHOT", Spare::Leftovers);
        relaunch_app(args);
        return exit_failed_after_install;
    }

    auto progress = start_copy_progress(updates, "ROLLING_BACK", request, clock);
    const Path snapshot = rollback / "snapshot";
    switch (restore_install_folder(RestoreWork{args.install_dir, snapshot, rollback, files, progress})) {
        case Restore::Done:
            break;
        case Restore::FilesBusy:
            (void)record_final_entry(updates, request, "ROLLING_BACK", "ROLLBACK_FILES_BUSY", Spare::Leftovers);
            return exit_failed_after_install;
        case Restore::Incomplete:
            (void)record_final_entry(updates, request, "ROLLING_BACK", "ROLLBACK_INCOMPLETE", Spare::Leftovers);
            return exit_failed_after_install;
    }

    // The install folder is the snapshot again. A version query that gives nothing may have
    // found no room for its report: the moved-aside folder and the partial copies, which
    // nothing needs now, go, and it is asked once more. The snapshot stays: on a disk too
    // full for the final entry, the recovery the ROLLING_BACK entry leads to needs it.
    auto version = query_installed_version(args.install_dir, args.main_exe, updates, clock);
    if (!version) {
        remove_leftovers(rollback);
        version = query_installed_version(args.install_dir, args.main_exe, updates, clock);
    }
    const bool verified = version && *version == request.from_version;
    // Not recorded, the fresh ROLLING_BACK entry makes the relaunched version end at once; a
    // start after it went stale hands the rollback, done again from the snapshot, to a
    // recovery helper. The relaunch is still made: an entry left at LAUNCHED lets it start.
    const bool recorded = record_final_entry(updates, request, "ROLLED_BACK",
                                             verified ? reason : "ROLLBACK_VERSION_UNVERIFIED", Spare::Leftovers);
    relaunch_app(args);
    return verified && recorded ? exit_rolled_back : exit_failed_after_install;
}

int run_recover_update(const HelperArgs& args, const HelperClock& clock) {
    const auto request = read_apply_request(args.updates_dir);
    if (!request || !request_is_well_formed(*request)) {
        relaunch_app(args);
        return exit_failed_untouched;
    }
    if (!wait_until_files_free(args.updates_dir, *request, "ROLLING_BACK",
                               app_file_paths(args.install_dir, args.main_exe), recovery_wait_limit, clock)) {
        (void)record_final_entry(args.updates_dir, *request, "FAILED", "RECOVERY_FILES_BUSY", Spare::Leftovers);
        return exit_failed_after_install;
    }
    return roll_back_update(args, *request, "INTERRUPTED_RESTORED", clock);
}

}  // namespace lumacrest::updater
