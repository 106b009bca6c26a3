#include "platform/fs.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"

namespace lumacrest::platform {
namespace {

using win32::Handle;

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::unexpected<Error> failure() { return std::unexpected(last_error()); }
std::unexpected<Error> failure(DWORD code) { return std::unexpected(error_from_code(static_cast<int>(code))); }

Result<void> write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return failure();
        bytes.remove_prefix(written);
    }
    return {};
}

Result<void> write_file_with(const Path& path, std::string_view bytes, bool durably) {
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return failure();
    if (auto written = write_all(file.get(), bytes); !written) return written;
    if (durably && !FlushFileBuffers(file.get())) return failure();
    return {};
}

// Clears the read-only attribute of the entry itself, never of a link's target.
bool clear_read_only(const Path& path, DWORD attributes) {
    Handle entry(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!entry.valid()) return false;
    FILE_BASIC_INFO info{};
    info.FileAttributes = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(entry.get(), FileBasicInfo, &info, sizeof info) != 0;
}

// Deletes one entry that is not a folder to descend into: a file, or a link of either
// kind (a folder link is removed with RemoveDirectoryW, which leaves its target alone).
Result<void> remove_entry(const Path& path, DWORD attributes) {
    bool folder_link = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    auto remove = [&] { return folder_link ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()); };
    if (remove()) return {};
    DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) && clear_read_only(path, attributes) &&
        remove())
        return {};
    return failure(error);
}

Result<void> remove_folder_contents_and_itself(const Path& folder, DWORD attributes) {
    WIN32_FIND_DATAW found;
    HANDLE raw = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                  FIND_FIRST_EX_LARGE_FETCH);
    if (raw == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return failure();
    } else {
        do {
            std::wstring_view name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            Path child = folder / found.cFileName;
            DWORD child_attributes = found.dwFileAttributes;
            bool descend = (child_attributes & FILE_ATTRIBUTE_DIRECTORY) && !(child_attributes & FILE_ATTRIBUTE_REPARSE_POINT);
            auto removed = descend ? remove_folder_contents_and_itself(child, child_attributes)
                                   : remove_entry(child, child_attributes);
            if (!removed) {
                FindClose(raw);
                return removed;
            }
        } while (FindNextFileW(raw, &found));
        DWORD error = GetLastError();
        FindClose(raw);
        if (error != ERROR_NO_MORE_FILES) return failure(error);
    }
    return remove_entry(folder, attributes);
}

std::wstring final_path_of(HANDLE file) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length + 1);
    }
}

// Drops the \\?\ prefix when the short form means the same path, so canonical paths
// compare equal to paths the user typed. Long paths keep it: without it they would not open.
std::wstring without_verbatim_prefix(std::wstring path) {
    constexpr std::wstring_view unc = L"\\\\?\\UNC\\";
    constexpr std::wstring_view verbatim = L"\\\\?\\";
    std::wstring shorter;
    if (path.starts_with(unc)) {
        shorter = L"\\\\" + path.substr(unc.size());
    } else if (path.starts_with(verbatim) && path.size() >= verbatim.size() + 3 && path[verbatim.size() + 1] == L':' &&
               path[verbatim.size() + 2] == L'\\') {
        shorter = path.substr(verbatim.size());
    } else {
        return path;
    }
    // Names ending in a dot or a blank are only reachable verbatim.
    bool odd_name = false;
    for (std::size_t i = 0; i < shorter.size(); ++i) {
        bool end_of_name = i + 1 == shorter.size() || shorter[i + 1] == L'\\';
        if (end_of_name && (shorter[i] == L'.' || shorter[i] == L' ')) odd_name = true;
    }
    if (shorter.size() >= MAX_PATH || odd_name) return path;
    return shorter;
}

}  // namespace

Path path_from_utf8(std::string_view text) { return Path(win32::widen(text)); }

std::string display_text(const Path& path) { return win32::narrow(path.native()); }

std::optional<std::string> unicode_text(const Path& path) { return win32::narrow_strict(path.native()); }

Result<std::string> read_file(const Path& path) {
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return failure();
    std::string bytes;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return failure();
        if (got == 0) return bytes;
        bytes.append(buffer, got);
    }
}

Result<std::uint64_t> read_file_chunks(const Path& path, std::span<char> buffer,
                                       const std::function<void(std::string_view)>& consume) {
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return failure();
    if (buffer.empty()) return failure(ERROR_INVALID_PARAMETER);
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    std::uint64_t total = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer.data(), wanted, &got, nullptr)) return failure();
        if (got == 0) return total;
        total += got;
        consume(std::string_view(buffer.data(), got));
    }
}

Result<void> write_file(const Path& path, std::string_view bytes) { return write_file_with(path, bytes, false); }

Result<void> write_file_durably(const Path& path, std::string_view bytes) { return write_file_with(path, bytes, true); }

