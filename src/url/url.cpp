#include "url/url.hpp"

#include "url/encoding.hpp"
#include "url/host.hpp"

#include <cstddef>
#include <cstring>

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

// Whether an 8-byte word holds a byte below 0x0E (tab, LF and CR among them); exact for
// words of ASCII bytes.
bool has_byte_below_0e(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    return ((word - ones * 0x0E) & ~word & (ones * 0x80)) != 0;
}

bool has_tab_or_newline(std::string_view input) {
    std::size_t i = 0;
    for (; i + 8 <= input.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, input.data() + i, 8);
        if (!has_byte_below_0e(word)) continue;
        for (std::size_t k = i; k < i + 8; ++k) {
            if (is_tab_or_newline(input[k])) return true;
        }
    }
    for (; i < input.size(); ++i) {
        if (is_tab_or_newline(input[i])) return true;
    }
    return false;
}

// The text the parser reads: ill-formed UTF-8 replaced (first, as a browser decodes bytes
// before it parses the text), leading and trailing C0 controls and spaces dropped, tabs and
// newlines dropped anywhere. Valid ASCII input is returned as a view of `input`.
std::string_view clean_input(std::string_view input, std::string& storage) {
    if (!is_ascii(input)) {
        std::string repaired;
        if (replace_invalid_utf8(input, repaired)) {
            storage = std::move(repaired);
            input = storage;
        }
    }
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    if (has_tab_or_newline(input)) {
        std::string stripped;
        stripped.reserve(input.size());
        for (char c : input) {
            if (!is_tab_or_newline(c)) stripped += c;
        }
        storage = std::move(stripped);
        input = storage;
    }
    return input;
}

bool is_scheme_char(int c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }

// Where the run of bytes starting at `from` ends: at the first byte `stops` holds, or at
// the end of the input.
template <typename Stop>
std::size_t run_end(std::string_view input, std::size_t from, Stop stops) {
    while (from < input.size() && !stops(input[from])) ++from;
    return from;
}

// The scheme's default port, after which the standard names the special schemes.
std::optional<std::uint16_t> special_scheme_port(std::string_view scheme, bool& special) {
    special = true;
    switch (scheme.size()) {
        case 2:
            if (scheme == "ws") return 80;
            break;
        case 3:
            if (scheme == "wss") return 443;
            if (scheme == "ftp") return 21;
            break;
        case 4:
            if (scheme == "http") return 80;
            if (scheme == "file") return std::nullopt;
            break;
        case 5:
            if (scheme == "https") return 443;
            break;
        default:
            break;
    }
    special = false;
    return std::nullopt;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    bool special = false;
    special_scheme_port(scheme, special);
    return special;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    bool special = false;
    return special_scheme_port(scheme, special);
}

