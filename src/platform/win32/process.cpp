/*
 * Starts child processes and talks to them through the platform types Child and Pipe.
 * spawn_process first builds the quoted command line and the sorted environment block. It then
 * makes each standard stream's child end (an inherited copy, NUL, or a pipe whose other end goes
 * into the Child), limits inheritance to exactly those ends, and calls CreateProcessW. The Child
 * then owns the process handle: try_wait, wait, terminate and terminate_and_reap work on it and
 * record the exit code, while read_pipe and write_pipe move bytes through the parent's pipe ends.
 * current_job and run_on_thread_with_stack are separate helpers.
 */
#include "platform/process.hpp"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "platform/win32/fault_site.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"

namespace lumacrest::platform {
namespace {

using win32::Handle;

// Two ways to report a failure: from the thread's last Windows error, or from a code chosen here
// when the check that failed is this code's own.
std::unexpected<Error> failure() { return std::unexpected(last_error()); }
std::unexpected<Error> failure(DWORD code) { return std::unexpected(error_from_code(static_cast<int>(code))); }

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::intptr_t as_value(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// Appends one argument so that CommandLineToArgvW and the C runtime read it back
// unchanged: quotes around anything with blanks or quotes (and around an empty text);
// backslashes doubled only where a quote follows them.
void append_quoted(std::wstring& line, std::wstring_view argument) {
    // A non-empty argument with no blank, tab, newline, vertical tab or quote goes in bare. An
    // empty one takes the quoted path and becomes a pair of quotes.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, each pending backslash is doubled and one more escapes the quote, so
        // x\"y becomes "x\\\"y".
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Element 0 follows its own rule: no escapes, the text up to the next quote.
Result<std::wstring> command_line_for(const ProcessOptions& options) {
    // Element 0 is wrapped in quotes with no escapes, so a quote in the program's name could not
    // be carried, and a NUL would end the line. Both are refused, as is an empty name, before
    // anything is opened.
    const std::wstring& program = options.program.native();
    if (program.empty() || program.find_first_of(L"\"") != std::wstring::npos ||
        program.find(L'\0') != std::wstring::npos)
        return failure(ERROR_INVALID_NAME);
    std::wstring line = L"\"" + program + L"\"";
    for (const std::string& argument : options.arguments) {
        // A NUL would cut the command line short at that point, so the argument is refused rather
        // than silently truncated.
        if (holds_nul(argument)) return failure(ERROR_INVALID_PARAMETER);
        line += L' ';
        append_quoted(line, win32::widen(argument));
    }
    // The raw last argument is appended exactly as given, without quotes or escapes, so the caller
    // decides how the child splits it.
    if (options.raw_last_argument) {
        if (holds_nul(*options.raw_last_argument)) return failure(ERROR_INVALID_PARAMETER);
        line += L' ';
        line += win32::widen(*options.raw_last_argument);
    }
    return line;
}

// A UTF-16 block of NAME=value entries sorted by name, case-insensitively, as
// Windows keeps its own environment; two NULs end it.
Result<std::wstring> environment_block_for(const Environment& env) {
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    for (const auto& [name, value] : env.entries) {
        // A '=' after the first character or a NUL would split the entry.
        if (name.empty() || name.find('=', 1) != std::string::npos || holds_nul(name) || holds_nul(value))
            return failure(ERROR_INVALID_PARAMETER);
        entries.emplace_back(win32::widen(name), win32::widen(value));
    }
    // With TRUE, CompareStringOrdinal ignores case, so PATH and Path compare equal. stable_sort
    // then leaves such names in the caller's order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return CompareStringOrdinal(a.first.data(), static_cast<int>(a.first.size()), b.first.data(),
                                    static_cast<int>(b.first.size()), TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const auto& [name, value] : entries) {
        block += name;
        block += L'=';
        block += value;
        block += L'\0';
    }
    // Each entry already ends in a NUL, so one more NUL closes the block. An empty environment
    // needs both NULs written here.
    if (block.empty()) block += L'\0';
    block += L'\0';
    return block;
}

// No separator and no drive colon: "tool" and "tool.exe" are bare, while "bin\tool" and "C:tool"
// are not.
bool is_bare_name(const Path& program) {
    return program.native().find_first_of(L"\\/:") == std::wstring::npos;
}

// The child's end of one standard stream; `parent_end` receives the caller's end of a pipe.
Result<Handle> child_stream(Stdio mode, DWORD standard_id, bool child_reads, Pipe& parent_end) {
    // Handles made with these attributes can be inherited; the parent's pipe end has that flag
    // cleared again below.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    switch (mode) {
    case Stdio::Inherit: {
        HANDLE own = GetStdHandle(standard_id);
        // A parent with no such stream, or one whose handle cannot be duplicated, gives the child
        // none: the result is an empty Handle, not an error.
        if (!own || own == INVALID_HANDLE_VALUE) return Handle();
        HANDLE copy = nullptr;
        // The copy, unlike the parent's own handle, is inheritable. It is closed with the other
        // child ends when spawn_process returns.
        if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
            return Handle();
        return Handle(copy);
    }
    case Stdio::Null: {
        Handle null(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!null.valid()) return failure();
        return null;
    }
    case Stdio::Pipe: {
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return failure();
        // Both ends are owned before the next call, so a failing SetHandleInformation closes both
        // of them.
        Handle child_end(child_reads ? read_end : write_end);
        Handle own_end(child_reads ? write_end : read_end);
        // The parent's end is made non-inheritable so that no process started with handle
        // inheritance receives it.
        if (!SetHandleInformation(own_end.get(), HANDLE_FLAG_INHERIT, 0)) return failure();
        // From here the Pipe, not own_end, closes the parent's end.
        parent_end = Pipe(as_value(own_end.release()));
        return child_end;
    }
    }
    return failure(ERROR_INVALID_PARAMETER);
}

// The list's memory comes from new char[] in handle_list_attribute, so the list is first
// uninitialized through the API and then freed as char[].
struct AttributeListDeleter {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
        DeleteProcThreadAttributeList(list);
        delete[] reinterpret_cast<char*>(list);
    }
};
using AttributeList = std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter>;

// Limits inheritance to `handles`, so a child started now never holds pipe ends
// that belong to another child started at the same time.
Result<AttributeList> handle_list_attribute(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    // The first call, given no list, only reports the size needed for one attribute; its failure
    // is expected and is ignored.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(new char[size]);
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        delete[] reinterpret_cast<char*>(list);
        return failure();
    }
    // From here any failure returns through owned, which uninitializes and frees the list.
    AttributeList owned(list);
    // The attribute points at the storage of handles rather than copying it, so the caller's
    // vector must stay alive and unchanged until CreateProcessW has run.
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   handles.size() * sizeof(HANDLE), nullptr, nullptr))
        return failure();
    return owned;
}

}  // namespace

