/*
 * Parses three-part version numbers and checks an ApplyRequest before its installer may run.
 * request_is_well_formed covers only the schema, the request id and the two version texts.
 * validate_apply_request runs those same checks first, then the installed-version, newer, hash,
 * size and sequence checks, and finally the path checks. It returns the code of the first failure,
 * or the canonical installer path. The path checks need the installer to resolve strictly below
 * the resolved staging folder, to carry an exe extension, and to be a regular file.
 */
#include "updater/request.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace lumacrest::updater {

namespace {

bool is_lower_hex(std::string_view text, std::size_t length) {
    // Exact length and lowercase only: an uppercase hash or a 31-character id fails.
    return text.size() == length &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::uint64_t> parse_version_part(std::string_view part) {
    // At most nine digits keeps the value under 10^9, so the arithmetic cannot overflow; "01"
    // fails, "0" passes.
    if (part.empty() || part.size() > 9) return std::nullopt;
    if (part.size() > 1 && part.front() == '0') return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Components without the empty one a trailing separator leaves.
std::vector<Path> components(const Path& path) {
    std::vector<Path> parts;
    // A trailing separator yields an empty last element when a path is iterated; it is dropped so
    // "a/b/" and "a/b" compare alike.
    for (const auto& part : path) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

// True when `inner` lies somewhere below `outer`; equal paths do not count, and neither
// does a sibling whose name merely begins with the last component of `outer`.
bool lies_strictly_below(const Path& inner, const Path& outer) {
    const auto inner_parts = components(inner);
    const auto outer_parts = components(outer);
    // Whole components are compared, not text: with outer U\staging, the path U\staging-old\x.exe
    // differs at "staging-old" and is not below.
    if (inner_parts.size() <= outer_parts.size()) return false;
    return std::equal(outer_parts.begin(), outer_parts.end(), inner_parts.begin());
}

// The text after the last full stop of the last component; none when there is no full
// stop, or only a leading one.
std::optional<std::string> extension_of(const Path& path) {
    const std::string name = platform::display_text(path.filename());
    const auto dot = name.rfind('.');
    // "setup.tar.exe" gives "exe"; ".exe" gives nothing, since its only full stop leads.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    std::array<std::uint64_t, 3> parts{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        const auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // A fourth part is refused before it is parsed; "1.2" leaves the loop with two parts and
        // fails the count check below.
        if (count == parts.size()) return std::nullopt;
        auto value = parse_version_part(part);
        if (!value) return std::nullopt;
        parts[count++] = *value;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (count != parts.size()) return std::nullopt;
    return Version{parts[0], parts[1], parts[2]};
}

bool request_is_well_formed(const ApplyRequest& request) {
    return request.schema == 1 && is_lower_hex(request.request_id, 32) && parse_version(request.from_version) &&
           parse_version(request.target_version);
}

std::expected<Path, std::string> validate_apply_request(const ApplyRequest& request, const Path& updates_dir,
                                                        std::string_view installed_version) {
    using Failure = std::unexpected<std::string>;
    if (request.schema != 1) return Failure("SCHEMA");
    if (!is_lower_hex(request.request_id, 32)) return Failure("REQUEST_ID");
    const auto from = parse_version(request.from_version);
    if (!from) return Failure("FROM_VERSION");
    const auto target = parse_version(request.target_version);
    if (!target) return Failure("TARGET_VERSION");
    // Compared as text, byte for byte, with the version the caller passes in.
    if (request.from_version != installed_version) return Failure("FROM_VERSION_NOT_INSTALLED");
    // The defaulted comparison orders major, then minor, then patch, so 1.10.0 is newer than
    // 1.9.9.
    if (!(*target > *from)) return Failure("NOT_NEWER");
    if (!is_lower_hex(request.installer_sha256, 64) || !is_lower_hex(request.sidecar_manifest_sha256, 64)) {
        return Failure("HASH_FORMAT");
    }
    // Sizes from 1 byte up to 2^31 bytes inclusive pass; the sequence must be at least 1.
    if (request.installer_size == 0 || request.installer_size > (std::uint64_t{1} << 31) || request.sequence < 1) {
        return Failure("SIZE_OR_SEQUENCE");
    }

    // Both paths are resolved through their links, so a link inside the staging folder
    // that points elsewhere is judged by where it points.
    const auto staging = platform::canonical_path(staging_dir(updates_dir));
    if (!staging) return Failure("STAGING_MISSING");
    const auto installer = platform::canonical_path(platform::path_from_utf8(request.installer_path));
    if (!installer) return Failure("INSTALLER_MISSING");
    if (!lies_strictly_below(*installer, *staging)) return Failure("INSTALLER_OUTSIDE_STAGING");

    const auto extension = extension_of(*installer);
    // No extension becomes an absent value, which value_or turns into a failure.
    const auto is_exe = is_exe_extension(extension ? std::optional<std::string_view>(*extension) : std::nullopt);
    // A folder named "setup.exe" passes the extension test but fails here.
    if (!is_exe.value_or(false) || !platform::is_regular_file(*installer)) return Failure("INSTALLER_NOT_EXE");
    return *installer;
}

std::optional<bool> is_exe_extension(std::optional<std::string_view> extension) {
    if (!extension) return std::nullopt;
    // ranges::equal also requires equal lengths, so "EXE" and "Exe" match but "exex" does not.
    return std::ranges::equal(*extension, std::string_view("exe"), [](char a, char b) {
        const char lower = (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
        return lower == b;
    });
}

}  // namespace lumacrest::updater
