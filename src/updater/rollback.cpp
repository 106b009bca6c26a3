#include "updater/rollback.hpp"

namespace lumacrest::updater {

CopyProgress start_copy_progress(const Path& updates_dir, std::string_view phase, const ApplyRequest& request,
                                 const HelperClock& clock) {
    return CopyProgress{updates_dir, std::string(phase), request, clock.now(), &clock};
}

platform::Result<std::uint64_t> copy_tree(const Path&, const Path&, CopyProgress&) {
    return std::unexpected(platform::Error{1, "not built yet"});
}
platform::Result<void> restore_tree(const Path&, const Path&, CopyProgress&) {
    return std::unexpected(platform::Error{1, "not built yet"});
}
void prune_to_snapshot(const Path&, const Path&) {}

std::expected<std::uint64_t, std::string> take_snapshot(const Path&, const Path&, const ApplyRequest&,
                                                        const HelperClock&) {
    return std::unexpected(std::string("not built yet"));
}

int roll_back_update(const HelperArgs&, const ApplyRequest&, std::string_view, const HelperClock&) {
    return exit_failed_after_install;
}

int run_recover_update(const HelperArgs&, const HelperClock&) { return exit_failed_untouched; }

}  // namespace lumacrest::updater