void Pipe::close() {
    if (handle_ != -1) CloseHandle(as_handle(handle_));
    handle_ = -1;
}

// Closes the process handle held before. The source is left with handle -1 and pid 0, so its
// destructor closes nothing.
Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        if (handle != -1) CloseHandle(as_handle(handle));
        pid = std::exchange(other.pid, 0);
        handle = std::exchange(other.handle, -1);
        stdin_pipe = std::move(other.stdin_pipe);
        stdout_pipe = std::move(other.stdout_pipe);
        stderr_pipe = std::move(other.stderr_pipe);
        reaped = std::exchange(other.reaped, false);
        exit_code = std::exchange(other.exit_code, 0);
        detached = std::exchange(other.detached, false);
    }
    return *this;
}

Child::~Child() {
    if (handle != -1) CloseHandle(as_handle(handle));
}

Result<std::size_t> read_pipe(Pipe& pipe, std::span<char> buffer) {
    // A request larger than a DWORD can count is cut to the DWORD maximum; the caller gets the
    // number of bytes actually read.
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
    DWORD got = 0;
    if (!ReadFile(as_handle(pipe.native()), buffer.data(), wanted, &got, nullptr)) {
        // ERROR_BROKEN_PIPE means the writing end was closed. It reads as 0 bytes, the end of the
        // data, not as an error.
        if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
        return failure();
    }
    return got;
}

