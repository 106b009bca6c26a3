// libFuzzer target for the configuration file: arbitrary bytes must never crash or hang
// the reader or the update-address check, and a configuration read back from the
// get_config reply must equal the one it was written from.

#include "fuzz_check.hpp"
#include "main/app_commands.hpp"
#include "main/config.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace lumacrest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto config = shell::parse_app_config(text);
    if (!config) return 0;

    if (const auto update_url = shell::normalize_update_url(config->update_url)) {
        if (!config->update_url || update_url->size() > config->update_url->size())
            fuzz::fail("the update address grew", update_url->c_str(), config->update_url.value_or("none"));
    }

    const std::string reply = shell::get_config_reply(*config);
    const auto again = shell::parse_app_config(reply);
    if (!again) fuzz::fail("the get_config reply does not read back", reply, again.error().message);
    if (!(*again == *config)) fuzz::fail("the get_config reply reads back differently", reply, shell::get_config_reply(*again));
    return 0;
}
