/*
 * Runs the executable with --print-config and compares the JSON report it writes with the expected
 * text, byte for byte. One table of cases varies the configuration file beside the executable and
 * TOVEL_ENV. The other tests check an install folder with a non-ASCII name and a relative output
 * path, and show that an existing output file is replaced while an output path in a missing folder
 * fails with exit code 1 and leaves that folder uncreated.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "install_folder.hpp"

namespace lumacrest::e2e {
namespace {

// Gives a JSON string or null. Nothing is escaped, so the text must hold no quote or backslash.
std::string quoted_or_null(const std::optional<std::string>& text) {
    return text ? "\"" + *text + "\"" : "null";
}

// The report as it must come out, byte for byte (values here need no JSON escaping).
std::string expected_report(const fs::path& config_file, const std::optional<std::string>& cloud_url,
                            const std::optional<std::string>& config_environment,
                            const std::optional<std::string>& runtime_var, const std::optional<std::string>& update_url) {
    // Keys in alphabetical order, two-space indent, no newline after the closing brace. Only the
    // five arguments vary; baked_env, environment, flavor, debug_build, runtime_override_allowed
    // and version are fixed. config_file is reported even when no file exists.
    return "{\n"
           "  \"baked_env\": \"production\",\n"
           "  \"cloud_url\": " + quoted_or_null(cloud_url) + ",\n"
           "  \"config_environment\": " + quoted_or_null(config_environment) + ",\n"
           "  \"config_file\": \"" + platform::display_text(config_file) + "\",\n"
           "  \"debug_build\": false,\n"
           "  \"environment\": \"production\",\n"
           "  \"flavor\": \"standard\",\n"
           "  \"runtime_override_allowed\": false,\n"
           "  \"runtime_var\": " + quoted_or_null(runtime_var) + ",\n"
           "  \"update_url\": " + quoted_or_null(update_url) + ",\n"
           "  \"version\": \"1.4.3\"\n"
           "}";
}

// The four states of TOVEL_ENV in the child's environment: absent, empty, "staging", and bytes
// that are not valid UTF-8.
enum class TovelEnv { Unset, Empty, Staging, NotUnicode };

// Each expected value is reported as null when it is nullopt.
struct Case {
    std::string name;
    std::optional<std::string> config;  // the file's bytes; none: no file
    TovelEnv tovel_env;
    std::optional<std::string> cloud_url, config_environment, runtime_var, update_url;
};

TEST(PrintConfig, ReportsTheEffectiveConfiguration) {
    const std::vector<Case> cases{
        {"no configuration file", std::nullopt, TovelEnv::Unset, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {"own version is never reported",
         R"({"environment":"staging","cloudUrl":"https://c.example","healthPath":"/h","version":"9.9.9"})",
         TovelEnv::Unset, "https://c.example", "staging", std::nullopt, std::nullopt},
        {"environment variable shown, not used",
         R"({"environment":"production","cloudUrl":"https://c.example","healthPath":"/h"})", TovelEnv::Staging,
         "https://c.example", "production", "staging", std::nullopt},
        {"empty environment variable is a text",
         R"({"environment":"production","cloudUrl":"https://c.example","healthPath":"/h"})", TovelEnv::Empty,
         "https://c.example", "production", "", std::nullopt},
        {"environment variable that is not Unicode",
         R"({"environment":"production","cloudUrl":"https://c.example","healthPath":"/h"})", TovelEnv::NotUnicode,
         "https://c.example", "production", std::nullopt, std::nullopt},
        {"update address trimmed",
         "{\"environment\":\"e\",\"cloudUrl\":\"c\",\"healthPath\":\"h\",\"updateUrl\":\" \\t https://u.example/feed// \\n\"}",
         TovelEnv::Unset, "c", "e", std::nullopt, "https://u.example/feed"},
        {"loopback update address",
         R"({"environment":"e","cloudUrl":"c","healthPath":"h","updateUrl":"https://127.0.0.1:8443/feed"})",
         TovelEnv::Unset, "c", "e", std::nullopt, std::nullopt},
        {"insecure update address",
         R"({"environment":"e","cloudUrl":"c","healthPath":"h","updateUrl":"http://u.example/feed"})",
         TovelEnv::Unset, "c", "e", std::nullopt, std::nullopt},
        {"invalid configuration", R"({"environment":"e","cloudUrl":"c"})", TovelEnv::Unset, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt},
        {"configuration not UTF-8", "{\"environment\":\"\xFF\",\"cloudUrl\":\"c\",\"healthPath\":\"h\"}",
         TovelEnv::Unset, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder install;
        TempFolder data("data");
        fs::path exe = install_executable(install.path());
        // The path where the report expects the file, used in every case.
        fs::path config_file = install.path() / "config" / "env.production.json";
        if (c.config) write_text(config_file, *c.config);

        // headless_environment has already removed TOVEL_ENV, so Unset leaves it absent.
        platform::Environment env = headless_environment(data.path());
        switch (c.tovel_env) {
            case TovelEnv::Unset: break;
            case TovelEnv::Empty: platform::environment_set(env, "TOVEL_ENV", ""); break;
            case TovelEnv::Staging: platform::environment_set(env, "TOVEL_ENV", "staging"); break;
            // Appended as a raw entry. The literal is split because "a" after \xFF would otherwise
            // be read as one more hex digit of the escape.
            case TovelEnv::NotUnicode: env.entries.emplace_back("TOVEL_ENV", "st\xFF" "ag"); break;
        }
        fs::path report = data.path() / "report.json";
        // The report is written into the data folder, outside the install folder.
        Finished run = run_to_end(exe, {"--print-config", platform::display_text(report)}, env);
        EXPECT_EQ(run.exit_code, 0) << run.error_output;
        EXPECT_EQ(read_text(report),
                  expected_report(config_file, c.cloud_url, c.config_environment, c.runtime_var, c.update_url));
    }
}

TEST(PrintConfig, ReadsTheFileBesideTheExecutableInAnyFolderName) {
    // A folder name made of non-ASCII UTF-8 bytes.
    TempFolder install("Kurulum \xC4\x9E\xC3\xBC\xC5\x9F \xE7\x9B\xAE\xE5\xBD\x95");
    fs::path exe = install_executable(install.path());
    fs::path config_file = install.path() / "config" / "env.production.json";
    write_text(config_file, R"({"environment":"staging","cloudUrl":"https://c.example","healthPath":"/h"})");

    // A relative output path is taken in the current folder.
    Finished run = run_to_end(exe, {"--print-config", "r\xC3\xA9port.json"}, headless_environment(install.path()),
                              install.path());
    EXPECT_EQ(run.exit_code, 0) << run.error_output;
    // The relative name, itself non-ASCII, is resolved against the working directory given above,
    // the install folder.
    EXPECT_EQ(read_text(install.path() / "r\xC3\xA9port.json"),
              expected_report(config_file, "https://c.example", "staging", std::nullopt, std::nullopt));
}

TEST(PrintConfig, OutputFileIsReplacedButNoFolderIsCreated) {
    TempFolder install;
    fs::path exe = install_executable(install.path());
    fs::path config_file = install.path() / "config" / "env.production.json";
    fs::path existing = install.path() / "existing.json";
    // 4096 bytes, longer than the report, so any tail left behind by a write that does not
    // truncate would make the comparison fail.
    write_text(existing, std::string(4096, 'x'));

    Finished replaced = run_to_end(exe, {"--print-config", existing.string()}, headless_environment(install.path()));
    EXPECT_EQ(replaced.exit_code, 0) << replaced.error_output;
    // No configuration file exists here, so all four varying values are null.
    EXPECT_EQ(read_text(existing), expected_report(config_file, std::nullopt, std::nullopt, std::nullopt, std::nullopt));

    fs::path in_missing_folder = install.path() / "missing" / "report.json";
    Finished failed =
        run_to_end(exe, {"--print-config", in_missing_folder.string()}, headless_environment(install.path()));
    // Exit code 1, and the missing folder is still absent afterwards.
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_FALSE(fs::exists(in_missing_folder.parent_path()));
}

}  // namespace
}  // namespace lumacrest::e2e
