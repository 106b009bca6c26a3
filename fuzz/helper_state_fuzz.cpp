// libFuzzer target for helper.json: arbitrary bytes must never crash or hang the reader,
// and an entry written for what was read must read back the same.

#include "fuzz_check.hpp"
#include "json/writer.hpp"
#include "updater/journal.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace lumacrest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto state = json::read_record<updater::HelperState>(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!state) return 0;

    updater::ApplyRequest request;
    request.request_id = state->request_id;
    const std::string written = json::write_pretty(updater::helper_state_entry(request, state->phase, "", state->updated_unix));
    const auto again = json::read_record<updater::HelperState>(written);
    if (!again) fuzz::fail("the written helper.json does not read back", written, again.error().message);
    if (!(*again == *state)) fuzz::fail("the written helper.json reads back differently", written, again->phase);
    return 0;
}
