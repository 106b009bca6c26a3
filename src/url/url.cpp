/*
 * Parses URL strings into Url records and serializes them back. parse builds the Url in place and
 * hands it to parse_into, which cleans the input and then runs a state machine over it one byte at
 * a time. Each state reads the byte at pointer and either steps pointer back so the next state
 * reads the same byte, or jumps ahead over a run it consumed whole, such as the authority, a plain
 * path, the query or the fragment. The path is held as one serialized string of '/'-led segments,
 * which shorten_path, first_segment and the dot-segment handling all rely on. href and the
 * accessors read the fields back.
 */
#include "url/url.hpp"

#include "platform/utf8.hpp"
#include "url/byte_scan.hpp"
#include "url/encoding.hpp"
#include "url/host.hpp"

#include <algorithm>
#include <array>
#include <charconv>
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

// Returned by the reader for positions outside the input. No byte read as unsigned char equals -1,
// so states compare c against it like a byte.
constexpr int eof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// Only a is lower-cased, so b must already be lower case; "%2E" given as a matches "%2e".
bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return true;
}

// "C:" and "c|" both qualify; the normalized form below accepts only ':'.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

// The drive letter must end the text or be followed by a path, query or fragment start: "C:/x" and
// "C:" qualify, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool is_single_dot_segment(std::string_view s) {
    return s == "." || equals_ignore_case(s, "%2e");
}

// Dot segments are short and start with '.' or '%'; most segments fail this at once.
bool may_be_dot_segment(std::string_view s) {
    return !s.empty() && s.size() <= 6 && (s[0] == '.' || s[0] == '%');
}

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
           equals_ignore_case(s, "%2e%2e");
}

