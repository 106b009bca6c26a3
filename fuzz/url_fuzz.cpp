// libFuzzer target for the URL parser: arbitrary bytes, with and without a base, must
// never crash or hang, and a parsed URL's href must parse back to the same URL.

#include "url/url.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using lumacrest::url::Url;
using lumacrest::url::parse;

[[noreturn]] void fail(const char* what, const std::string& a, const std::string& b) {
    std::fprintf(stderr, "%s\n  first:  %s\n  second: %s\n", what, a.c_str(), b.c_str());
    std::abort();
}

void check(const Url& url) {
    const std::string href = url.href();
    for (unsigned char c : href) {
        // Everything outside printable ASCII (and the space opaque paths keep) is
        // percent-encoded or punycoded.
        if (c < 0x20 || c > 0x7E) fail("href holds a raw byte", href, "");
    }
    const auto again = parse(href);
    if (!again) fail("href does not parse again", href, "");
    if (again->href() != href) fail("href changes when parsed again", href, again->href());
    if (!(*again == url)) fail("components change when parsed again", href, again->href());

    // The getters and the origin must cope with every parsed URL.
    const std::string parts = url.origin() + url.protocol() + url.host_and_port() + url.hostname() +
                              url.port_text() + url.pathname() + url.search() + url.hash();
    (void)parts;
    // So must relative resolution against it.
    for (const char* relative : {"../x/./y?q#f", "#f", "?q", "//h/p", "/\\p"}) {
        if (const auto resolved = parse(relative, &url)) (void)resolved->href();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        if (const auto url = parse(bytes)) check(*url);
        return 0;
    }
    // With a base: the second half of the control byte picks where the base ends.
    const std::size_t split = bytes.empty() ? 0 : (data[0] >> 1) % (bytes.size() + 1);
    const auto base = parse(bytes.substr(0, split));
    if (base) check(*base);
    if (const auto url = parse(bytes.substr(split), base ? &*base : nullptr)) check(*url);
    return 0;
}
