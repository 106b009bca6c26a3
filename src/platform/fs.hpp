#pragma once
// Files and folders. Paths are std::filesystem::path; texts that cross into JSON or
// command lines are UTF-8 (see path_from_utf8 and display_text).
// Call create_directories and is_regular_file qualified (platform::...): with a Path
// argument, argument-dependent lookup also finds std::filesystem's functions of those names.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace lumacrest::platform {

using Path = std::filesystem::path;

// A path from UTF-8 text (on POSIX the bytes as they are).
Path path_from_utf8(std::string_view text);
// The path as Unicode text; anything not representable becomes U+FFFD.
std::string display_text(const Path& path);
// The path's own text when it is valid Unicode, nothing otherwise.
std::optional<std::string> unicode_text(const Path& path);

// The whole file as bytes.
Result<std::string> read_file(const Path& path);
// Reads the file from start to end through `buffer`, handing each filled part to `consume`,
// and returns the number of bytes read; memory stays at the buffer's size whatever the
// file's. Other processes may read, write and delete the file meanwhile.
Result<std::uint64_t> read_file_chunks(const Path& path, std::span<char> buffer,
                                       const std::function<void(std::string_view)>& consume);
// Creates or truncates `path` and writes `bytes`; folders are not created.
Result<void> write_file(const Path& path, std::string_view bytes);
// As write_file, then flushes the file's data to the disk before returning.
Result<void> write_file_durably(const Path& path, std::string_view bytes);
// Writes `bytes` durably to `temporary` (created or truncated, in the folder of `target`)
// and renames it over `target` as rename_replace does: readers see the old file or the
// new one, never a part. Windows renames through the handle that wrote the file. On
// failure `temporary` is left behind.
Result<void> write_file_replacing(const Path& temporary, const Path& target, std::string_view bytes);
// Renames `from` over `to`, replacing a file there atomically; a folder only takes a name
// not in use. The parent folder of `to` is flushed, so the rename survives a power cut;
// a failed flush is not reported, as the rename has happened.
// Windows: a file is renamed with POSIX semantics where the system offers them, so a
// target other programs hold open (with delete sharing) is replaced all the same; other
// programs holding either file are waited out for some seconds, and for a folder, which
// any file held open inside keeps from moving, for about a minute.
Result<void> rename_replace(const Path& from, const Path& to);
// Puts the folder `replacement` in the place of `folder` and moves `folder` to `aside`
// (all three on one file system; `aside` must not exist).
// POSIX (Linux): `replacement` takes the name `aside`, then trades places with `folder` in
// one step (RENAME_EXCHANGE), so `folder` names a whole tree at every instant. Windows,
// and a file system without the exchange: two renames right after each other, between
// which `folder` is missing. Windows first moves `replacement` to `aside` and back, so
// `folder` is not touched before `replacement` can be moved. The first move of each folder
// waits out for about a minute the programs holding files inside; the moves of a folder
// just moved (back, into place, or back after a failure) for some seconds, so that
// `folder` is never missing for long. A call can still take about two minutes and a half:
// a caller with a journal to keep fresh runs it beside heartbeats. Both parent folders are
// flushed afterwards; a failed flush is not reported, as the renames have happened.
// On failure `folder` is as it was and `replacement` is back under its name, unless
// putting things back failed as well: then the folder moved last is left at `aside`.
Result<void> replace_folder(const Path& folder, const Path& replacement, const Path& aside);
// Appends `bytes` to `path`, creating the file but not its folder; other processes may
// read, write and delete the file meanwhile.
Result<void> append_file_shared(const Path& path, std::string_view bytes);
// Creates the folder and its missing ancestors; an existing folder is success.
Result<void> create_directories(const Path& path);
// Copies a regular file's bytes over `to`, replacing an existing file. Anything else at
// `from` (a FIFO, a device) is an error before it is opened for reading, and anything but
// a regular file at `to` an error without waiting (a FIFO without a reader). POSIX: the
// target gets the source's permission bits; a read-only target is made writable for the
// copy where its owner may. Windows also copies the attributes, and takes read-only,
// hidden and system off an existing target first.
Result<void> copy_file_replace(const Path& from, const Path& to);
// Deletes a folder and everything below it without ever following a link: a link is
// removed itself, never its target. A path that is not a folder (a plain file, a link)
// is an error and stays. Stops at the first entry it cannot remove; what was removed
// before stays removed. Windows deletes with POSIX semantics where the system offers them
// (a name goes at once, though another program holds the file) and waits out briefly
// what other programs hold.
Result<void> remove_tree(const Path& path);

// What a path names, links not followed. A link is a symbolic link or, on Windows, any
// reparse point of the name-surrogate kind (symbolic links and junctions). Other is
// neither a folder, a link nor a regular file: a FIFO, a socket or a device, which only
// POSIX file systems hold; opening one can block or act, so nothing copies it.
enum class EntryKind { Folder, Link, File, Other };
// The error when the path's own metadata cannot be read (it does not exist, for one).
Result<EntryKind> entry_kind(const Path& path);

// Flushes the folder tree to the disk: every file and folder below `path`, links not
// followed, and `path` itself, so that what was written there survives a power cut.
// POSIX: one syncfs for each file system the tree spans. Windows: each file, a read-only
// one too; a file that cannot be flushed is an error, after some seconds of waiting when
// another program holds it without write sharing.
Result<void> flush_tree(const Path& path);

// Flushes the folder's own entries (names created, renamed or removed in it) to the disk.
Result<void> flush_folder(const Path& folder);
// Deletes a file, or a link itself and never its target. A folder is an error and stays.
Result<void> remove_file_or_link(const Path& path);

struct DirEntry {
    Path path;
    std::string name;  // display_text of the entry's file name
};
Result<std::vector<DirEntry>> list_directory(const Path& path);

// The final path of an existing file or folder, links resolved, absolute.
Result<Path> canonical_path(const Path& path);
// True when the path exists and, following links, is a regular file.
bool is_regular_file(const Path& path);
// True when the path exists and cannot be opened for writing exclusively: a running
// executable, or a file that another process keeps open. A missing file is never in use.
// POSIX: in use when opening for writing fails (ETXTBSY, no permission) or a write lease
// is refused because another descriptor is open; a lease refused for another reason (the
// file system has none, or we do not own the file) counts as not in use.
// Windows: only a sharing violation means in use. An open refused for want of access (a
// read-only file, a folder this user may not write) is settled by an exclusive open for
// reading and by whether a running program was started from the file.
bool file_in_use(const Path& path);

// The system's folder for temporary files.
Path temp_directory();
// The full path of the running executable.
Result<Path> current_executable_path();
std::uint32_t current_process_id();

}  // namespace lumacrest::platform
