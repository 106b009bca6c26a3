#include "platform/fs.hpp"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/win32/fault_site.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/long_path.hpp"
#include "platform/win32/open.hpp"
#include "platform/win32/retry.hpp"
#include "platform/win32/text.hpp"

namespace lumacrest::platform {
namespace {

using win32::Handle;
using win32::long_form;
using win32::open_path;
using win32::share_all;

// Information classes of Windows 10 that the SDK headers here leave out.
constexpr auto file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

std::unexpected<Error> fail(std::string_view what, const Path& path, DWORD code = GetLastError()) {
    Error error = error_from_code(static_cast<int>(code));
    error.message = std::string(what) + " '" + display_text(path) + "': " + error.message;
    return std::unexpected(std::move(error));
}

// What a system without the POSIX-semantics calls answers them with: Windows before 10
// version 1709 (1809 for deleting read-only files that way), or a file system such as FAT.
bool posix_semantics_missing(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

bool is_link(DWORD attributes, DWORD reparse_tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(reparse_tag);
}

Path parent_folder(const Path& path) {
    const Path parent = path.parent_path();
    return parent.empty() ? Path(L".") : parent;
}

Result<void> write_all(HANDLE file, std::string_view bytes, const Path& path) {
    while (!bytes.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return fail("cannot write", path);
        bytes.remove_prefix(written);
    }
    return {};
}

Result<void> write_file_with(const Path& path, std::string_view bytes, bool durably) {
    Handle file = open_path(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (!file.valid()) return fail("cannot open", path);
    if (auto written = write_all(file.get(), bytes, path); !written) return written;
    if (durably && !FlushFileBuffers(file.get())) return fail("cannot flush", path);
    return {};
}

// Only the attributes a caller may set; none at all is written as FILE_ATTRIBUTE_NORMAL.
bool set_attributes(HANDLE entry, DWORD attributes) {
    FILE_BASIC_INFO info{};  // times of zero are left as they are
    info.FileAttributes = attributes & ~DWORD{FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT};
    if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(entry, FileBasicInfo, &info, sizeof info) != 0;
}

// Sets the attributes of the entry itself, never of a link's target.
bool set_attributes(const Path& path, DWORD attributes) {
    Handle entry = open_path(path, FILE_WRITE_ATTRIBUTES, share_all, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    return entry.valid() && set_attributes(entry.get(), attributes);
}

// Calls `visit`(entry path, what FindFirstFileExW found) for each entry of the folder but
// "." and ".."; the first error `visit` returns ends the walk.
template <class Visit>
Result<void> for_each_entry(const Path& folder, Visit visit) {
    std::wstring pattern = long_form(folder);
    if (!pattern.ends_with(L'\\')) pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return {};  // a drive root without entries
        return fail("cannot read folder", folder, error);
    }
    Result<void> visited;
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        visited = visit(folder / found.cFileName, found);
        if (!visited) break;
    } while (FindNextFileW(search, &found));
    const DWORD error = visited ? GetLastError() : ERROR_NO_MORE_FILES;
    FindClose(search);
    if (!visited) return visited;
    if (error != ERROR_NO_MORE_FILES) return fail("cannot read folder", folder, error);
    return {};
}

// One attempt at deleting an entry that is not a folder to descend into: a file, a link of
// either kind (a folder link goes itself, its target stays), or an empty folder.
DWORD delete_once(const Path& path, DWORD attributes) {
    Handle entry = open_path(path, DELETE, share_all, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (!entry.valid()) return GetLastError();
    FILE_DISPOSITION_INFO_EX posix{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                   FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
    if (!win32::failed_by_rule("FileDispositionInfoEx", path) &&
        SetFileInformationByHandle(entry.get(), file_disposition_info_ex, &posix, sizeof posix))
        return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    if (!posix_semantics_missing(error)) return error;
    // The classic deletion refuses a read-only entry.
    if (attributes & FILE_ATTRIBUTE_READONLY) (void)set_attributes(path, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    FILE_DISPOSITION_INFO classic{TRUE};
    if (!win32::failed_by_rule("FileDispositionInfo", path) &&
        SetFileInformationByHandle(entry.get(), FileDispositionInfo, &classic, sizeof classic))
        return ERROR_SUCCESS;
    return GetLastError();
}

// Deletes with POSIX semantics where the system offers them: the name goes at once, even
// while other programs hold the entry open, so the folder around it can go next. Elsewhere
// the classic deletion keeps the name until the last handle is closed, and the folder then
// answers ERROR_DIR_NOT_EMPTY. That, and a holder that shares no deletion, are waited out
// briefly.
Result<void> delete_entry(const Path& path, DWORD attributes) {
    const auto passing = [](DWORD error) { return win32::held_elsewhere(error) || error == ERROR_DIR_NOT_EMPTY; };
    const DWORD error = win32::retry_while(passing, win32::delete_patience, [&] { return delete_once(path, attributes); });
    if (error != ERROR_SUCCESS) return fail("cannot remove", path, error);
    return {};
}

Result<void> remove_folder_and_contents(const Path& folder, DWORD attributes) {
    auto emptied = for_each_entry(folder, [](const Path& child, const WIN32_FIND_DATAW& found) {
        const DWORD child_attributes = found.dwFileAttributes;
        if ((child_attributes & FILE_ATTRIBUTE_DIRECTORY) && !is_link(child_attributes, found.dwReserved0))
            return remove_folder_and_contents(child, child_attributes);
        return delete_entry(child, child_attributes);
    });
    if (!emptied) return emptied;
    return delete_entry(folder, attributes);
}

DWORD move_entry(const Path& from, const Path& to, DWORD flags) {
    if (win32::failed_by_rule("MoveFileExW", from)) return GetLastError();
    return MoveFileExW(long_form(from).c_str(), long_form(to).c_str(), flags) ? ERROR_SUCCESS : GetLastError();
}

// Renames a folder, waiting out for `patience` (about a minute unless told) the programs
// that hold files inside it. A name already in use fails at once: Windows puts no folder
// over another.
Result<void> move_folder(const Path& from, const Path& to,
                         std::chrono::milliseconds patience = win32::folder_patience) {
    const DWORD error = win32::retry_while(win32::held_elsewhere, patience, [&] { return move_entry(from, to, 0); });
    if (error != ERROR_SUCCESS) return fail("cannot rename folder to", to, error);
    return {};
}

// FileRenameInfoEx, replacing with POSIX semantics: the target goes even while other
// programs hold it open (with delete sharing, as scanners and the journal's readers do);
// they go on reading the file they opened.
DWORD rename_posix(HANDLE file, const Path& from, const std::wstring& to) {
    if (win32::failed_by_rule("FileRenameInfoEx", from)) return GetLastError();
    const std::size_t name_bytes = to.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::copy(to.begin(), to.end(), info->FileName);
    info->FileName[to.size()] = L'\0';
    if (SetFileInformationByHandle(file, file_rename_info_ex, info, static_cast<DWORD>(buffer.size())))
        return ERROR_SUCCESS;
    return GetLastError();
}

// Puts the file `from` in the place of `to`, through `file`, a handle to `from` with
// delete access (opened here when it is not open yet). Where POSIX semantics are missing,
// MoveFileExW, which Windows refuses while anyone has `to` open. Either way other programs
// holding the files are waited out for some seconds. The parent folder is flushed after,
// so the new name survives a power cut; its flush is not reported.
Result<void> replace_file(Handle& file, const Path& from, const Path& to) {
    const std::wstring target = long_form(to);
    // The refusal a folder in the way gives looks like a holder's; it is not waited out.
    const DWORD in_the_way = GetFileAttributesW(target.c_str());
    if (in_the_way != INVALID_FILE_ATTRIBUTES && (in_the_way & FILE_ATTRIBUTE_DIRECTORY))
        return fail("cannot rename over the folder", to, ERROR_ACCESS_DENIED);
    DWORD error = win32::retry_while(win32::held_elsewhere, win32::file_patience, [&]() -> DWORD {
        if (!file.valid()) {
            file = open_path(from, DELETE | SYNCHRONIZE, share_all, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
            if (!file.valid()) return GetLastError();
        }
        return rename_posix(file.get(), from, target);
    });
    if (posix_semantics_missing(error)) {
        file.reset();  // MoveFileExW opens `from` for deletion itself
        error = win32::retry_while(win32::held_elsewhere, win32::file_patience, [&] {
            return move_entry(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        });
    }
    if (error != ERROR_SUCCESS) return fail("cannot rename to", to, error);
    (void)flush_folder(parent_folder(to));
    return {};
}

// Windows cannot flush a file it may not write: a read-only file is opened with the
// attribute cleared for the moment of the open, and the open handle puts it back.
DWORD open_for_flush(const Path& path, DWORD attributes, Handle& file) {
    file = open_path(path, GENERIC_WRITE, share_all, OPEN_EXISTING, 0);
    if (file.valid()) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED || !(attributes & FILE_ATTRIBUTE_READONLY)) return error;
    if (!set_attributes(path, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) return error;
    file = open_path(path, GENERIC_WRITE, share_all, OPEN_EXISTING, 0);
    const DWORD reopened = file.valid() ? ERROR_SUCCESS : GetLastError();
    const bool restored = file.valid() ? set_attributes(file.get(), attributes) : set_attributes(path, attributes);
    if (!restored) return GetLastError();
    return reopened;
}

// A file that cannot be flushed fails the flush: the caller vouches for the tree with it.
// A holder that shares no writing is waited out for some seconds.
Result<void> flush_file(const Path& path, DWORD attributes) {
    Handle file;
    const DWORD error = win32::retry_while(win32::sharing_refusal, win32::file_patience,
                                           [&] { return open_for_flush(path, attributes, file); });
    if (error != ERROR_SUCCESS) return fail("cannot open for flushing", path, error);
    if (!FlushFileBuffers(file.get())) return fail("cannot flush", path);
    return {};
}

Result<void> flush_entry(const Path& path, DWORD attributes, DWORD reparse_tag) {
    if (is_link(attributes, reparse_tag)) return {};
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return flush_file(path, attributes);
    auto inner = for_each_entry(path, [](const Path& child, const WIN32_FIND_DATAW& found) {
        return flush_entry(child, found.dwFileAttributes, found.dwReserved0);
    });
    if (!inner) return inner;
    (void)flush_folder(path);
    return {};
}

// A buffer too small gives the length needed, or (wine) ERROR_MORE_DATA alone.
std::wstring final_path_of(HANDLE file) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            if (GetLastError() != ERROR_MORE_DATA || buffer.size() > 32768) return {};
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length + 1);
    }
}

Result<FILE_ATTRIBUTE_TAG_INFO> entry_attributes(const Path& path) {
    Handle entry = open_path(path, FILE_READ_ATTRIBUTES, share_all, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (!entry.valid()) return fail("cannot examine", path);
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &info, sizeof info))
        return fail("cannot examine", path);
    return info;
}

}  // namespace

Path path_from_utf8(std::string_view text) { return Path(win32::widen(text)); }

std::string display_text(const Path& path) { return win32::narrow(path.native()); }

std::optional<std::string> unicode_text(const Path& path) { return win32::narrow_strict(path.native()); }

Result<std::string> read_file(const Path& path) {
    Handle file = open_path(path, GENERIC_READ, share_all, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (!file.valid()) return fail("cannot open", path);
    std::string bytes;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return fail("cannot read", path);
        if (got == 0) return bytes;
        bytes.append(buffer, got);
    }
}

Result<std::uint64_t> read_file_chunks(const Path& path, std::span<char> buffer,
                                       const std::function<void(std::string_view)>& consume) {
    if (buffer.empty()) return fail("cannot read with an empty buffer", path, ERROR_INVALID_PARAMETER);
    Handle file = open_path(path, GENERIC_READ, share_all, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (!file.valid()) return fail("cannot open", path);
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    std::uint64_t total = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer.data(), wanted, &got, nullptr)) return fail("cannot read", path);
        if (got == 0) return total;
        total += got;
        consume(std::string_view(buffer.data(), got));
    }
}

Result<void> write_file(const Path& path, std::string_view bytes) { return write_file_with(path, bytes, false); }

Result<void> write_file_durably(const Path& path, std::string_view bytes) { return write_file_with(path, bytes, true); }

// The handle that wrote the file renames it, so no other program can slip in between.
Result<void> write_file_replacing(const Path& temporary, const Path& target, std::string_view bytes) {
    Handle file = open_path(temporary, GENERIC_WRITE | DELETE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (!file.valid()) return fail("cannot open", temporary);
    if (auto written = write_all(file.get(), bytes, temporary); !written) return written;
    if (!FlushFileBuffers(file.get())) return fail("cannot flush", temporary);
    return replace_file(file, temporary, target);
}

Result<void> rename_replace(const Path& from, const Path& to) {
    const DWORD attributes = GetFileAttributesW(long_form(from).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail("cannot rename", from);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (auto moved = move_folder(from, to); !moved) return moved;
        (void)flush_folder(parent_folder(to));
        return {};
    }
    Handle file;
    return replace_file(file, from, to);
}

// Windows cannot exchange two folders in one step, and refuses to rename one while any
// file inside is held open, which scanners do to files just copied. So the replacement is
// moved to `aside` and back first, which waits until it can be moved at all, before
// `folder` is touched; `folder` is then missing only between the next two renames.
Result<void> replace_folder(const Path& folder, const Path& replacement, const Path& aside) {
    constexpr auto moved = win32::moved_folder_patience;
    if (auto tried = move_folder(replacement, aside); !tried) return tried;
    if (auto back = move_folder(aside, replacement, moved); !back) return back;
    if (auto set_aside = move_folder(folder, aside); !set_aside) return set_aside;
    if (auto replaced = move_folder(replacement, folder, moved); !replaced) {
        (void)move_folder(aside, folder, moved);
        return replaced;
    }
    (void)flush_folder(parent_folder(aside));
    (void)flush_folder(parent_folder(folder));
    return {};
}

Result<void> append_file_shared(const Path& path, std::string_view bytes) {
    Handle file = open_path(path, FILE_APPEND_DATA, share_all, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (!file.valid()) return fail("cannot open", path);
    return write_all(file.get(), bytes, path);
}

Result<void> create_directories(const Path& path) {
    if (CreateDirectoryW(long_form(path).c_str(), nullptr)) return {};
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
        const DWORD attributes = GetFileAttributesW(long_form(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
        return fail("cannot create folder", path, error);
    }
    const Path parent = path.parent_path();
    if (error != ERROR_PATH_NOT_FOUND || parent.empty() || parent == path) return fail("cannot create folder", path, error);
    if (auto made = platform::create_directories(parent); !made) return made;
    if (CreateDirectoryW(long_form(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return {};
    return fail("cannot create folder", path);
}

// CopyFileW refuses to overwrite a read-only or hidden file, so those attributes, and
// system, are taken off an existing target first (off the entry itself: a link keeps its
// target's, and the copy then fails rather than write through it). The copy takes the
// source's attributes.
Result<void> copy_file_replace(const Path& from, const Path& to) {
    constexpr DWORD refusing = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const std::wstring target = long_form(to);
    const DWORD existing = GetFileAttributesW(target.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & refusing) &&
        !(existing & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        if (!set_attributes(to, existing & ~refusing)) return fail("cannot clear the attributes of", to);
    }
    if (win32::failed_by_rule("CopyFileW", to) || !CopyFileW(long_form(from).c_str(), target.c_str(), FALSE))
        return fail("cannot copy to", to);
    return {};
}

Result<void> remove_file_or_link(const Path& path) {
    const DWORD attributes = GetFileAttributesW(long_form(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail("cannot remove", path);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return fail("cannot remove a folder as a file", path, ERROR_ACCESS_DENIED);
    return delete_entry(path, attributes);
}

// Where the file system will not open or flush a folder, its entries are left to the
// system's own write-back, which NTFS journals.
Result<void> flush_folder(const Path& folder) {
    Handle handle = open_path(folder, GENERIC_WRITE, share_all, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (!handle.valid()) {
        const DWORD error = GetLastError();
        if (GetFileAttributesW(long_form(folder).c_str()) == INVALID_FILE_ATTRIBUTES)
            return fail("cannot open folder", folder, error);
        return {};
    }
    (void)FlushFileBuffers(handle.get());
    return {};
}

Result<void> remove_tree(const Path& path) {
    auto info = entry_attributes(path);
    if (!info) return std::unexpected(std::move(info.error()));
    if (!(info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) || is_link(info->FileAttributes, info->ReparseTag))
        return fail("cannot remove as a folder tree", path, ERROR_DIRECTORY);
    return remove_folder_and_contents(path, info->FileAttributes);
}

Result<std::vector<DirEntry>> list_directory(const Path& path) {
    std::vector<DirEntry> entries;
    auto listed = for_each_entry(path, [&](const Path& entry, const WIN32_FIND_DATAW& found) -> Result<void> {
        entries.push_back(DirEntry{entry, win32::narrow(found.cFileName)});
        return {};
    });
    if (!listed) return std::unexpected(std::move(listed.error()));
    return entries;
}

Result<Path> canonical_path(const Path& path) {
    Handle file = open_path(path, 0, share_all, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (!file.valid()) return fail("cannot resolve", path);
    std::wstring final_path = final_path_of(file.get());
    if (final_path.empty()) return fail("cannot resolve", path);
    return Path(win32::plain_form(std::move(final_path)));
}

Result<EntryKind> entry_kind(const Path& path) {
    auto info = entry_attributes(path);
    if (!info) return std::unexpected(std::move(info.error()));
    if (is_link(info->FileAttributes, info->ReparseTag)) return EntryKind::Link;
    if (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
    return EntryKind::File;
}

// Windows has no flush of a whole volume without administrator rights: each file is
// opened for writing and flushed.
Result<void> flush_tree(const Path& path) {
    auto info = entry_attributes(path);
    if (!info) return std::unexpected(std::move(info.error()));
    return flush_entry(path, info->FileAttributes, info->ReparseTag);
}

bool is_regular_file(const Path& path) {
    Handle file = open_path(path, 0, share_all, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (!file.valid()) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info)) return false;
    return !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && GetFileType(file.get()) == FILE_TYPE_DISK;
}

Path temp_directory() {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length > buffer.size()) {
        buffer.resize(length);
        length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    }
    buffer.resize(length <= buffer.size() ? length : 0);
    // "C:\Temp\" -> "C:\Temp"; a drive root keeps its separator.
    if (buffer.size() > 3 && buffer.back() == L'\\') buffer.pop_back();
    return Path(buffer);
}

Result<Path> current_executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::unexpected(last_error());
        if (length < buffer.size()) {
            buffer.resize(length);
            return Path(buffer);
        }
        if (buffer.size() >= 32768) return std::unexpected(error_from_code(ERROR_INSUFFICIENT_BUFFER));
        buffer.resize(buffer.size() * 2);
    }
}

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

}  // namespace lumacrest::platform
