#include "updater/rollback.hpp"

#include <string>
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

using Failure = std::unexpected<std::string>;

void note_file_copied(CopyProgress& progress) {
    const HelperInstant now = progress.clock->now();
    if (whole_seconds_between(progress.last_heartbeat, now) >= copy_heartbeat_seconds) {
        write_helper_state(progress.updates_dir, progress.request, progress.phase, "COPYING");
        progress.last_heartbeat = now;
    }
}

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

// Puts the prepared copy in the place of the install folder and the folder itself at
// R\failed-<seconds>, in up to five attempts a pause apart (a file held open elsewhere can
// block the move on Windows). When every attempt failed, the install folder is as it was.
bool swap_in_copy(const Path& install_dir, const Path& copy, const Path& rollback, const HelperClock& clock) {
    for (int attempt = 1; attempt <= move_attempts; ++attempt) {
        const Path aside = rollback / ("failed-" + std::to_string(unix_now()));
        if (platform::replace_folder(install_dir, copy, aside)) return true;
        if (attempt < move_attempts) clock.sleep(attempt_pause);
    }
    return false;
}

// Brings the snapshot back as the install folder, which reaches the disk before this
// returns. The fresh folder is built and flushed beside the snapshot while the install
// folder stays as it is, and only then swapped in (in one step on Linux; on Windows the
// folder is missing between two renames): a helper killed during the copy leaves a whole
// install folder, whose shell can still start and hand the rollback on to a recovery
// helper. A copy that fails leaves the install folder untouched. A folder that cannot be
// moved aside is overwritten file by file and then pruned to the snapshot's content.
platform::Result<void> restore_install_folder(const Path& install_dir, const Path& snapshot, const Path& rollback,
                                              CopyProgress& progress) {
    if (!is_folder(snapshot)) return std::unexpected(platform::Error{0, "the snapshot is gone"});
    const Path copy = rollback / restore_copy;
    (void)remove_entry(copy);
    auto copied = copy_tree(snapshot, copy, progress);
    auto flushed = copied ? platform::flush_tree(copy) : platform::Result<void>{};
    if (!copied || !flushed) {
        (void)remove_entry(copy);
        return std::unexpected(copied ? std::move(flushed.error()) : std::move(copied.error()));
    }

    if (platform::entry_kind(install_dir)) {
        if (swap_in_copy(install_dir, copy, rollback, *progress.clock)) return {};
        (void)remove_entry(copy);
        if (auto restored = restore_tree(snapshot, install_dir, progress); !restored) return restored;
        prune_to_snapshot(install_dir, snapshot);
    } else {
        (void)platform::create_directories(install_dir.parent_path());
        if (platform::rename_replace(copy, install_dir)) return {};
        // Not renamed (another file system than the updates folder's, for one): copied instead.
        (void)remove_entry(copy);
        if (auto direct = copy_tree(snapshot, install_dir, progress); !direct)
            return std::unexpected(std::move(direct.error()));
    }
    return platform::flush_tree(install_dir);
}

}  // namespace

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
                break;
            case platform::EntryKind::Folder: {
                auto inner = copy_tree(entry.path, target, progress);
                if (!inner) return inner;
                count += *inner;
                break;
            }
            case platform::EntryKind::File:
                if (auto copied = platform::copy_file_replace(entry.path, target); !copied)
                    return std::unexpected(std::move(copied.error()));
                ++count;
                note_file_copied(progress);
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
        // A link the snapshot does not have would lead the copy out of the install folder:
        // it goes, and the snapshot's own entry takes its place.
        if (auto existing = platform::entry_kind(target); existing && *existing == platform::EntryKind::Link)
            (void)platform::remove_file_or_link(target);
        if (*kind == platform::EntryKind::Folder) {
            if (auto inner = restore_tree(entry.path, target, progress); !inner) return inner;
            continue;
        }
        platform::Result<void> copied;
        for (int attempt = 1; attempt <= restore_attempts; ++attempt) {
            copied = platform::copy_file_replace(entry.path, target);
            if (copied) break;
            if (attempt < restore_attempts) progress.clock->sleep(attempt_pause);
        }
        if (!copied) return copied;
        note_file_copied(progress);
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

    (void)remove_entry(partial);
    (void)remove_entry(rollback / restore_copy);
    if (auto entries = platform::list_directory(rollback)) {
        for (const auto& entry : *entries) {
            if (entry.name.starts_with("failed-")) (void)remove_entry(entry.path);
        }
    }

    auto progress = start_copy_progress(updates_dir, "SNAPSHOT", request, clock);
    auto count = copy_tree(install_dir, partial, progress);
    if (!count) return Failure("copy: " + count.error().message);
    if (*count == 0) return Failure("no file to copy in the install folder");
    // Everything copied is on the disk before the old snapshot goes.
    if (auto flushed = platform::flush_tree(partial); !flushed) return Failure("flush: " + flushed.error().message);

    (void)platform::remove_file_or_link(marker);
    if (platform::entry_kind(snapshot)) {
        if (auto removed = remove_entry(snapshot); !removed)
            return Failure("old snapshot: " + removed.error().message);
    }
    if (auto renamed = platform::rename_replace(partial, snapshot); !renamed)
        return Failure("rename: " + renamed.error().message);
    const std::string content = request.request_id + "\n" + std::to_string(*count) + "\n";
    if (auto written = platform::write_file_durably(marker, content); !written)
        return Failure("snapshot.ok: " + written.error().message);
    if (auto flushed = platform::flush_folder(rollback); !flushed)
        return Failure("snapshot.ok: " + flushed.error().message);
    return *count;
}

