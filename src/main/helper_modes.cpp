#include "main/helper_modes.hpp"

#include <charconv>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/env.hpp"
#include "platform/process.hpp"
#include "updater/apply.hpp"
#include "updater/journal.hpp"
#include "updater/rollback.hpp"

namespace lumacrest::shell {

namespace {

#if LUMACREST_TEST_HOOKS
// The helper's clock running `scale` times faster than the system's: sleeps shrink and
// readings advance by the same factor, so every limit and heartbeat spacing keeps its
// proportion to the real processes the helper waits for. Pauses no longer than a child's
// poll (the version query's 200 ms) pass at the real pace and count as real time, so a
// child the helper waits for still gets real seconds to start and answer.
updater::HelperClock scaled_clock(unsigned scale) {
    static constexpr std::chrono::milliseconds child_poll{200};
    struct Time {
        std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
        std::chrono::steady_clock::duration real_paced{};  // spent in pauses at the real pace
    };
    auto time = std::make_shared<Time>();  // the helper reads and sleeps on one thread
    return updater::HelperClock{
        .now =
            [time, scale] {
                const auto elapsed = std::chrono::steady_clock::now() - time->origin;
                return time->origin + (elapsed - time->real_paced) * scale + time->real_paced;
            },
        .sleep =
            [time, scale](std::chrono::milliseconds pause) {
                if (pause > child_poll) {
                    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(pause) / scale);
                    return;
                }
                const auto start = std::chrono::steady_clock::now();
                std::this_thread::sleep_for(pause);
                time->real_paced += std::chrono::steady_clock::now() - start;
            },
    };
}

// Test builds only: the one place LUMACREST_TEST_HELPER_TIME_SCALE is read.
updater::HelperClock helper_clock() {
    const auto scale = helper_time_scale(platform::env_get(helper_time_scale_variable));
    return scale ? scaled_clock(*scale) : updater::system_helper_clock();
}
#else
// A build that users get: the system clock, whatever the environment says.
updater::HelperClock helper_clock() { return updater::system_helper_clock(); }
#endif

// A helper the shell could not start outside its own job (one that forbids breaking away)
// cannot leave it: the helper log says so, for whoever asks why an update stopped halfway.
void log_job(const platform::Path& updates_dir) {
    const auto job = platform::current_job();
    if (!job) return;
    std::string text = "helper runs in a job";
    if (!job->breakaway_allowed) text += " that forbids breaking away";
    if (job->kill_on_close) text += ", which ends it when the job is closed";
    updater::append_helper_log(updates_dir, text);
}

}  // namespace

#if LUMACREST_TEST_HOOKS
std::optional<unsigned> helper_time_scale(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    unsigned scale = 0;
    const char* end = value->data() + value->size();
    const auto [stop, error] = std::from_chars(value->data(), end, scale);
    if (error != std::errc() || stop != end || scale < 2 || scale > max_helper_time_scale) return std::nullopt;
    return scale;
}
#endif

int run_apply_update(const HelperArgs& args) {
    log_job(args.updates_dir);
    const updater::HelperClock clock = helper_clock();
    return updater::run_apply_update(args, clock);
}

int run_recover_update(const HelperArgs& args) {
    log_job(args.updates_dir);
    const updater::HelperClock clock = helper_clock();
    return updater::run_recover_update(args, clock);
}

}  // namespace lumacrest::shell