std::optional<Url> parse(std::string_view raw_input, const Url* base) {
    std::string storage;
    const std::string_view input = clean_input(raw_input, storage);
    const auto n = static_cast<std::ptrdiff_t>(input.size());

    Url url;
    State state = State::SchemeStart;
    bool special = false;
    // Set in the authority state: where the authority ends (the host and port lie before it).
    std::ptrdiff_t authority_end = 0;

    std::ptrdiff_t pointer = 0;
    const auto at = [&](std::ptrdiff_t i) -> int {
        return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : eof;
    };
    const auto from_pointer = [&]() -> std::string_view {
        return pointer < n ? input.substr(static_cast<std::size_t>(pointer)) : std::string_view{};
    };
    const auto between = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
        return input.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    };
    const auto ends_authority = [&](char c) {
        return c == '/' || c == '?' || c == '#' || (special && c == '\\');
    };
    const auto append_segment = [&](std::string_view segment) {
        url.path += '/';
        url.path += segment;
    };
    const auto set_scheme = [&](std::string_view scheme) {
        url.scheme.assign(scheme);
        special_scheme_port(url.scheme, special);
    };

    while (true) {
        const int c = at(pointer);
        switch (state) {
            case State::SchemeStart:
                state = is_alpha(c) ? State::Scheme : State::NoScheme;
                --pointer;
                break;

            case State::Scheme: {
                // The scheme always starts the input; read it whole.
                const auto end = static_cast<std::ptrdiff_t>(
                    run_end(input, 0, [](char b) { return !is_scheme_char(static_cast<unsigned char>(b)); }));
                if (at(end) != ':') {
                    // Not a scheme after all: start over, reading the input as relative.
                    state = State::NoScheme;
                    pointer = -1;
                    break;
                }
                url.scheme.resize(static_cast<std::size_t>(end));
                for (std::ptrdiff_t i = 0; i < end; ++i) url.scheme[static_cast<std::size_t>(i)] = to_lower(at(i));
                special_scheme_port(url.scheme, special);
                pointer = end;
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
                break;
            }

            case State::NoScheme:
                if (base == nullptr || (base->has_opaque_path && c != '#')) {
                    return std::nullopt;
                } else if (base->has_opaque_path && c == '#') {
                    set_scheme(base->scheme);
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
                set_scheme(base->scheme);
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

            case State::Authority: {
                // The whole authority at once: everything up to its last '@' is userinfo
                // (earlier ones are data), split at the first ':' into name and password.
                authority_end = static_cast<std::ptrdiff_t>(
                    run_end(input, static_cast<std::size_t>(pointer), ends_authority));
                const std::string_view authority = between(pointer, authority_end);
                const std::size_t at_sign = authority.rfind('@');
                if (at_sign != std::string_view::npos) {
                    const std::string_view userinfo = authority.substr(0, at_sign);
                    const std::size_t colon = userinfo.find(':');
                    percent_encode_append(url.username, userinfo.substr(0, colon), EncodeSet::userinfo);
                    if (colon != std::string_view::npos) {
                        percent_encode_append(url.password, userinfo.substr(colon + 1), EncodeSet::userinfo);
                    }
                    pointer += static_cast<std::ptrdiff_t>(at_sign) + 1;
                    if (pointer == authority_end) return std::nullopt;
                }
                state = State::Host;
                --pointer;
                break;
            }

            case State::Host: {
                // The host runs to the authority's end, or to a ':' outside brackets.
                std::ptrdiff_t end = pointer;
                bool inside_brackets = false;
                for (; end < authority_end; ++end) {
                    const int b = at(end);
                    if (b == ':' && !inside_brackets) break;
                    if (b == '[') inside_brackets = true;
                    if (b == ']') inside_brackets = false;
                }
                if (end == pointer && (special || end < authority_end)) return std::nullopt;
                auto host = parse_host(between(pointer, end), !special);
                if (!host) return std::nullopt;
                url.host = std::move(host);
                if (end < authority_end) {
                    state = State::Port;
                    pointer = end;
                } else {
                    state = State::PathStart;
                    pointer = end - 1;
                }
                break;
            }

            case State::Port: {
                // The port runs to the authority's end and holds digits only.
                std::uint32_t port = 0;
                const std::ptrdiff_t start = pointer;
                for (; pointer < authority_end; ++pointer) {
                    const int digit = at(pointer);
                    if (!is_digit(digit)) return std::nullopt;
                    port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                    if (port > 65535) return std::nullopt;
                }
                if (pointer > start) {
                    const auto value = static_cast<std::uint16_t>(port);
                    if (default_port(url.scheme) == value) {
                        url.port.reset();
                    } else {
                        url.port = value;
                    }
                }
                state = State::PathStart;
                --pointer;
                break;
            }

            case State::File:
                set_scheme("file");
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

            case State::FileHost: {
                const auto end = static_cast<std::ptrdiff_t>(run_end(
                    input, static_cast<std::size_t>(pointer),
                    [](char b) { return b == '/' || b == '\\' || b == '?' || b == '#'; }));
                const std::string_view buffer = between(pointer, end);
                if (is_windows_drive_letter(buffer)) {
                    // "file://C:/" names a drive, not a host: the path state reads it again
                    // as the first segment.
                    state = State::Path;
                    --pointer;
                } else if (buffer.empty()) {
                    url.host = std::string();
                    state = State::PathStart;
                    --pointer;
                } else {
                    auto host = parse_host(buffer, false);
                    if (!host) return std::nullopt;
                    if (*host == "localhost") host->clear();
                    url.host = std::move(host);
                    state = State::PathStart;
                    pointer = end - 1;
                }
                break;
            }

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

            case State::Path: {
                // One segment at once, percent-encoded straight into the path; dot segments
                // are taken out again.
                const auto end = static_cast<std::ptrdiff_t>(run_end(
                    input, static_cast<std::size_t>(pointer),
                    [special](char b) { return b == '/' || b == '?' || b == '#' || (special && b == '\\'); }));
                const int terminator = at(end);
                const bool slash = terminator == '/' || (special && terminator == '\\');
                if (url.path.empty()) url.path.reserve(static_cast<std::size_t>(n - pointer) + 1);
                const std::size_t segment_start = url.path.size();
                url.path += '/';
                percent_encode_append(url.path, between(pointer, end), EncodeSet::path);
                const std::string_view segment = std::string_view(url.path).substr(segment_start + 1);
                if (is_double_dot_segment(segment)) {
                    url.path.resize(segment_start);
                    shorten_path(url.path, url.scheme);
                    if (!slash) append_segment("");
                } else if (is_single_dot_segment(segment)) {
                    url.path.resize(segment_start);
                    if (!slash) append_segment("");
                } else if (segment_start == 0 && url.scheme == "file" && is_windows_drive_letter(segment)) {
                    url.path[2] = ':';
                }
                pointer = end;
                if (terminator == '?') {
                    url.query = std::string();
                    state = State::Query;
                } else if (terminator == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                }
                break;
            }

            case State::OpaquePath: {
                const auto end = static_cast<std::ptrdiff_t>(run_end(
                    input, static_cast<std::size_t>(pointer), [](char b) { return b == '?' || b == '#'; }));
                std::string_view opaque = between(pointer, end);
                // A space right before '?' or '#' is written as %20, so that the path's end
                // survives a reparse, which trims trailing spaces.
                const bool escape_last_space = end < n && !opaque.empty() && opaque.back() == ' ';
                if (escape_last_space) opaque.remove_suffix(1);
                percent_encode_append(url.path, opaque, EncodeSet::c0_control);
                if (escape_last_space) url.path += "%20";
                pointer = end;
                if (at(end) == '?') {
                    url.query = std::string();
                    state = State::Query;
                } else if (at(end) == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                }
                break;
            }

            case State::Query: {
                const auto end = static_cast<std::ptrdiff_t>(
                    run_end(input, static_cast<std::size_t>(pointer), [](char b) { return b == '#'; }));
                percent_encode_append(*url.query, between(pointer, end),
                                      special ? EncodeSet::special_query : EncodeSet::query);
                pointer = end;
                if (end < n) {
                    url.fragment = std::string();
                    state = State::Fragment;
                }
                break;
            }

            case State::Fragment:
                percent_encode_append(*url.fragment, from_pointer(), EncodeSet::fragment);
                pointer = n;
                break;
        }
        if (pointer >= n) break;
        ++pointer;
    }
    return url;
}

std::string Url::href() const {
    std::string out;
    out.reserve(scheme.size() + username.size() + password.size() + host.value_or("").size() +
                path.size() + query.value_or("").size() + fragment.value_or("").size() + 16);
    out += scheme;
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
