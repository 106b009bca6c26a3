// Preloaded into a program the whole-update benchmark runs (LD_PRELOAD): it times the
// program's sleeps and counts its durable writes without stopping it at each call, as a
// tracer does. At exit it writes one line to <LUMACREST_BENCH_TALLY_DIR>/<pid>:
//   slept_s <seconds> fsync <n> fdatasync <n> syncfs <n> sync <n>
// Every thread counts. Calls the C library makes to itself (sleep(3) going to nanosleep)
// pass by unseen; the C++ library's sleeps and the program's own calls go through here.

#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::atomic<long long> slept_ns{0};
std::atomic<long> fsyncs{0}, fdatasyncs{0}, syncfses{0}, syncs{0};

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

template <class Call>
int timed(Call call) {
    const long long start = monotonic_ns();
    const int result = call();
    slept_ns += monotonic_ns() - start;
    return result;
}

__attribute__((destructor)) void write_tally() {
    const char* dir = std::getenv("LUMACREST_BENCH_TALLY_DIR");
    if (dir == nullptr || *dir == '\0') return;
    const std::string path = std::string(dir) + "/" + std::to_string(getpid());
    char line[160];
    const int length = std::snprintf(line, sizeof line, "slept_s %.6f fsync %ld fdatasync %ld syncfs %ld sync %ld\n",
                                     static_cast<double>(slept_ns.load()) / 1e9, fsyncs.load(), fdatasyncs.load(),
                                     syncfses.load(), syncs.load());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || length <= 0) return;
    (void)!write(fd, line, static_cast<std::size_t>(length));
    close(fd);
}

}  // namespace

extern "C" {

int nanosleep(const timespec* request, timespec* remaining) {
    static const auto real = next<int (*)(const timespec*, timespec*)>("nanosleep");
    return timed([&] { return real(request, remaining); });
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remaining) {
    static const auto real = next<int (*)(clockid_t, int, const timespec*, timespec*)>("clock_nanosleep");
    return timed([&] { return real(clock, flags, request, remaining); });
}

int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    ++fsyncs;
    return real(fd);
}

int fdatasync(int fd) {
    static const auto real = next<int (*)(int)>("fdatasync");
    ++fdatasyncs;
    return real(fd);
}

int syncfs(int fd) noexcept {
    static const auto real = next<int (*)(int)>("syncfs");
    ++syncfses;
    return real(fd);
}

void sync() noexcept {
    static const auto real = next<void (*)()>("sync");
    ++syncs;
    real();
}

}  // extern "C"
