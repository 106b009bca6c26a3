/*
 * Answers app-scheme requests from the embedded asset table and builds each page's
 * Content-Security-Policy. serve_request parses the address, decompresses the asset of a local
 * page, labels it with content_type_for, and in HTML swaps the style nonce placeholder for a fresh
 * random nonce. It then merges the global and page hashes and passes them with the nonce to
 * compose_csp. compose_csp parses the configured policy into directives, adds each source to the
 * directive that governs it, and writes the policy back out.
 */
#include "webview/assets.hpp"

#include <algorithm>
#include <array>
#include <random>

#include "url/url.hpp"
#include "webview/admission.hpp"

namespace lumacrest::webview {

std::string_view content_type_for(std::string_view path) {
    struct Entry {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr std::array<Entry, 18> types{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    }};
    // Only the last path segment counts, and its extension runs from its last dot, lowercased.
    // "img/Logo.PNG" gives image/png. "a.tar.gz" gives ".gz", which like a dotless name falls to
    // application/octet-stream.
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string extension;
        for (char c : name.substr(dot)) extension += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        for (const Entry& entry : types)
            if (entry.extension == extension) return entry.type;
    }
    return "application/octet-stream";
}

namespace {

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

std::vector<std::string> split_blanks(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' || text[i] == '\f')) ++i;
        std::size_t start = i;
        while (i < text.size() && !(text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' || text[i] == '\f')) ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> directives;
    std::size_t start = 0;
    // The <= lets the text after the last ';' be read. Segments with no words, as after a trailing
    // ';', are dropped. The first word names the directive, as written.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::vector<std::string> words = split_blanks(policy.substr(start, end - start));
        if (!words.empty()) {
            Directive directive{words.front(), {words.begin() + 1, words.end()}};
            directives.push_back(std::move(directive));
        }
        start = end + 1;
    }
    return directives;
}

Directive& directive_for(std::vector<Directive>& directives, std::string_view name) {
    for (Directive& d : directives)
        if (d.name == name) return d;
    // A missing directive is created from default-src's sources. Once script-src or style-src
    // exists, a browser stops falling back to default-src for it, so a directive holding only
    // hashes would drop what default-src allowed. The returned reference holds only until the
    // vector grows again.
    std::vector<std::string> fallback;
    for (const Directive& d : directives)
        if (d.name == "default-src") fallback = d.sources;
    // 'none' cannot stand beside other sources; what the hashes add replaces it.
    std::erase(fallback, "'none'");
    directives.push_back(Directive{std::string(name), std::move(fallback)});
    return directives.back();
}

void add_source(Directive& directive, const std::string& source) {
    // Any added source makes 'none' meaningless, so it is removed. Duplicates are not added twice.
    std::erase(directive.sources, "'none'");
    if (std::find(directive.sources.begin(), directive.sources.end(), source) == directive.sources.end())
        directive.sources.push_back(source);
}

// The sources that govern `name`: its own directive, else default-src's.
bool allows_unsafe_inline(const std::vector<Directive>& directives, std::string_view name) {
    const Directive* governing = nullptr;
    for (const Directive& d : directives)
        if (d.name == name) governing = &d;
    if (governing == nullptr)
        for (const Directive& d : directives)
            if (d.name == "default-src") governing = &d;
    if (governing == nullptr) return false;
    return std::find(governing->sources.begin(), governing->sources.end(), "'unsafe-inline'") != governing->sources.end();
}

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Each whole three-byte group gives four characters. One or two leftover bytes are padded with
    // "==" or "=". For "Ma" the loop does nothing and the second branch gives "TWE=".
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    if (i + 1 == bytes.size()) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

}  // namespace

std::string compose_csp(std::string_view policy, const std::vector<HashSource>& hashes,
                        std::optional<std::string_view> style_nonce) {
    std::vector<Directive> directives = parse_policy(policy);
    // Checked before anything is added. When the governing style directive allows 'unsafe-inline',
    // style hashes and the nonce are left out, since a browser that sees a hash or nonce ignores
    // 'unsafe-inline' and would block other inline styles.
    bool style_inline = allows_unsafe_inline(directives, "style-src");
    for (const HashSource& hash : hashes) {
        if (hash.kind == HashKind::Script) {
            add_source(directive_for(directives, "script-src"), hash.source);
        } else if (!style_inline) {
            add_source(directive_for(directives, "style-src"), hash.source);
        }
    }
    if (style_nonce && !style_inline)
        add_source(directive_for(directives, "style-src"), "'nonce-" + std::string(*style_nonce) + "'");
    std::string out;
    for (const Directive& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const std::string& source : d.sources) out += " " + source;
    }
    return out;
}

std::string make_nonce() {
    std::random_device device;
    std::string bytes;
    // Sixteen random bytes, each word taken low byte first. Their base64 is 24 characters, ending
    // in "==".
    for (int i = 0; i < 4; ++i) {
        std::uint32_t word = device();
        for (int b = 0; b < 4; ++b) bytes += static_cast<char>((word >> (8 * b)) & 0xff);
    }
    return base64(bytes);
}

AssetResponse serve_request(const AppContext& context, std::string_view uri) {
    AssetResponse response;
    std::optional<url::Url> parsed = url::parse(uri);
    // An unparsable address, or one of another scheme (the asset scheme included), gets 403.
    if (!parsed || parsed->scheme != app_scheme) {
        response.status = 403;
        response.content_type = "text/plain; charset=utf-8";
        response.body = "forbidden";
        return response;
    }
    std::optional<std::string> body;
    std::string key = parsed->path;
    // Only a local page reads the table. Any other app-scheme address, or a key that is missing or
    // undecodable, gets 404.
    if (is_local_page(&*parsed)) body = asset_get(context.assets, key);
    if (!body) {
        response.status = 404;
        response.content_type = "text/plain; charset=utf-8";
        response.body = "not found";
        return response;
    }
    response.content_type = std::string(content_type_for(key));
    std::optional<std::string> nonce;
    // Every placeholder takes the same nonce, the one also put into the policy. The search resumes
    // past the inserted text.
    if (response.content_type.starts_with("text/html")) {
        std::size_t at = body->find(style_nonce_placeholder);
        if (at != std::string::npos) {
            nonce = make_nonce();
            while (at != std::string::npos) {
                body->replace(at, style_nonce_placeholder.size(), *nonce);
                at = body->find(style_nonce_placeholder, at + nonce->size());
            }
        }
    }
    std::vector<HashSource> hashes = context.assets.global_hashes;
    if (auto page = context.assets.page_hashes.find(key); page != context.assets.page_hashes.end())
        hashes.insert(hashes.end(), page->second.begin(), page->second.end());
    // An empty configured policy sends no header, so the hashes and nonce go unused.
    if (!context.config.csp.empty())
        response.headers.emplace_back("Content-Security-Policy", compose_csp(context.config.csp, hashes, nonce));
    response.body = std::move(*body);
    return response;
}

}  // namespace lumacrest::webview
