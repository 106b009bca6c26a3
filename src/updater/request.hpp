#pragma once
// Version numbers and the checks an update request must pass.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "updater/journal.hpp"

namespace lumacrest::updater {

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    auto operator<=>(const Version&) const = default;
};

std::optional<Version> parse_version(std::string_view text);
bool request_is_well_formed(const ApplyRequest& request);
// The canonical installer path, or the RequestCheckCode of the first failing check.
std::expected<Path, std::string> validate_apply_request(const ApplyRequest& request, const Path& updates_dir,
                                                        std::string_view installed_version);
// Nothing when there is no extension; true for "exe" in any ASCII letter case.
std::optional<bool> is_exe_extension(std::optional<std::string_view> extension);

}  // namespace lumacrest::updater
