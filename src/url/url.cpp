#include "url/url.hpp"

#include "url/encoding.hpp"
#include "url/host.hpp"

#include <cstddef>

namespace lumacrest::url {
namespace {

// The parser's states, named and linked as in the URL Standard so the two can be read
// side by side.
enum class State {
    SchemeStart,                    // https://url.spec.whatwg.org/#scheme-start-state
    Scheme,                         // https://url.spec.whatwg.org/#scheme-state
    NoScheme,                       // https://url.spec.whatwg.org/#no-scheme-state
    SpecialRelativeOrAuthority,     // https://url.spec.whatwg.org/#special-relative-or-authority-state
    PathOrAuthority,                // https://url.spec.whatwg.org/#path-or-authority-state
    Relative,                       // https://url.spec.whatwg.org/#relative-state
    RelativeSlash,                  // https://url.spec.whatwg.org/#relative-slash-state
    SpecialAuthoritySlashes,        // https://url.spec.whatwg.org/#special-authority-slashes-state
    SpecialAuthorityIgnoreSlashes,  // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
    Authority,                      // https://url.spec.whatwg.org/#authority-state
    Host,                           // https://url.spec.whatwg.org/#host-state
    Hostname,                       // https://url.spec.whatwg.org/#hostname-state (the setters' entry; parses as Host)
    Port,                           // https://url.spec.whatwg.org/#port-state
    File,                           // https://url.spec.whatwg.org/#file-state
    FileSlash,                      // https://url.spec.whatwg.org/#file-slash-state
    FileHost,                       // https://url.spec.whatwg.org/#file-host-state
    PathStart,                      // https://url.spec.whatwg.org/#path-start-state
    Path,                           // https://url.spec.whatwg.org/#path-state
    OpaquePath,                     // https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
    Query,                          // https://url.spec.whatwg.org/#query-state
    Fragment,                       // https://url.spec.whatwg.org/#fragment-state
};

constexpr int eof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return true;
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool is_single_dot_segment(std::string_view s) {
    return s == "." || equals_ignore_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
           equals_ignore_case(s, "%2e%2e");
}

// Paths are kept serialized ("/a/b"): segments never hold a '/', so each '/' starts one.
std::string_view first_segment(std::string_view path) {
    if (path.empty()) return {};
    const std::size_t end = path.find('/', 1);
    return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

bool has_single_segment(std::string_view path) {
    return !path.empty() && path.find('/', 1) == std::string_view::npos;
}

void shorten_path(std::string& path, std::string_view scheme) {
    if (scheme == "file" && has_single_segment(path) &&
        is_normalized_windows_drive_letter(first_segment(path))) {
        return;
    }
    const std::size_t last = path.rfind('/');
    if (last != std::string::npos) path.erase(last);
}

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Leading and trailing C0 controls and spaces are dropped, tabs and newlines anywhere.
std::string_view clean_input(std::string_view input, std::string& storage) {
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    bool has_tab_or_newline = false;
    for (char c : input) has_tab_or_newline = has_tab_or_newline || is_tab_or_newline(c);
    if (has_tab_or_newline) {
        std::string stripped;
        stripped.reserve(input.size());
        for (char c : input) {
            if (!is_tab_or_newline(c)) stripped += c;
        }
        storage = std::move(stripped);
        input = storage;
    }
    std::string repaired;
    if (replace_invalid_utf8(input, repaired)) {
        storage = std::move(repaired);
        input = storage;
    }
    return input;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::optional<Url> parse(std::string_view raw_input, const Url* base) {
    std::string storage;
    const std::string_view input = clean_input(raw_input, storage);
    const auto n = static_cast<std::ptrdiff_t>(input.size());

    Url url;
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    bool special = false;

    std::ptrdiff_t pointer = 0;
    const auto at = [&](std::ptrdiff_t i) -> int {
        return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : eof;
    };
    const auto from_pointer = [&]() -> std::string_view {
        return pointer < n ? input.substr(static_cast<std::size_t>(pointer)) : std::string_view{};
    };
    const auto append_segment = [&](std::string_view segment) {
        url.path += '/';
        url.path += segment;
    };

    while (true) {
        const int c = at(pointer);
        switch (state) {
            case State::SchemeStart:
                if (is_alpha(c)) {
                    buffer += to_lower(c);
                    state = State::Scheme;
                } else {
                    state = State::NoScheme;
                    --pointer;
                }
                break;

            case State::Scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += to_lower(c);
                } else if (c == ':') {
                    url.scheme = std::move(buffer);
                    buffer.clear();
                    special = is_special_scheme(url.scheme);
                    if (url.scheme == "file") {
                        state = State::File;
                    } else if (special && base != nullptr && base->scheme == url.scheme) {
                        state = State::SpecialRelativeOrAuthority;
                    } else if (special) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (at(pointer + 1) == '/') {
                        state = State::PathOrAuthority;
                        ++pointer;
                    } else {
                        url.has_opaque_path = true;
                        state = State::OpaquePath;
                    }
                } else {
                    // Not a scheme after all: start over, reading the input as relative.
                    buffer.clear();
                    state = State::NoScheme;
                    pointer = -1;
                }
                break;

            case State::NoScheme:
                if (base == nullptr || (base->has_opaque_path && c != '#')) {
                    return std::nullopt;
                } else if (base->has_opaque_path && c == '#') {
                    url.scheme = base->scheme;
                    special = is_special_scheme(url.scheme);
                    url.path = base->path;
                    url.has_opaque_path = true;
                    url.query = base->query;
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (base->scheme != "file") {
                    state = State::Relative;
                    --pointer;
                } else {
                    state = State::File;
                    --pointer;
                }
                break;

            case State::SpecialRelativeOrAuthority:
                if (c == '/' && at(pointer + 1) == '/') {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++pointer;
                } else {
                    state = State::Relative;
                    --pointer;
                }
                break;

            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --pointer;
                }
                break;

            case State::Relative:
                url.scheme = base->scheme;
                special = is_special_scheme(url.scheme);
                if (c == '/' || (special && c == '\\')) {
                    state = State::RelativeSlash;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = std::string();
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    } else if (c != eof) {
                        url.query.reset();
                        shorten_path(url.path, url.scheme);
                        state = State::Path;
                        --pointer;
                    }
                }
                break;

            case State::RelativeSlash:
                if (special && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    state = State::Path;
                    --pointer;
                }
                break;

            case State::SpecialAuthoritySlashes:
                if (c == '/' && at(pointer + 1) == '/') {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++pointer;
                } else {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    --pointer;
                }
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --pointer;
                }
                break;

            case State::Authority:
                if (c == '@') {
                    // Everything up to the last '@' is userinfo; earlier ones are data.
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (std::size_t i = 0; i < buffer.size(); ++i) {
                        if (buffer[i] == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode_append(password_token_seen ? url.password : url.username,
                                              std::string_view(buffer).substr(i, 1),
                                              EncodeSet::userinfo);
                    }
                    buffer.clear();
                } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return std::nullopt;
                    pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Host:
            case State::Hostname:
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return std::nullopt;
                    auto host = parse_host(buffer, !special);
                    if (!host) return std::nullopt;
                    url.host = std::move(host);
                    buffer.clear();
                    state = State::Port;
                } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    --pointer;
                    if (special && buffer.empty()) return std::nullopt;
                    auto host = parse_host(buffer, !special);
                    if (!host) return std::nullopt;
                    url.host = std::move(host);
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Port:
                if (is_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char digit : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                            if (port > 65535) return std::nullopt;
                        }
                        const auto value = static_cast<std::uint16_t>(port);
                        if (default_port(url.scheme) == value) {
                            url.port.reset();
                        } else {
                            url.port = value;
                        }
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --pointer;
                } else {
                    return std::nullopt;
                }
                break;

            case State::File:
                url.scheme = "file";
                special = true;
                url.host = std::string();
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base != nullptr && base->scheme == "file") {
                    url.host = base->host;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = std::string();
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    } else if (c != eof) {
                        url.query.reset();
                        if (!starts_with_windows_drive_letter(from_pointer())) {
                            shorten_path(url.path, url.scheme);
                        } else {
                            url.path.clear();
                        }
                        state = State::Path;
                        --pointer;
                    }
                } else {
                    state = State::Path;
                    --pointer;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    if (base != nullptr && base->scheme == "file") {
                        url.host = base->host;
                        if (!starts_with_windows_drive_letter(from_pointer()) &&
                            is_normalized_windows_drive_letter(first_segment(base->path))) {
                            append_segment(first_segment(base->path));
                        }
                    }
                    state = State::Path;
                    --pointer;
                }
                break;