int roll_back_update(const HelperArgs& args, const ApplyRequest& request, std::string_view reason,
                     const HelperClock& clock) {
    const Path& updates = args.updates_dir;
    const Path rollback = rollback_dir(updates);
    write_helper_state(updates, request, "ROLLING_BACK", reason);

    // A timed-out installer may still hold its own file and be writing into the folder.
    auto files = app_file_paths(args.install_dir, args.main_exe);
    files.push_back(platform::path_from_utf8(request.installer_path));
    if (!wait_until_files_free(updates, request, "ROLLING_BACK", files, rollback_wait_limit, clock)) {
        write_helper_state(updates, request, "ROLLING_BACK", "ROLLBACK_FILES_BUSY");
        return exit_failed_after_install;
    }

    if (!snapshot_belongs_to(rollback, request.request_id)) {
        write_helper_state(updates, request, "FAILED", "ROLLBACK_NO_SNAPSHOT");
        relaunch_app(args);
        return exit_failed_after_install;
    }

    auto progress = start_copy_progress(updates, "ROLLING_BACK", request, clock);
    if (!restore_install_folder(args.install_dir, rollback / "snapshot", rollback, progress)) {
        write_helper_state(updates, request, "ROLLING_BACK", "ROLLBACK_INCOMPLETE");
        return exit_failed_after_install;
    }

    const auto version = query_installed_version(args.install_dir, args.main_exe, updates, clock);
    if (version && *version == request.from_version) {
        write_helper_state(updates, request, "ROLLED_BACK", reason);
        relaunch_app(args);
        return exit_rolled_back;
    }
    write_helper_state(updates, request, "ROLLED_BACK", "ROLLBACK_VERSION_UNVERIFIED");
    relaunch_app(args);
    return exit_failed_after_install;
}

int run_recover_update(const HelperArgs& args, const HelperClock& clock) {
    const auto request = read_apply_request(args.updates_dir);
    if (!request || !request_is_well_formed(*request)) {
        relaunch_app(args);
        return exit_failed_untouched;
    }
    if (!wait_until_files_free(args.updates_dir, *request, "ROLLING_BACK",
                               app_file_paths(args.install_dir, args.main_exe), recovery_wait_limit, clock)) {
        write_helper_state(args.updates_dir, *request, "FAILED", "RECOVERY_FILES_BUSY");
        return exit_failed_after_install;
    }
    return roll_back_update(args, *request, "INTERRUPTED_RESTORED", clock);
}

}  // namespace lumacrest::updater
