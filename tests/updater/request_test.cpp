/*
 * Tests the apply-request checks: version parsing and ordering, the exe-extension test, the full
 * validate_apply_request run against a real updates folder, and the lighter
 * request_is_well_formed. StagedUpdate builds a fresh updates folder holding staging/setup.exe
 * plus a valid request. Each case changes one thing and expects either the canonical installer
 * path or the error code of the first check that fails. Taken together, the cases fix the order of
 * checks: schema, id, versions, hashes, size and sequence, then where the installer lies and its
 * extension.
 */
#include "updater/request.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "updater_test_support.hpp"

namespace lumacrest::updater {
namespace {

using updater_test::ScratchDir;
using updater_test::write_text;

TEST(Version, ParsesOnlyThreeCanonicalDecimalParts) {
    // A part may not have a leading zero, a sign or padding, and may have at most nine digits:
    // 999999999 passes, while the ten-digit 1234567890 does not.
    const struct {
        std::string_view text;
        std::optional<Version> expected;
    } cases[] = {
        {"1.4.3", Version{1, 4, 3}},
        {"0.0.0", Version{0, 0, 0}},
        {"999999999.10.0", Version{999999999, 10, 0}},
        {"01.4.3", std::nullopt},
        {"1.4", std::nullopt},
        {"1.4.3.0", std::nullopt},
        {"1..3", std::nullopt},
        {"1.4.3 ", std::nullopt},
        {"+1.4.3", std::nullopt},
        {"1.4.-3", std::nullopt},
        {"1234567890.0.0", std::nullopt},
        {"", std::nullopt},
        {"1.4.3.", std::nullopt},
        {"1.4.x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_version(c.text), c.expected);
    }
    // Parts compare as numbers, not as text, so 1.10.0 is newer than 1.9.9.
    EXPECT_GT(*parse_version("1.10.0"), *parse_version("1.9.9"));
    EXPECT_LT(*parse_version("1.9.0"), *parse_version("2.0.0"));
}

TEST(ExeExtension, IgnoresAsciiCaseAndDistinguishesNoExtension) {
    // No extension at all gives nullopt and an empty one gives false; ASCII case is folded, but
    // spaces are not trimmed.
    EXPECT_EQ(is_exe_extension(std::nullopt), std::nullopt);
    EXPECT_EQ(is_exe_extension("exe"), true);
    EXPECT_EQ(is_exe_extension("EXE"), true);
    EXPECT_EQ(is_exe_extension("Exe"), true);
    EXPECT_EQ(is_exe_extension("msi"), false);
    EXPECT_EQ(is_exe_extension(""), false);
    EXPECT_EQ(is_exe_extension("exe "), false);
}

// Updates folder with a staging folder, an installer in it, and files around it.
struct StagedUpdate {
    // Member order matters: scratch must exist before updates uses its path, and updates must
    // exist before request is built from it.
    ScratchDir scratch;
    std::filesystem::path updates = scratch.path / "Lumacrest Updates";
    ApplyRequest request = updater_test::valid_request(updates);

    StagedUpdate() { write_text(staging_dir(updates) / "setup.exe", "MZ"); }
    // Writes content at a path under updates and returns that path, so a case can create a file
    // and point the installer at it in one call.
    std::filesystem::path file(std::string_view relative, std::string_view content = "MZ") {
        const auto path = updates / relative;
        write_text(path, content);
        return path;
    }
    void point_installer_at(const std::filesystem::path& path) { request.installer_path = platform::display_text(path); }
};

bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code error;
    // The error_code overload reports failure instead of throwing, which lets a system that
    // refuses links skip the test.
    std::filesystem::create_symlink(target, link, error);
    return !error;
}

TEST(RequestCheck, FirstFailingCheckDecides) {
    // installer_size may run from 1 through 2^31 (2147483648) inclusive, and sequence must be
    // positive, so 2147483649, 0 and -5 all fail.
    const struct {
        std::string_view name;
        std::function<void(StagedUpdate&)> change;
        std::string_view code;  // empty: passes
    } cases[] = {
        {"valid", [](StagedUpdate&) {}, ""},
        {"schema 2 with everything else wrong",
         [](StagedUpdate& s) {
             // Schema is checked first, so none of the other broken fields decides the code.
             s.request.schema = 2;
             s.request.request_id = "x";
             s.request.from_version = "bad";
         },
         "SCHEMA"},
        {"uppercase id", [](StagedUpdate& s) { s.request.request_id[5] = 'A'; }, "REQUEST_ID"},
        {"31 digit id", [](StagedUpdate& s) { s.request.request_id.pop_back(); }, "REQUEST_ID"},
        {"33 digit id", [](StagedUpdate& s) { s.request.request_id += "0"; }, "REQUEST_ID"},
        {"bad from version", [](StagedUpdate& s) { s.request.from_version = "1.4"; }, "FROM_VERSION"},
        {"bad target version", [](StagedUpdate& s) { s.request.target_version = "v1.5.0"; }, "TARGET_VERSION"},
        {"other installed version", [](StagedUpdate& s) { s.request.from_version = "1.4.2"; },
         "FROM_VERSION_NOT_INSTALLED"},
        {"equal target", [](StagedUpdate& s) { s.request.target_version = "1.4.3"; }, "NOT_NEWER"},
        {"older major newer minor",
         [](StagedUpdate& s) {
             // The 1.4.2 case fails as not installed while this 1.4.3 passes that check and
             // reaches NOT_NEWER. 0.9.9 is older by its major part even though its minor 9 exceeds
             // 4.
             s.request.from_version = "1.4.3";
             s.request.target_version = "0.9.9";
         },
         "NOT_NEWER"},
        {"uppercase installer hash", [](StagedUpdate& s) { s.request.installer_sha256[0] = 'A'; }, "HASH_FORMAT"},
        {"short manifest hash", [](StagedUpdate& s) { s.request.sidecar_manifest_sha256.pop_back(); }, "HASH_FORMAT"},
        {"size 2^31", [](StagedUpdate& s) { s.request.installer_size = 2147483648u; }, ""},
        {"size 2^31 + 1", [](StagedUpdate& s) { s.request.installer_size = 2147483649u; }, "SIZE_OR_SEQUENCE"},
        {"size 0", [](StagedUpdate& s) { s.request.installer_size = 0; }, "SIZE_OR_SEQUENCE"},
        {"sequence 0", [](StagedUpdate& s) { s.request.sequence = 0; }, "SIZE_OR_SEQUENCE"},
        {"sequence -5", [](StagedUpdate& s) { s.request.sequence = -5; }, "SIZE_OR_SEQUENCE"},
        {"staging missing, installer exists",
         [](StagedUpdate& s) {
             // Staging is checked for existence before the installer's location, so an installer
             // outside a missing staging folder reports STAGING_MISSING.
             s.point_installer_at(s.file("elsewhere/setup.exe"));
             std::filesystem::remove_all(staging_dir(s.updates));
         },
         "STAGING_MISSING"},
        {"installer missing", [](StagedUpdate& s) { s.point_installer_at(staging_dir(s.updates) / "gone.exe"); },
         "INSTALLER_MISSING"},
        {"installer deeper in staging", [](StagedUpdate& s) { s.point_installer_at(s.file("staging/sub/setup.exe")); },
         ""},
        {"sibling folder staging-old", [](StagedUpdate& s) { s.point_installer_at(s.file("staging-old/setup.exe")); },
         "INSTALLER_OUTSIDE_STAGING"},
        {"installer is the staging folder", [](StagedUpdate& s) { s.point_installer_at(staging_dir(s.updates)); },
         "INSTALLER_OUTSIDE_STAGING"},
        {"path through .. out of staging",
         [](StagedUpdate& s) {
             // Containment is judged by path components, not text: staging-old shares staging's
             // prefix but lies outside, and the staging folder itself does not count as inside.
             s.file("apply/setup.exe");
             // The path is resolved before the containment test, so a .. that leads out of staging
             // fails even though its spelling starts inside staging.
             s.point_installer_at(staging_dir(s.updates) / ".." / "apply" / "setup.exe");
         },
         "INSTALLER_OUTSIDE_STAGING"},
        // The default setup.exe goes first: on a case-insensitive file system it is the same file.
        {"uppercase name",
         [](StagedUpdate& s) {
             std::filesystem::remove(staging_dir(s.updates) / "setup.exe");
             s.point_installer_at(s.file("staging/SETUP.EXE"));
         },
         ""},
        {"mixed case name",
         [](StagedUpdate& s) {
             std::filesystem::remove(staging_dir(s.updates) / "setup.exe");
             s.point_installer_at(s.file("staging/Setup.Exe"));
         },
         ""},
        {"msi", [](StagedUpdate& s) { s.point_installer_at(s.file("staging/setup.msi")); }, "INSTALLER_NOT_EXE"},
        {"only a leading dot", [](StagedUpdate& s) { s.point_installer_at(s.file("staging/.exe")); },
         "INSTALLER_NOT_EXE"},
        {"no extension", [](StagedUpdate& s) { s.point_installer_at(s.file("staging/setup")); }, "INSTALLER_NOT_EXE"},
        {"folder named setup.exe",
         [](StagedUpdate& s) {
             // A folder named setup.exe fails as INSTALLER_NOT_EXE despite its name, as does a
             // file named only .exe.
             std::filesystem::create_directories(staging_dir(s.updates) / "dir" / "setup.exe");
             s.point_installer_at(staging_dir(s.updates) / "dir" / "setup.exe");
         },
         "INSTALLER_NOT_EXE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StagedUpdate staged;
        c.change(staged);
        const auto result = validate_apply_request(staged.request, staged.updates, APP_VERSION);
        if (c.code.empty()) {
            ASSERT_TRUE(result) << result.error();
            // On success the result is the canonical installer path, with links and .. resolved.
            EXPECT_EQ(*result, std::filesystem::canonical(platform::path_from_utf8(staged.request.installer_path)));
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.code);
        }
    }
}

TEST(RequestCheck, LinksAreJudgedByWhereTheyPoint) {
    StagedUpdate staged;
    const auto outside = staged.file("outside/setup.exe");
    const auto link = staging_dir(staged.updates) / "link.exe";
    if (!make_symlink(outside, link)) GTEST_SKIP() << "symbolic links cannot be made here";

    staged.point_installer_at(link);
    // A link inside staging that points outside is judged by its target.
    const auto escaped = validate_apply_request(staged.request, staged.updates, APP_VERSION);
    ASSERT_FALSE(escaped);
    EXPECT_EQ(escaped.error(), "INSTALLER_OUTSIDE_STAGING");

    // A staging folder that is itself a link counts where it leads, so an installer
    // inside its target lies inside staging.
    std::filesystem::remove_all(staging_dir(staged.updates));
    const auto real_staging = staged.updates / "real-staging";
    write_text(real_staging / "setup.exe", "MZ");
    ASSERT_TRUE(make_symlink(real_staging, staging_dir(staged.updates)));
    staged.point_installer_at(staging_dir(staged.updates) / "setup.exe");
    const auto through_link = validate_apply_request(staged.request, staged.updates, APP_VERSION);
    ASSERT_TRUE(through_link) << through_link.error();
    // The returned path is the resolved one inside real-staging, not the path through the link.
    EXPECT_EQ(*through_link, std::filesystem::canonical(real_staging / "setup.exe"));
}

TEST(RequestCheck, QuickCheckLooksAtSchemaIdAndVersionsOnly) {
    ScratchDir scratch;
    auto request = updater_test::valid_request(scratch.path);
    request.installer_size = 0;
    request.from_version = "9.9.9";
    // A zero size and an uninstalled from_version still pass, because the quick check looks at
    // neither.
    EXPECT_TRUE(request_is_well_formed(request));

    const std::function<void(ApplyRequest&)> breakers[] = {
        [](ApplyRequest& r) { r.schema = 2; },
        [](ApplyRequest& r) { r.request_id[0] = 'g'; },
        [](ApplyRequest& r) { r.from_version = "1.4"; },
        [](ApplyRequest& r) { r.target_version = ""; },
    };
    for (std::size_t i = 0; i < std::size(breakers); ++i) {
        SCOPED_TRACE(i);
        auto broken = request;
        breakers[i](broken);
        // Each breaker spoils one of schema, id, from_version or target_version, and each one
        // alone must make the check fail.
        EXPECT_FALSE(request_is_well_formed(broken));
    }
}

}  // namespace
}  // namespace lumacrest::updater