Result<void> write_pipe(Pipe& pipe, std::string_view bytes) {
    while (!bytes.empty()) {
        // Writes go in pieces of at most 1 GiB. Each pass drops only what WriteFile reports as
        // written, so a short write is continued.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(as_handle(pipe.native()), bytes.data(), chunk, &written, nullptr)) return failure();
        bytes.remove_prefix(written);
    }
    return {};
}

Result<Child> spawn_process(const ProcessOptions& options) {
    // The command line and the environment are checked before any handle is made, so bad input
    // returns with nothing opened.
    auto command_line = command_line_for(options);
    if (!command_line) return std::unexpected(command_line.error());
    std::optional<std::wstring> environment_block;
    if (options.environment) {
        auto block = environment_block_for(*options.environment);
        if (!block) return std::unexpected(block.error());
        environment_block = std::move(*block);
    }

    // The streams are made in the order stdin, stdout, stderr. Each pipe's parent end goes
    // straight into child, which is dropped on any failure below.
    Child child;
    auto stdin_end = child_stream(options.stdin_mode, STD_INPUT_HANDLE, true, child.stdin_pipe);
    if (!stdin_end) return std::unexpected(stdin_end.error());
    auto stdout_end = child_stream(options.stdout_mode, STD_OUTPUT_HANDLE, false, child.stdout_pipe);
    if (!stdout_end) return std::unexpected(stdout_end.error());
    auto stderr_end = child_stream(options.stderr_mode, STD_ERROR_HANDLE, false, child.stderr_pipe);
    if (!stderr_end) return std::unexpected(stderr_end.error());

    std::vector<HANDLE> inherited;
    // Only valid child ends are listed. With none, no handles are inherited and no attribute list
    // is attached.
    for (const Handle* end : {&*stdin_end, &*stdout_end, &*stderr_end}) {
        if (end->valid()) inherited.push_back(end->get());
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    // A stream the child is not given is passed as null.
    startup.StartupInfo.hStdInput = stdin_end->valid() ? stdin_end->get() : nullptr;
    startup.StartupInfo.hStdOutput = stdout_end->valid() ? stdout_end->get() : nullptr;
    startup.StartupInfo.hStdError = stderr_end->valid() ? stderr_end->get() : nullptr;
    AttributeList attributes;
    if (!inherited.empty()) {
        auto list = handle_list_attribute(inherited);
        if (!list) return std::unexpected(list.error());
        attributes = std::move(*list);
        startup.lpAttributeList = attributes.get();
    }

    // CREATE_UNICODE_ENVIRONMENT matches the UTF-16 block. EXTENDED_STARTUPINFO_PRESENT tells
    // CreateProcessW that startup is the extended form carrying the attribute list.
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (options.no_console_window) flags |= CREATE_NO_WINDOW;
    if (options.detach != Detach::None) flags |= DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
    if (options.detach == Detach::DetachedBreakaway) flags |= CREATE_BREAKAWAY_FROM_JOB;

    // A bare name goes to CreateProcessW inside the command line only, so that it is
    // searched for (with ".exe" added) the way Windows searches for programs.
    const wchar_t* application = is_bare_name(options.program) ? nullptr : options.program.c_str();
    const wchar_t* directory = options.working_directory ? options.working_directory->c_str() : nullptr;
    PROCESS_INFORMATION started{};
    // CreateProcessW needs a writable command line, which the string's data() provides.
    if (!CreateProcessW(application, command_line->data(), nullptr, nullptr, !inherited.empty(), flags,
                        environment_block ? environment_block->data() : nullptr, directory, &startup.StartupInfo,
                        &started))
        return failure();
    // The thread handle is not kept. The child ends in stdin_end, stdout_end and stderr_end close
    // when this function returns, so each pipe then depends only on the child's copies.
    CloseHandle(started.hThread);
    child.pid = started.dwProcessId;
    child.handle = as_value(started.hProcess);
    child.detached = options.detach != Detach::None;
    return child;
}

// A zero timeout polls: the result is empty while the process runs; otherwise it is the exit code,
// which is also stored in the Child.
Result<std::optional<int>> try_wait(Child& child) {
    if (child.handle == -1) return failure(ERROR_INVALID_HANDLE);
    switch (WaitForSingleObject(as_handle(child.handle), 0)) {
    case WAIT_TIMEOUT:
        return std::optional<int>();
    case WAIT_OBJECT_0: {
        DWORD code = 0;
        if (!GetExitCodeProcess(as_handle(child.handle), &code)) return failure();
        child.reaped = true;
        child.exit_code = static_cast<int>(code);
        return std::optional<int>(child.exit_code);
    }
    default:
        return failure();
    }
}

Result<int> wait(Child& child) {
    if (child.handle == -1) return failure(ERROR_INVALID_HANDLE);
    if (WaitForSingleObject(as_handle(child.handle), INFINITE) != WAIT_OBJECT_0) return failure();
    DWORD code = 0;
    if (!GetExitCodeProcess(as_handle(child.handle), &code)) return failure();
    child.reaped = true;
    child.exit_code = static_cast<int>(code);
    return child.exit_code;
}

Result<void> terminate(Child& child, int exit_code) {
    if (child.handle == -1) return failure(ERROR_INVALID_HANDLE);
    // The given exit code becomes the code the process ends with.
    if (TerminateProcess(as_handle(child.handle), static_cast<UINT>(exit_code))) return {};
    DWORD error = GetLastError();
    // A process that has already ended cannot be terminated, and need not be.
    if (WaitForSingleObject(as_handle(child.handle), 0) == WAIT_OBJECT_0) return {};
    return failure(error);
}

// TerminateProcess only starts the end: the process is gone once its threads have left
// the kernel, which one stuck in a driver may not do soon.
void terminate_and_reap(Child& child, int exit_code) {
    // A process that could not be ended is left unreaped. The wait below is bounded by reap_limit,
    // and a timeout also leaves the Child unreaped.
    if (!terminate(child, exit_code)) return;
    const HANDLE process = as_handle(child.handle);
    // Under a fault rule for "WaitForSingleObject" no wait is made. The last error the rule leaves
    // decides between a timeout and a failure.
    const DWORD waited = win32::failed_by_rule("WaitForSingleObject", Path())
                             ? (GetLastError() == WAIT_TIMEOUT ? WAIT_TIMEOUT : WAIT_FAILED)
                             : WaitForSingleObject(process, static_cast<DWORD>(reap_limit.count()));
    DWORD code = 0;
    if (waited != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code)) return;
    child.reaped = true;
    child.exit_code = static_cast<int>(code);
}

