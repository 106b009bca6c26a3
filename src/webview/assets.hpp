#pragma once
// Serving the embedded assets under the framework's own origin lumacrest://localhost:
// decompression, content types, and the content security policy each page is sent with.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webview/app_context.hpp"
#include "webview/backend.hpp"

namespace lumacrest::webview {

// Written by a page as <style nonce="__LUMACREST_STYLE_NONCE__">; every occurrence is
// replaced by a fresh nonce each time the page is served.
inline constexpr std::string_view style_nonce_placeholder = "__LUMACREST_STYLE_NONCE__";

// The whole stream decompressed; nothing for a damaged or truncated stream.
std::optional<std::string> brotli_decompress(std::string_view compressed);

// By the file name's extension; "application/octet-stream" for anything unknown.
std::string_view content_type_for(std::string_view path);

// The policy with the page's hash sources added to script-src (style hashes to style-src)
// and, when given, the style nonce to style-src. A directive that is missing is created
// from default-src's sources so that adding a hash never takes 'self' away. Where
// style-src allows 'unsafe-inline', style hashes and the nonce are left out: a browser
// ignores 'unsafe-inline' beside them, which would block the page's style attributes.
std::string compose_csp(std::string_view policy, const std::vector<HashSource>& hashes,
                        std::optional<std::string_view> style_nonce);

// A fresh random nonce: 16 random bytes in base64.
std::string make_nonce();

// The answer for one request under "lumacrest" or "lumacrest-asset". Only
// lumacrest://localhost/<key> is served; other hosts, unknown keys and damaged assets get 404,
// the asset scheme 403.
AssetResponse serve_request(const AppContext& context, std::string_view uri);

}  // namespace lumacrest::webview
