/*
 * Checks the application record that generate_app_context builds from the embedded asset table
 * against the product's identity, its files in the source tree and independent decoders. app()
 * builds the record once and every test reads it. Tests that need the decompressed assets skip on
 * builds without the decoder. The page hash is recomputed with OpenSSL and the window icon with
 * stb_image, so the record is compared with what those libraries make of the same source bytes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "asset_decoding.hpp"
#include "context/manifest.hpp"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

#ifdef LUMACREST_TEST_SHA256
#include <openssl/evp.h>
#endif

namespace {

using namespace lumacrest;

// Reads a file under the source root as raw bytes. A file that cannot be opened gives an empty
// string.
std::string read_source_file(const std::string& relative) {
    std::ifstream in(std::string(LUMACREST_SOURCE_DIR) + "/" + relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Built on the first call and shared by every test below, so the record is generated once per test
// run.
const webview::AppContext& app() {
    static const webview::AppContext built = context::generate_app_context(context::embedded_asset_table());
    return built;
}

TEST(Manifest, ConfigHoldsTheProductIdentityAndPolicy) {
    const auto& config = app().config;
    EXPECT_EQ(config.product_name, "Lumacrest Desktop");
    EXPECT_EQ(config.version, "1.4.3");
    EXPECT_EQ(config.identifier, "com.quennoria.lumacrest.desktop");
    EXPECT_EQ(config.csp,
              "default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "script-src 'self'");
    // A second pin on the policy: the string above is 113 bytes long.
    EXPECT_EQ(config.csp.size(), 113u);
    EXPECT_EQ(config.bundle_icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.ico"}));
}

TEST(Manifest, FrontendDirNamesTheFolderThatWasEmbedded) {
    SKIP_WITHOUT_ASSET_DECODER();
    namespace fs = std::filesystem;
    // The configured folder name is relative to src/context, and lexically_normal folds any "." or
    // ".." segments in it before the walk.
    fs::path folder =
        (fs::path(LUMACREST_SOURCE_DIR) / "src" / "context" / app().config.frontend_dir).lexically_normal();
    std::vector<std::string> keys;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Each file becomes a key in asset form, with a leading slash and forward slashes on every
        // platform: folder/index.html gives "/index.html".
        if (entry.is_regular_file()) keys.push_back("/" + entry.path().lexically_relative(folder).generic_string());
    }
    ASSERT_EQ(keys, std::vector<std::string>{"/index.html"});
    std::ifstream in(folder / "index.html", std::ios::binary);
    std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(webview::asset_get(app().assets, "/index.html"), file);
}

TEST(Manifest, AssetsAnswerOnlyTheSplashPageKey) {
    SKIP_WITHOUT_ASSET_DECODER();
    const auto& assets = app().assets;
    EXPECT_EQ(assets, context::embedded_asset_table());
    ASSERT_EQ(assets.assets.size(), 1u);
    auto page = webview::asset_get(assets, "/index.html");
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->starts_with("<!DOCTYPE html>"));
    // Lookups are exact. No leading slash is added, no case is folded, no trailing or doubled
    // slash is trimmed, and "/" does not map to a default document.
    for (std::string_view key : {"index.html", "/", "", "/INDEX.HTML", "/index.html/", "/index.htm", "//index.html"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(webview::asset_get(assets, key));
    }
}

TEST(Manifest, PageHashAdmitsExactlyTheEmbeddedScript) {
    const auto& assets = app().assets;
    EXPECT_TRUE(assets.global_hashes.empty());
    ASSERT_EQ(assets.page_hashes.size(), 1u);
    ASSERT_TRUE(assets.page_hashes.contains("/index.html"));
    const auto& hashes = assets.page_hashes.find("/index.html")->second;
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0].kind, webview::HashKind::Script);
    const std::string& source = hashes[0].source;
    // 53 bytes is "'sha256-" (8) plus 44 base64 characters for a 32-byte digest plus the closing
    // quote (1).
    ASSERT_EQ(source.size(), 53u);
    EXPECT_TRUE(source.starts_with("'sha256-"));
    EXPECT_TRUE(source.ends_with("='"));

#ifdef LUMACREST_TEST_SHA256
    std::string page = *webview::asset_get(assets, "/index.html");
    auto open = page.find("<script>");
    auto close = page.find("</script>");
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    // Skips the 8 bytes of "<script>". The hash covers exactly the text between the tags,
    // including its leading and trailing newline.
    std::string script = page.substr(open + 8, close - open - 8);
    ASSERT_TRUE(script.starts_with("\n") && script.ends_with("\n"));
    unsigned char digest[32];
    unsigned int size = 0;
    ASSERT_TRUE(EVP_Digest(script.data(), script.size(), digest, &size, EVP_sha256(), nullptr));
    // EVP_EncodeBlock writes 44 characters for 32 bytes plus a terminating NUL, hence 45 bytes of
    // room and only 44 taken back out.
    unsigned char base64[45];
    EVP_EncodeBlock(base64, digest, 32);
    EXPECT_EQ(source, "'sha256-" + std::string(reinterpret_cast<char*>(base64), 44) + "'");
#else
    GTEST_SKIP() << "no SHA-256 library for this target; the format was checked";
#endif
}

TEST(Manifest, WindowIconIsTheFirstImageOfTheIconFile) {
    const auto& icon = app().default_window_icon;
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    // 32 × 32 pixels × 4 RGBA bytes = 4096.
    ASSERT_EQ(icon.rgba.size(), 4096u);

    // icon.ico: a 6-byte header, then 16-byte entries whose first one locates the image.
    std::string ico = read_source_file("icons/icon.ico");
    // More than the 6-byte header plus one 16-byte entry, so both fields read below lie inside the
    // string.
    ASSERT_GT(ico.size(), 22u);
    // Little-endian 32-bit read: bytes at+3 down to at are shifted in, so the bytes 01 00 00 00
    // give 1.
    auto u32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(ico[at + static_cast<std::size_t>(i)]);
        return value;
    };
    // The first entry starts at byte 6. Its image byte size sits 8 bytes into the entry (14) and
    // its image offset 12 bytes in (18).
    std::uint32_t size = u32(14), offset = u32(18);
    ASSERT_LE(std::size_t{offset} + size, ico.size());
    int width = 0, height = 0, channels = 0;
    // Only PNG decoding is compiled in. The output is forced to 4 channels to match the record's
    // RGBA layout.
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(ico.data() + offset),
                                            static_cast<int>(size), &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    std::vector<std::uint8_t> expected(pixels, pixels + static_cast<std::size_t>(width * height * 4));
    stbi_image_free(pixels);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 32);
    EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), expected.begin(), expected.end()));
}

TEST(Manifest, PackageDescribesTheProduct) {
    const auto& package = app().package;
    EXPECT_EQ(package.display_name, "Lumacrest Desktop");
    EXPECT_EQ(package.version, (webview::SemVer{1, 4, 3, "", ""}));
    EXPECT_EQ(package.authors, "");
    EXPECT_EQ(package.description,
              "Lumacrest Desktop \xE2\x80\x94 thin native shell for Lumacrest Cloud. No local backend, no local "
              "database, no business logic.");
    EXPECT_EQ(package.package_name, "lumacrest-desktop");
}

TEST(Manifest, GlobalScriptsAreTheApiBundleThenTheOpenerApi) {
    const auto& scripts = app().global_scripts;
    ASSERT_EQ(scripts.size(), 2u);
    // Equal data pointers show that each entry refers to the same storage as the script accessor,
    // not to a copy of it.
    EXPECT_EQ(scripts[0].data(), webview::page_api_script().data());
    EXPECT_EQ(scripts[0], webview::page_api_script());
    EXPECT_EQ(scripts[1].data(), webview::opener_page_api_script().data());
    EXPECT_EQ(scripts[1], webview::opener_page_api_script());
}

TEST(Manifest, EveryBuildYieldsAnEqualRecord) {
    auto first = context::generate_app_context(context::embedded_asset_table());
    auto second = context::generate_app_context(context::embedded_asset_table());
    EXPECT_EQ(first, second);
    // Equal pixel pointers show that the two records share one icon buffer rather than each
    // holding its own.
    EXPECT_EQ(first.default_window_icon.rgba.data(), second.default_window_icon.rgba.data());
}

}  // namespace