std::optional<JobLimits> current_job() {
    BOOL in_job = FALSE;
    if (!IsProcessInJob(GetCurrentProcess(), nullptr, &in_job) || !in_job) return std::nullopt;
    // Limits that cannot be read are reported as none: breaking away forbidden, no kill.
    JobLimits limits;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    // A null job handle asks about the job the calling process belongs to.
    if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &info, sizeof info, nullptr)) {
        const DWORD flags = info.BasicLimitInformation.LimitFlags;
        limits.breakaway_allowed = (flags & (JOB_OBJECT_LIMIT_BREAKAWAY_OK | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK)) != 0;
        limits.kill_on_close = (flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) != 0;
    }
    return limits;
}

namespace {

// Carries the body and its context through CreateThread's single parameter.
struct ThreadStart {
    void (*body)(void*);
    void* context;
};

DWORD WINAPI run_thread_body(void* parameter) {
    auto* start = static_cast<ThreadStart*>(parameter);
    start->body(start->context);
    return 0;
}

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, void (*body)(void*), void* context) {
    ThreadStart start{body, context};
    // start lives in this frame, and the thread reads it through a pointer while the caller waits
    // below. With STACK_SIZE_PARAM_IS_A_RESERVATION, stack_bytes sets the reserved stack size, not
    // the committed one.
    Handle thread(CreateThread(nullptr, stack_bytes, run_thread_body, &start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread.valid()) return failure();
    if (WaitForSingleObject(thread.get(), INFINITE) != WAIT_OBJECT_0) return failure();
    return {};
}

}  // namespace lumacrest::platform