// Paths are kept serialized ("/a/b"): segments never hold a '/', so each '/' starts one.
std::string_view first_segment(std::string_view path) {
    // Gives the segment after the leading '/': "/a/b" and "/a" both give "a", and an empty path
    // gives an empty view.
    if (path.empty()) return {};
    const std::size_t end = path.find('/', 1);
    return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

bool has_single_segment(std::string_view path) {
    return !path.empty() && path.find('/', 1) == std::string_view::npos;
}

// Drops the last segment with its '/': "/a/b" becomes "/a", "/a" becomes "", and an empty path
// stays empty. A file path holding only a normalized drive letter, such as "/C:", is kept whole.
void shorten_path(std::string& path, bool is_file) {
    if (is_file && has_single_segment(path) &&
        is_normalized_windows_drive_letter(first_segment(path))) {
        return;
    }
    const std::size_t last = path.rfind('/');
    if (last != std::string::npos) path.erase(last);
}

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// The text the parser reads: ill-formed UTF-8 replaced (first, as a browser decodes bytes
// before it parses the text), leading and trailing C0 controls and spaces dropped, tabs and
// newlines dropped anywhere. Well-formed input without tabs or newlines is returned as a
// view of `input`.
std::string_view clean_input(std::string_view input, std::string& storage) {
    // ASCII input cannot be ill-formed UTF-8, so only other input pays for the check.
    if (!is_ascii(input)) {
        std::string repaired;
        if (platform::replace_invalid_utf8(input, repaired)) {
            storage = std::move(repaired);
            input = storage;
        }
    }
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    // find_first_of returns the input's size when nothing matches, so a copy is made only when a
    // tab or newline is present.
    if (find_first_of<false, '\t', '\n', '\r'>(input, 0) < input.size()) {
        std::string stripped;
        stripped.reserve(input.size());
        for (char c : input) {
            if (!is_tab_or_newline(c)) stripped += c;
        }
        // stripped is built from input, which may view storage holding the repaired text. It has
        // to be complete before storage is overwritten, or input would read freed bytes.
        storage = std::move(stripped);
        input = storage;
    }
    return input;
}

// Where the path starting at `from` ends, when all of it can be copied as it is: no byte
// to encode, no backslash of a special URL, no segment that might be a dot segment.
std::optional<std::size_t> plain_path_end(std::string_view input, std::size_t from, bool special) {
    // A first byte of '.' or '%' may start a dot segment, which has to be resolved segment by
    // segment.
    if (from < input.size() && (input[from] == '.' || input[from] == '%')) return std::nullopt;
    const std::size_t end = plain_path_stop(input, from, special);
    // Any stop other than '?' or '#' is a byte the plain copy cannot take as it is.
    if (end < input.size() && input[end] != '?' && input[end] != '#') return std::nullopt;
    return end;
}

bool is_scheme_char(int c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }

// Where the run of bytes starting at `from` ends: at the first byte `stops` holds, or at
// the end of the input.
template <typename Stop>
std::size_t run_end(std::string_view input, std::size_t from, Stop stops) {
    while (from < input.size() && !stops(input[from])) ++from;
    return from;
}

// The special schemes (https://url.spec.whatwg.org/#special-scheme) and the rest.
enum class SchemeKind { other, http, https, ws, wss, ftp, file };

// Dispatches on length, then compares bytes exactly. The scheme must therefore already be lower
// case, as the scheme state leaves it; "HTTP" would count as other.
SchemeKind scheme_kind(std::string_view scheme) {
    switch (scheme.size()) {
        case 2:
            if (scheme[0] == 'w' && scheme[1] == 's') return SchemeKind::ws;
            break;
        case 3:
            if (std::memcmp(scheme.data(), "wss", 3) == 0) return SchemeKind::wss;
            if (std::memcmp(scheme.data(), "ftp", 3) == 0) return SchemeKind::ftp;
            break;
        case 4:
            if (std::memcmp(scheme.data(), "http", 4) == 0) return SchemeKind::http;
            if (std::memcmp(scheme.data(), "file", 4) == 0) return SchemeKind::file;
            break;
        case 5:
            if (std::memcmp(scheme.data(), "https", 5) == 0) return SchemeKind::https;
            break;
        default:
            break;
    }
    return SchemeKind::other;
}

// file and non-special schemes have no default port, so any port they carry is kept.
std::optional<std::uint16_t> default_port(SchemeKind kind) {
    switch (kind) {
        case SchemeKind::http:
        case SchemeKind::ws: return 80;
        case SchemeKind::https:
        case SchemeKind::wss: return 443;
        case SchemeKind::ftp: return 21;
        case SchemeKind::file:
        case SchemeKind::other: break;
    }
    return std::nullopt;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) { return scheme_kind(scheme) != SchemeKind::other; }

std::optional<std::uint16_t> default_port(std::string_view scheme) { return default_port(scheme_kind(scheme)); }

namespace {

// At '?' a query starts, at '#' a fragment: the state that reads it, with the part made
// empty. Nothing for any other byte. (A function of its own rather than a lambda, so that
// the parser's state stays in a register.)
std::optional<State> start_query_or_fragment(int c, Url& url) {
    // Present but empty, which differs from no query or fragment: href writes "?" or "#" for an
    // empty one, while search and hash do not.
    if (c == '?') {
        url.query = std::string();
        return State::Query;
    }
    if (c == '#') {
        url.fragment = std::string();
        return State::Fragment;
    }
    return std::nullopt;
}

// The basic URL parser, writing into `url` (left in some state on failure).
bool parse_into(std::string_view raw_input, const Url* base, Url& url) {
    // Owns the cleaned copy when one is needed; input may view it, so it has to live for the whole
    // parse.
    std::string storage;
    const std::string_view input = clean_input(raw_input, storage);
    // Signed, because states step pointer back to -1 at the start.
    const auto n = static_cast<std::ptrdiff_t>(input.size());

    State state = State::SchemeStart;
    SchemeKind kind = SchemeKind::other;
    bool special = false;  // kind != SchemeKind::other
    // Set in the authority state: where the host and the authority end.
    std::ptrdiff_t host_end = 0;
    std::ptrdiff_t authority_end = 0;

    std::ptrdiff_t pointer = 0;
    // Reads bytes as unsigned, so 0x80 and above stay distinct from eof; any index outside 0..n-1
    // gives eof.
    const auto at = [&](std::ptrdiff_t i) -> int {
        return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : eof;
    };
    // Gives an empty view at or past the end, so the drive-letter checks always get a valid view.
    const auto from_pointer = [&]() -> std::string_view {
        return pointer < n ? input.substr(static_cast<std::size_t>(pointer)) : std::string_view{};
    };
    const auto between = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
        return input.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    };
    const auto append_segment = [&](std::string_view segment) {
        url.path += '/';
        url.path += segment;
    };
    // Keeps kind and special in step with the scheme; the states test these rather than the
    // string.
    const auto set_scheme = [&](std::string_view scheme, SchemeKind new_kind) {
        url.scheme.assign(scheme);
        kind = new_kind;
        special = kind != SchemeKind::other;
    };

    // Each pass reads the byte at pointer, runs the current state, then ends once pointer has
    // reached n, or else moves on by one. A state that wants its byte read again by the next state
    // decrements pointer first. One that consumed a run leaves pointer on its last byte or on the
    // terminator it acted on, which the increment steps past. The states thus see eof once at the
    // end, unless one moves pointer to n itself.
    while (true) {
        const int c = at(pointer);
        switch (state) {
            case State::SchemeStart:
                // Consumes nothing; the next state reads the same byte.
                state = is_alpha(c) ? State::Scheme : State::NoScheme;
                --pointer;
                break;

            case State::Scheme: {
                // The scheme always starts the input; read it whole.
                const auto end = static_cast<std::ptrdiff_t>(
                    run_end(input, 0, [](char b) { return !is_scheme_char(static_cast<unsigned char>(b)); }));
                // Covers input with no scheme, such as "localhost" or "a b:c". A pointer of -1
                // plus the loop's increment restarts at byte 0.
                if (at(end) != ':') {
                    // Not a scheme after all: start over, reading the input as relative.
                    state = State::NoScheme;
                    pointer = -1;
                    break;
                }
                url.scheme.resize(static_cast<std::size_t>(end));
                for (std::ptrdiff_t i = 0; i < end; ++i) url.scheme[static_cast<std::size_t>(i)] = to_lower(at(i));
                kind = scheme_kind(url.scheme);
                special = kind != SchemeKind::other;
                // pointer rests on the ':', which the loop's increment moves past.
                pointer = end;
                if (kind == SchemeKind::file) {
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
                // Against an opaque-path base, only a fragment on its own works, keeping the
                // base's path and query: "#x" against "mailto:a" gives "mailto:a#x". Anything else
                // against such a base fails, as does any relative input with no base.
                if (base == nullptr || (base->has_opaque_path && c != '#')) {
                    return false;
                } else if (base->has_opaque_path && c == '#') {
                    set_scheme(base->scheme, scheme_kind(base->scheme));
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
                set_scheme(base->scheme, scheme_kind(base->scheme));
                if (c == '/' || (special && c == '\\')) {
                    state = State::RelativeSlash;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    url.path = base->path;
                    url.query = base->query;
                    if (const auto next = start_query_or_fragment(c, url)) {
                        state = *next;
                    } else if (c != eof) {
                        url.query.reset();
                        shorten_path(url.path, kind == SchemeKind::file);
                        state = State::Path;
                        --pointer;
                    }
                }
                break;

            case State::RelativeSlash:
                // Special URLs accept either slash here; for others only '/' starts an authority.
                if (special && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    // A single leading slash keeps the base's credentials, host and port but none
                    // of its path.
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
                // The whole authority in one pass: everything up to its last '@' is userinfo
                // (earlier ones are data), split at the first ':' into name and password;
                // after it the host runs to the first ':' outside brackets.
                std::size_t at_sign = std::string_view::npos;
                std::size_t colon = std::string_view::npos;
                bool inside_brackets = false;
                auto i = static_cast<std::size_t>(pointer);
                for (;; ++i) {
                    // The scan stops at '/', '?', '#', at '\' only for special URLs, or at the
                    // input's end. Example "u:p@h:8080/x": the '@' resets colon, which is then set
                    // at the ':' after h. This gives the userinfo "u:p", the host "h" and the port
                    // "8080".
                    i = find_first_of<false, '/', '?', '#', '\\', '@', ':', '[', ']'>(input, i);
                    if (i == input.size()) break;
                    const char b = input[i];
                    if (b == '/' || b == '?' || b == '#' || (b == '\\' && special)) break;
                    if (b == '@') {
                        at_sign = i;
                        colon = std::string_view::npos;
                        inside_brackets = false;
                    } else if (b == ':') {
                        if (!inside_brackets && colon == std::string_view::npos) colon = i;
                    } else if (b == '[') {
                        inside_brackets = true;
                    } else if (b == ']') {
                        inside_brackets = false;
                    }
                }
                authority_end = static_cast<std::ptrdiff_t>(i);
                host_end = colon == std::string_view::npos ? authority_end : static_cast<std::ptrdiff_t>(colon);
                if (at_sign != std::string_view::npos) {
                    const std::string_view userinfo = between(pointer, static_cast<std::ptrdiff_t>(at_sign));
                    const std::size_t password_colon = userinfo.find(':');
                    percent_encode_append(url.username, userinfo.substr(0, password_colon), EncodeSet::userinfo);
                    if (password_colon != std::string_view::npos) {
                        percent_encode_append(url.password, userinfo.substr(password_colon + 1), EncodeSet::userinfo);
                    }
                    pointer = static_cast<std::ptrdiff_t>(at_sign) + 1;
                    if (pointer == authority_end) return false;
                }
                state = State::Host;
                // The loop's increment brings Host back to this same position.
                --pointer;
                break;
            }

            case State::Host: {
                if (host_end == pointer && (special || host_end < authority_end)) return false;
                auto host = parse_host(between(pointer, host_end), !special);
                if (!host) return false;
                url.host = std::move(host);
                // Port starts on the ':', which the increment skips. PathStart instead reads the
                // byte at host_end.
                if (host_end < authority_end) {
                    state = State::Port;
                    pointer = host_end;
                } else {
                    state = State::PathStart;
                    pointer = host_end - 1;
                }
                break;
            }

            case State::Port: {
                // The port runs to the authority's end and holds digits only.
                std::uint32_t port = 0;
                const std::ptrdiff_t start = pointer;
                for (; pointer < authority_end; ++pointer) {
                    const int digit = at(pointer);
                    if (!is_digit(digit)) return false;
                    port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                    // Checked per digit, so the 32-bit value stays at most 65535 * 10 + 9 and
                    // cannot overflow.
                    if (port > 65535) return false;
                }
                if (pointer > start) {
                    const auto value = static_cast<std::uint16_t>(port);
                    if (default_port(kind) == value) {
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
                set_scheme("file", SchemeKind::file);
                // The host starts present and empty; only a file base below replaces it.
                url.host = std::string();
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base != nullptr && base->scheme == "file") {
                    url.host = base->host;
                    url.path = base->path;
                    url.query = base->query;
                    if (const auto next = start_query_or_fragment(c, url)) {
                        state = *next;
                    } else if (c != eof) {
                        url.query.reset();
                        if (!starts_with_windows_drive_letter(from_pointer())) {
                            shorten_path(url.path, kind == SchemeKind::file);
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
                const auto end = static_cast<std::ptrdiff_t>(
                    find_first_of<false, '/', '\\', '?', '#'>(input, static_cast<std::size_t>(pointer)));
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
                    if (!host) return false;
                    if (*host == std::string_view("localhost")) host->clear();
                    url.host = std::move(host);
                    state = State::PathStart;
                    // PathStart reads the terminator at end.
                    pointer = end - 1;
                }
                break;
            }

            case State::PathStart:
                // The Path state writes each segment's own '/', so one leading slash is consumed
                // here; special URLs take '\' as a slash too. For other URLs, eof leaves the path
                // empty.
                if (special) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --pointer;
                } else if (const auto next = start_query_or_fragment(c, url)) {
                    state = *next;
                } else if (c != eof) {
                    state = State::Path;
                    if (c != '/') --pointer;
                }
                break;

            case State::Path: {
                // Most paths are copied whole. A file URL's first segment may be a drive
                // letter to normalize.
                const auto plain_end = plain_path_end(input, static_cast<std::size_t>(pointer), special);
                const std::string_view rest =
                    plain_end ? between(pointer, static_cast<std::ptrdiff_t>(*plain_end)) : std::string_view();
                if (plain_end && !(kind == SchemeKind::file && url.path.empty() && starts_with_windows_drive_letter(rest))) {
                    url.path.reserve(url.path.size() + 1 + rest.size());
                    url.path += '/';
                    url.path += rest;
                    pointer = static_cast<std::ptrdiff_t>(*plain_end);
                    // pointer rests on the terminator. At '?' or '#' the state switches and the
                    // increment skips it; at the input's end the loop stops.
                    if (const auto next = start_query_or_fragment(at(pointer), url)) state = *next;
                    break;
                }
                // Otherwise one segment at once, percent-encoded straight into the path; dot
                // segments are taken out again.
                if (url.path.empty()) url.path.reserve(static_cast<std::size_t>(n - pointer) + 1);
                const std::size_t segment_start = url.path.size();
                url.path += '/';
                // Appends the encoded segment and returns where the input stopped, which is the
                // terminator examined next.
                const auto end = static_cast<std::ptrdiff_t>(percent_encode_run(
                    url.path, input, static_cast<std::size_t>(pointer), special ? Run::special_path : Run::path));
                const int terminator = at(end);
                const bool slash = terminator == '/' || terminator == '\\';
                // The segment is tested from the path's own bytes after encoding, so ".", "%2E"
                // and ".%2e" all count as dot segments.
                const std::string_view segment = std::string_view(url.path).substr(segment_start + 1);
                if (may_be_dot_segment(segment)) {
                    // Example: path "/a/b" with the segment ".." at the input's end. The segment
                    // is cut, shorten_path leaves "/a", and since no slash follows, an empty
                    // segment gives "/a/".
                    if (is_double_dot_segment(segment)) {
                        url.path.resize(segment_start);
                        shorten_path(url.path, kind == SchemeKind::file);
                        if (!slash) append_segment("");
                    } else if (is_single_dot_segment(segment)) {
                        url.path.resize(segment_start);
                        if (!slash) append_segment("");
                    }
                } else if (segment_start == 0 && is_windows_drive_letter(segment) && kind == SchemeKind::file) {
                    url.path[2] = ':';
                }
                // A '/' or '\' terminator is stepped past by the increment, and the state stays
                // Path for the next segment.
                pointer = end;
                if (const auto next = start_query_or_fragment(terminator, url)) state = *next;
                break;
            }

            case State::OpaquePath: {
                const auto end = static_cast<std::ptrdiff_t>(
                    percent_encode_run(url.path, input, static_cast<std::size_t>(pointer), Run::opaque_path));
                // A space right before '?' or '#' is written as %20, so that the path's end
                // survives a reparse, which trims trailing spaces.
                if (end < n && !url.path.empty() && url.path.back() == ' ') {
                    // Example: "data:x ?y" gives the path "x%20" and the query "y".
                    url.path.pop_back();
                    url.path += "%20";
                }
                pointer = end;
                if (const auto next = start_query_or_fragment(at(end), url)) state = *next;
                break;
            }

            case State::Query: {
                // Special URLs use Run::special_query and others Run::query. A '#' at the stop
                // starts the fragment.
                const auto end = static_cast<std::ptrdiff_t>(percent_encode_run(
                    *url.query, input, static_cast<std::size_t>(pointer), special ? Run::special_query : Run::query));
                pointer = end;
                if (const auto next = start_query_or_fragment(at(end), url)) state = *next;
                break;
            }

            case State::Fragment:
                // The fragment takes the rest of the input. pointer is capped at n for the read,
                // then set to n, which ends the loop without an eof pass.
                percent_encode_run(*url.fragment, input, static_cast<std::size_t>(std::min(pointer, n)), Run::fragment);
                pointer = n;
                break;
        }
        if (pointer >= n) break;
        ++pointer;
    }
    return true;
}

}  // namespace

std::optional<Url> parse(std::string_view input, const Url* base) {
    // Built in place, so that the result is never moved.
    std::optional<Url> url(std::in_place);
    // On failure the partly filled Url is dropped, so callers get either a full result or nothing.
    if (!parse_into(input, base, *url)) url.reset();
    return url;
}

std::string Url::href() const {
    // Eight bytes hold any uint16_t in decimal, which has at most five digits. The port is written
    // only alongside a host.
    char port_digits[8];
    const std::size_t port_length =
        host && port ? static_cast<std::size_t>(std::to_chars(port_digits, port_digits + 8, *port).ptr - port_digits) : 0;
    // Credentials are written only when there is a host to carry them.
    const bool credentials = host && (!username.empty() || !password.empty());
    // Without a host, a path starting with an empty segment would read back as one.
    const bool path_guard = !host && !has_opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/';
    // Each piece's exact size is summed first, so out is allocated once.
    std::size_t size = scheme.size() + 1 + path.size();
    if (host) size += 2 + host->size() + (port ? 1 + port_length : 0);
    if (credentials) size += username.size() + 1 + (password.empty() ? 0 : 1 + password.size());
    if (path_guard) size += 2;
    if (query) size += 1 + query->size();
    if (fragment) size += 1 + fragment->size();

    std::string out;
    out.reserve(size);
    out += scheme;
    out += ':';
    if (host) {
        out += "//";
        if (credentials) {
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
            out += std::string_view(port_digits, port_length);
        }
    } else if (path_guard) {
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
    // A blob URL's origin is that of the URL in its path, for http and https only. Anything else,
    // including a path that does not parse, gives "null".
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
    // An empty query gives "" just as no query does, while href still writes the '?'; hash below
    // treats an empty fragment the same way.
    if (!query || query->empty()) return {};
    return "?" + *query;
}

std::string Url::hash() const {
    if (!fragment || fragment->empty()) return {};
    return "#" + *fragment;
}

}  // namespace lumacrest::url
