#include "updater/installer.hpp"

namespace lumacrest::updater {

std::expected<void, std::string> run_installer(const Path&, const Path&, const Path&, const ApplyRequest&,
                                               const HelperClock&) {
    return std::unexpected(std::string("INSTALLER_SPAWN"));
}

std::optional<std::string> query_installed_version(const Path&, std::string_view, const Path&, const HelperClock&) {
    return std::nullopt;
}

}  // namespace lumacrest::updater
