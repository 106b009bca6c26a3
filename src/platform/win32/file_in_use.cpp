#include "platform/fs.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <optional>
#include <string>

#include "platform/win32/handle.hpp"
#include "platform/win32/long_path.hpp"
#include "platform/win32/open.hpp"
#include "platform/win32/retry.hpp"

namespace lumacrest::platform {
namespace {

using win32::Handle;
using win32::open_path;

struct FileIdentity {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const Path& path) {
    Handle file = open_path(path, 0, win32::share_all, OPEN_EXISTING, 0);
    BY_HANDLE_FILE_INFORMATION info;
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::optional<std::wstring> image_path_of(DWORD process_id) {
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process.valid()) return std::nullopt;
    std::wstring buffer(32768, L'\0');
    DWORD length = static_cast<DWORD>(buffer.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &length)) return std::nullopt;
    buffer.resize(length);
    return buffer;
}

// True when a running process was started from this very file, by file identity: another
// path to the same file (a hard link, the 8.3 short name) counts, and another file of the
// same name does not. Every process whose image can be queried is compared, whatever its
// image's name.
bool is_running_program(const Path& path) {
    const auto file = identity_of(path);
    if (!file) return false;
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        const auto image = image_path_of(entry.th32ProcessID);
        if (image && identity_of(Path(*image)) == file) return true;
    }
    return false;
}

}  // namespace

// In use means held by another process: a running program, or a handle opened without the
// sharing an exclusive open needs. Only a sharing violation says that. An open for writing
// refused for want of access (a read-only file, an install folder this user may not write,
// a deletion pending) says nothing about other processes; it is settled by the same
// exclusive open for reading, and, as a running program's image holds its file without
// any sharing to refuse a reader, by the list of running programs.
bool file_in_use(const Path& path) {
    if (GetFileAttributesW(win32::long_form(path).c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    if (open_path(path, GENERIC_WRITE, 0, OPEN_EXISTING, 0).valid()) return false;
    const DWORD error = GetLastError();
    // Gone between the two calls: a missing file is never in use.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    if (win32::sharing_refusal(error)) return true;
    if (!open_path(path, GENERIC_READ, 0, OPEN_EXISTING, 0).valid() && win32::sharing_refusal(GetLastError()))
        return true;
    return is_running_program(path);
}

}  // namespace lumacrest::platform