            case State::FileHost:
                if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    if (is_windows_drive_letter(buffer)) {
                        // "file://C:/" names a drive, not a host: the buffer becomes the
                        // first path segment.
                        state = State::Path;
                    } else if (buffer.empty()) {
                        url.host = std::string();
                        state = State::PathStart;
                    } else {
                        auto host = parse_host(buffer, false);
                        if (!host) return std::nullopt;
                        if (*host == "localhost") host->clear();
                        url.host = std::move(host);
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::PathStart:
                if (special) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --pointer;
                } else if (c == '?') {
                    url.query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (c != eof) {
                    state = State::Path;
                    if (c != '/') --pointer;
                }
                break;

            case State::Path:
                if (c == eof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special && c == '\\');
                    if (is_double_dot_segment(buffer)) {
                        shorten_path(url.path, url.scheme);
                        if (!slash) append_segment("");
                    } else if (is_single_dot_segment(buffer)) {
                        if (!slash) append_segment("");
                    } else {
                        if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
                            buffer[1] = ':';
                        }
                        append_segment(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = std::string();
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    }
                } else {
                    const char byte = static_cast<char>(c);
                    percent_encode_append(buffer, std::string_view(&byte, 1), EncodeSet::path);
                }
                break;

            case State::OpaquePath:
                if (c == '?' || c == '#' || c == eof) {
                    // Spaces at the end of an opaque path would not survive a reparse.
                    while (!url.path.empty() && url.path.back() == ' ') url.path.pop_back();
                    if (c == '?') {
                        url.query = std::string();
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    }
                } else {
                    const char byte = static_cast<char>(c);
                    percent_encode_append(url.path, std::string_view(&byte, 1), EncodeSet::c0_control);
                }
                break;

