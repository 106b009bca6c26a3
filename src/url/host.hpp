#pragma once
// Host parsing and serialization, shared by the URL parser and its tests.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumacrest::url {

// Parses a host as it appears between the authority and the port (percent-encoded
// bytes allowed) and returns its serialized form: a lower-case ASCII domain, a
// dotted-decimal IPv4 address, a bracketed compressed IPv6 address, or for
// non-special schemes (`is_opaque`) a percent-encoded opaque host. Nothing on failure.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);

}  // namespace lumacrest::url
