#pragma once
// The URL Standard's basic URL parser (https://url.spec.whatwg.org/).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumacrest::url {

struct Url {
    std::string scheme;                  // lower case, without ':'
    std::string username;                // percent-encoded as serialized
    std::string password;
    std::optional<std::string> host;     // serialized host; nullopt is the null host, "" the empty host
    std::optional<std::uint16_t> port;   // explicit port; the scheme's default port is never kept
    std::string path;                    // serialized path (the opaque path, or "/a/b")
    bool has_opaque_path = false;
    std::optional<std::string> query;    // without '?'
    std::optional<std::string> fragment; // without '#'

    std::string href() const;      // the URL serializer
    std::string origin() const;    // serialized origin ("null" for opaque origins)
    // The URL API's getters, as the web-platform tests name them.
    std::string protocol() const;  // "https:"
    std::string host_and_port() const;  // API "host"
    std::string hostname() const;
    std::string port_text() const;
    std::string pathname() const;
    std::string search() const;
    std::string hash() const;

    bool operator==(const Url&) const = default;
};

// Parses `input` against an optional base. Nothing on failure. The input is UTF-8;
// ill-formed sequences are read as U+FFFD, the way a browser decodes bytes. Domain hosts
// go through IDNA (ICU, or the system's IdnToAscii on Windows).
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// 80 for http and ws, 443 for https and wss, 21 for ftp; nothing otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace lumacrest::url
