#pragma once
// Content compiled into the executable by the build-time embedder (tools/embed_assets):
// the generated source defines everything declared here.

#include <cstdint>
#include <span>
#include <string_view>

namespace lumacrest::context::embedded {

struct File {
    std::string_view key;     // "/" + the file's path inside the frontend folder
    std::string_view brotli;  // the file's bytes, Brotli-compressed
    std::span<const std::string_view> script_hashes;  // "'sha256-...'" per inline script of a page
};

// The frontend folder, as written relative to src/context/.
extern const std::string_view frontend_dir;
extern const std::span<const File> frontend_files;

extern const std::string_view fullscreen_key_script_text;

inline constexpr std::uint32_t window_icon_size = 32;
// The first image of icons/icon.ico: straight RGBA, rows top to bottom.
extern const std::uint8_t window_icon_rgba[window_icon_size * window_icon_size * 4];

}  // namespace lumacrest::context::embedded
