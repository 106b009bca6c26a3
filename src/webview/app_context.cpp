/*
 * Reads embedded assets out of their Brotli-compressed form and parses version strings by Semantic
 * Versioning rules. asset_get finds a key and hands its bytes to brotli_decompress, which yields
 * the whole decoded text or nothing. parse_semver cuts off the build part, then the pre-release,
 * checks each with valid_identifiers, and reads the three core numbers with numeric.
 */
#include "webview/app_context.hpp"

#include "webview/assets.hpp"

#ifndef LUMACREST_NO_BROTLI
#include <brotli/decode.h>
#endif

#include <charconv>

namespace lumacrest::webview {

#ifdef LUMACREST_NO_BROTLI
// Built without a decoder: no asset can be read.
std::optional<std::string> brotli_decompress(std::string_view) { return std::nullopt; }
#else
std::optional<std::string> brotli_decompress(std::string_view compressed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    std::string out;
    auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    std::size_t available_in = compressed.size();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Decodes in 16 KiB pieces. The loop goes on only while the output buffer came back full, so
    // truncated input (needs more input) or corrupt input (error) ends it without success.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t chunk[16384];
        std::uint8_t* next_out = chunk;
        std::size_t available_out = sizeof chunk;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    // A stream that stops early or has bytes after its end is not an asset we made.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    return out;
}
#endif

std::optional<std::string> asset_get(const AssetTable& table, std::string_view key) {
    // The transparent comparator finds a string_view key without building a string. A key that is
    // present but whose bytes fail to decode also yields nothing.
    auto it = table.assets.find(key);
    if (it == table.assets.end()) return std::nullopt;
    return brotli_decompress(it->second);
}

namespace {

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric part: digits only, no leading zero unless it is "0".
std::optional<std::uint64_t> numeric(std::string_view text) {
    // Rejects "" and "01" but accepts "0". from_chars then refuses signs, anything after the
    // digits, and values past 64 bits.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Dot-separated identifiers; in a pre-release, purely numeric ones have no leading zero.
bool valid_identifiers(std::string_view text, bool pre_release) {
    if (text.empty()) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty()) return false;
        bool all_digits = true;
        for (char c : part) {
            if (!is_identifier_char(c)) return false;
            if (c < '0' || c > '9') all_digits = false;
        }
        // Build metadata may keep leading zeros ("001"), but a pre-release may not ("rc.01"
        // fails).
        if (pre_release && all_digits && part.size() > 1 && part[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    // The build part is cut first, so a '-' inside it is never taken as the pre-release start. For
    // "1.2.3-rc.1+exp.5" this gives build "exp.5", pre-release "rc.1", and core 1, 2, 3.
    std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        std::string_view build = text.substr(plus + 1);
        if (!valid_identifiers(build, false)) return std::nullopt;
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        std::string_view pre = text.substr(dash + 1);
        if (!valid_identifiers(pre, true)) return std::nullopt;
        version.pre_release = std::string(pre);
        text = text.substr(0, dash);
    }
    std::size_t first = text.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    std::size_t second = text.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto major = numeric(text.substr(0, first));
    auto minor = numeric(text.substr(first + 1, second - first - 1));
    auto patch = numeric(text.substr(second + 1));
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

}  // namespace lumacrest::webview