Result<void> rename_replace(const Path& from, const Path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return failure();
    return {};
}

// Windows cannot exchange two folders in one step: two renames, the second one written
// through, with nothing else between them.
Result<void> replace_folder(const Path& folder, const Path& replacement, const Path& aside) {
    if (!MoveFileExW(folder.c_str(), aside.c_str(), 0)) return failure();
    if (!MoveFileExW(replacement.c_str(), folder.c_str(), MOVEFILE_WRITE_THROUGH)) {
        auto failed = failure();
        (void)MoveFileExW(aside.c_str(), folder.c_str(), MOVEFILE_WRITE_THROUGH);
        return failed;
    }
    for (const Path& renamed : {aside, folder}) {
        const Path parent = renamed.parent_path();
        (void)flush_folder(parent.empty() ? Path(L".") : parent);
    }
    return {};
}

Result<void> append_file_shared(const Path& path, std::string_view bytes) {
    Handle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, share_all, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return failure();
    return write_all(file.get(), bytes);
}

Result<void> create_directories(const Path& path) {
    if (CreateDirectoryW(path.c_str(), nullptr)) return {};
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
        return failure(error);
    }
    Path parent = path.parent_path();
    if (error != ERROR_PATH_NOT_FOUND || parent.empty() || parent == path) return failure(error);
    if (auto made = platform::create_directories(parent); !made) return made;
    if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return {};
    return failure();
}

Result<void> copy_file_replace(const Path& from, const Path& to) {
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) return failure();
    return {};
}

Result<void> remove_file_or_link(const Path& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failure();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return failure(ERROR_ACCESS_DENIED);
    return remove_entry(path, attributes);
}

// NTFS journals its folder entries, and the renames here are write-through; flushing the
// folder itself is done where the file system allows it and otherwise left out.
Result<void> flush_folder(const Path& folder) {
    Handle handle(CreateFileW(folder.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) {
        if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return failure();
        return {};
    }
    (void)FlushFileBuffers(handle.get());
    return {};
}

Result<void> remove_tree(const Path& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failure();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return failure(ERROR_DIRECTORY);
    return remove_folder_contents_and_itself(path, attributes);
}

Result<std::vector<DirEntry>> list_directory(const Path& path) {
    std::vector<DirEntry> entries;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW((path / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return entries;
        return failure();
    }
    do {
        std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        entries.push_back(DirEntry{path / found.cFileName, win32::narrow(name)});
    } while (FindNextFileW(search, &found));
    DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) return failure(error);
    return entries;
}

Result<Path> canonical_path(const Path& path) {
    Handle file(CreateFileW(path.c_str(), 0, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return failure();
    std::wstring final_path = final_path_of(file.get());
    if (final_path.empty()) return failure();
    return Path(without_verbatim_prefix(std::move(final_path)));
}

namespace {

bool is_link_attributes(DWORD attributes, DWORD reparse_tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(reparse_tag);
}

}  // namespace

Result<EntryKind> entry_kind(const Path& path) {
    Handle entry(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!entry.valid()) return failure();
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &info, sizeof info)) return failure();
    if (is_link_attributes(info.FileAttributes, info.ReparseTag)) return EntryKind::Link;
    if (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
    return EntryKind::File;
}

// Windows has no flush of a whole volume without administrator rights: each file is
// opened for writing and flushed. A file that cannot be opened so (read-only, or held by
// another program without write sharing) and a folder the file system will not flush are
// left to the system's own write-back; a flush that fails is an error.
Result<void> flush_tree(const Path& path) {
    auto kind = entry_kind(path);
    if (!kind) return std::unexpected(kind.error());
    if (*kind == EntryKind::Link) return {};
    const bool folder = *kind == EntryKind::Folder;
    if (folder) {
        auto entries = list_directory(path);
        if (!entries) return std::unexpected(entries.error());
        for (const auto& entry : *entries) {
            if (auto flushed = flush_tree(entry.path); !flushed) return flushed;
        }
    }
    Handle handle(CreateFileW(path.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) return {};
    if (!FlushFileBuffers(handle.get()) && !folder) return failure();
    return {};
}

bool is_regular_file(const Path& path) {
    Handle file(CreateFileW(path.c_str(), 0, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info)) return false;
    return !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && GetFileType(file.get()) == FILE_TYPE_DISK;
}

bool file_in_use(const Path& path) {
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid()) return false;
    // Gone between the two calls: a missing file is never in use.
    DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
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
        if (length == 0) return failure();
        if (length < buffer.size()) {
            buffer.resize(length);
            return Path(buffer);
        }
        if (buffer.size() >= 32768) return failure(ERROR_INSUFFICIENT_BUFFER);
        buffer.resize(buffer.size() * 2);
    }
}

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

}  // namespace lumacrest::platform
