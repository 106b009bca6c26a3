// Writes the C++ source that carries the shell's embedded content:
//   - every file of the frontend folder, Brotli-compressed, keyed by "/" + its path in
//     the folder, with the CSP hash sources of the inline scripts of each HTML page;
//   - the fullscreen-key script, byte for byte;
//   - the first image of the application icon, decoded to straight RGBA.
//
// usage: embed_assets <out.cpp> <frontend dir as written> <frontend dir> <key script> <icon.ico>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t window_icon_size = 32;

struct Failure {
    std::string message;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{"cannot read " + path.string()};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string brotli_compress(std::string_view data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_TEXT, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw Failure{"brotli compression failed"};
    }
    out.resize(size);
    return out;
}

// "'sha256-<base64>'", the CSP source expression that admits exactly this script text.
std::string csp_sha256_source(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (!EVP_Digest(text.data(), text.size(), digest, &digest_size, EVP_sha256(), nullptr)) {
        throw Failure{"SHA-256 failed"};
    }
    unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    int length = EVP_EncodeBlock(base64, digest, static_cast<int>(digest_size));
    return "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<std::size_t>(length)) + "'";
}

// The texts between each inline <script> tag and its </script>; scripts with a src
// attribute load from elsewhere and are left to script-src 'self'.
std::vector<std::string_view> inline_scripts(std::string_view html) {
    std::vector<std::string_view> scripts;
    std::size_t pos = 0;
    while ((pos = html.find("<script", pos)) != std::string_view::npos) {
        std::size_t tag_end = html.find('>', pos);
        if (tag_end == std::string_view::npos) throw Failure{"unterminated <script> tag"};
        std::string_view tag = html.substr(pos, tag_end - pos);
        std::size_t body = tag_end + 1;
        std::size_t close = html.find("</script>", body);
        if (close == std::string_view::npos) throw Failure{"<script> without </script>"};
        if (tag.find(" src=") == std::string_view::npos) scripts.push_back(html.substr(body, close - body));
        pos = close;
    }
    return scripts;
}

std::vector<std::uint8_t> first_icon_image_rgba(const std::string& ico) {
    auto u16 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(ico[at]) |
                                          static_cast<std::uint8_t>(ico[at + 1]) << 8);
    };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (ico.size() < 22 || u16(0) != 0 || u16(2) != 1 || u16(4) == 0) throw Failure{"not an icon file"};
    std::uint32_t size = u32(6 + 8);
    std::uint32_t offset = u32(6 + 12);
    if (offset > ico.size() || size > ico.size() - offset) throw Failure{"icon entry outside the file"};
    static constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";
    if (std::string_view(ico).substr(offset, png_signature.size()) != png_signature) {
        throw Failure{"the first icon image is not stored as PNG"};
    }
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(ico.data() + offset),
                                            static_cast<int>(size), &width, &height, &channels, 4);
    if (!pixels) throw Failure{std::string("cannot decode the first icon image: ") + stbi_failure_reason()};
    std::vector<std::uint8_t> rgba(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    stbi_image_free(pixels);
    if (width != static_cast<int>(window_icon_size) || height != static_cast<int>(window_icon_size)) {
        throw Failure{"the first icon image must be 32 x 32"};
    }
    return rgba;
}

// A string literal of arbitrary bytes, split over lines; every byte as \xNN so that no
// escape runs into the next character.
void write_literal(std::ostream& out, std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    out << "\n";
    for (std::size_t i = 0; i < bytes.size(); i += 32) {
        out << "    \"";
        for (unsigned char c : bytes.substr(i, 32)) out << "\\x" << hex[c >> 4] << hex[c & 15];
        out << "\"\n";
    }
    if (bytes.empty()) out << "    \"\"\n";
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string generate(std::string_view frontend_dir_text, const fs::path& frontend_dir,
                     const std::string& key_script, const std::vector<std::uint8_t>& icon) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(frontend_dir)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) throw Failure{"the frontend folder " + frontend_dir.string() + " holds no file"};

    std::vector<bool> has_hashes(files.size(), false);
    std::ostringstream out;
    out << "// Generated at build time by tools/embed_assets; do not edit.\n"
           "#include \"context/embedded_data.hpp\"\n\n"
           "namespace lumacrest::context::embedded {\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string text = read_file(files[i]);
        std::string compressed = brotli_compress(text);
        out << "// " << fs::relative(files[i], frontend_dir).generic_string() << ": " << text.size()
            << " bytes, " << compressed.size() << " compressed\n";
        out << "constexpr std::string_view file_" << i << "_brotli{";
        write_literal(out, compressed);
        out << "    , " << compressed.size() << "};\n";
        if (files[i].extension() == ".html") {
            auto scripts = inline_scripts(text);
            if (!scripts.empty()) {
                has_hashes[i] = true;
                out << "constexpr std::string_view file_" << i << "_script_hashes[] = {\n";
                for (auto script : scripts) out << "    \"" << csp_sha256_source(script) << "\",\n";
                out << "};\n";
            }
        }
        out << "\n";
    }
    out << "constexpr File files[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string key = "/" + fs::relative(files[i], frontend_dir).generic_string();
        out << "    {" << quoted(key) << ", file_" << i << "_brotli, "
            << (has_hashes[i] ? "file_" + std::to_string(i) + "_script_hashes" : std::string("{}")) << "},\n";
    }
    out << "};\n\n}  // namespace\n\n";
    out << "const std::string_view frontend_dir = " << quoted(frontend_dir_text) << ";\n";
    out << "const std::span<const File> frontend_files{files};\n\n";
    out << "const std::string_view fullscreen_key_script_text{";
    write_literal(out, key_script);
    out << "    , " << key_script.size() << "};\n\n";
    out << "const std::uint8_t window_icon_rgba[" << icon.size() << "] = {\n";
    for (std::size_t i = 0; i < icon.size(); i += 16) {
        out << "   ";
        for (std::size_t j = i; j < std::min(i + 16, icon.size()); ++j) out << " " << unsigned{icon[j]} << ",";
        out << "\n";
    }
    out << "};\n\n}  // namespace lumacrest::context::embedded\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: embed_assets <out.cpp> <frontend dir as written> <frontend dir> <key script> <icon.ico>\n");
        return 2;
    }
    try {
        fs::path out_path = argv[1];
        std::string generated =
            generate(argv[2], argv[3], read_file(argv[4]), first_icon_image_rgba(read_file(argv[5])));
        std::error_code ignored;
        fs::create_directories(out_path.parent_path(), ignored);
        std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
        out << generated;
        if (!out.flush()) throw Failure{"cannot write " + out_path.string()};
        return 0;
    } catch (const Failure& failure) {
        std::fprintf(stderr, "embed_assets: %s\n", failure.message.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "embed_assets: %s\n", error.what());
    }
    return 1;
}