            case State::Query:
                if (c == '#' || c == eof) {
                    percent_encode_append(*url.query, buffer,
                                          special ? EncodeSet::special_query : EncodeSet::query);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Fragment:
                if (c != eof) {
                    const char byte = static_cast<char>(c);
                    percent_encode_append(*url.fragment, std::string_view(&byte, 1), EncodeSet::fragment);
                }
                break;
        }
        if (pointer >= n) break;
        ++pointer;
    }
    return url;
}

std::string Url::href() const {
    std::string out = scheme;
    out += ':';
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out += ':';
                out += password;
            }
            out += '@';
        }
        out += *host;
        if (port) {
            out += ':';
            out += std::to_string(*port);
        }
    } else if (!has_opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
        // Without a host, a path starting with an empty segment would read back as one.
        out += "/.";
    }
    out += path;
    if (query) {
        out += '?';
        out += *query;
    }
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        const auto inner = parse(path);
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return "null";
    }
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
        std::string out = scheme + "://" + host.value_or("");
        if (port) out += ":" + std::to_string(*port);
        return out;
    }
    return "null";
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_and_port() const {
    if (!host) return {};
    if (!port) return *host;
    return *host + ":" + std::to_string(*port);
}

std::string Url::hostname() const { return host.value_or(""); }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::pathname() const { return path; }

std::string Url::search() const {
    if (!query || query->empty()) return {};
    return "?" + *query;
}

std::string Url::hash() const {
    if (!fragment || fragment->empty()) return {};
    return "#" + *fragment;
}

}  // namespace lumacrest::url
