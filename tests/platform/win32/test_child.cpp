// A small child for the Windows process tests: does what its first argument names.
//   args ...          writes each later argument, as the platform splits them, NUL-ended
//   env NAME          writes the variable's raw UTF-16 value, or "<unset>"
//   cat               copies standard input to standard output
//   sleep             waits until it is killed
//   exit CODE         ends with CODE
//   touch PATH        creates PATH (empty)
//   fatal TEXT        calls fatal(TEXT) with an exit handler registered that must not run
//   job [kill]        puts itself in a new job (one that ends it when closed, with "kill")
//                     or none ("none"), and writes what current_job() says of it
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/args.hpp"
#include "platform/fatal.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace {

void write_out(const void* data, std::size_t size) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), data, static_cast<DWORD>(size), &written, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lumacrest::platform;
    std::vector<std::string> args = process_arguments(argc, argv);
    if (args.size() < 2) return 2;
    const std::string& mode = args[1];
    if (mode == "args") {
        for (std::size_t i = 2; i < args.size(); ++i) write_out(args[i].c_str(), args[i].size() + 1);
        return 0;
    }
    if (mode == "env" && args.size() == 3) {
        std::wstring name(args[2].begin(), args[2].end());
        wchar_t value[1024];
        SetLastError(ERROR_SUCCESS);
        DWORD length = GetEnvironmentVariableW(name.c_str(), value, 1024);
        if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            write_out("<unset>", 7);
        } else {
            write_out(value, length * sizeof(wchar_t));
        }
        return 0;
    }
    if (mode == "cat") {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0)
            write_out(buffer, got);
        return 0;
    }
    if (mode == "sleep") {
        Sleep(120000);
        return 0;
    }
    if (mode == "job" && args.size() == 3) {
        if (args[2] != "none") {
            HANDLE job = CreateJobObjectW(nullptr, nullptr);
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            if (args[2] == "kill") limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            if (!job || !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
                !AssignProcessToJobObject(job, GetCurrentProcess()))
                return 3;
        }
        const auto job = current_job();
        const std::string report = !job ? "no job"
                                        : std::string("job, breakaway ") + (job->breakaway_allowed ? "allowed" : "forbidden") +
                                              (job->kill_on_close ? ", kill on close" : "");
        write_out(report.data(), report.size());
        return 0;
    }
    if (mode == "exit" && args.size() == 3) return std::atoi(args[2].c_str());
    if (mode == "touch" && args.size() == 3) return write_file(path_from_utf8(args[2]), "") ? 0 : 1;
    if (mode == "fatal" && args.size() == 3) {
        std::atexit([] { write_out("exit handler ran", 16); });
        fatal(args[2]);
    }
    return 2;
}
