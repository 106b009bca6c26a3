// libFuzzer target for outcome.json: arbitrary bytes must never crash or hang the reader,
// and the shell's failure outcome written for what was read must carry its request id and
// rollback flag back.

#include "fuzz_check.hpp"
#include "json/writer.hpp"
#include "updater/journal.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace lumacrest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto outcome = json::read_record<updater::Outcome>(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!outcome) return 0;

    const bool rollback_safe = outcome->rollback_safe.value_or(false);
    const std::string written = json::write_pretty(updater::start_failure_outcome(outcome->request_id, rollback_safe, 0));
    const auto again = json::read_record<updater::Outcome>(written);
    if (!again) fuzz::fail("the written outcome.json does not read back", written, again.error().message);
    const updater::Outcome expected{outcome->request_id, "FAILED", "FAILED", rollback_safe, std::nullopt};
    if (!(*again == expected)) fuzz::fail("the written outcome.json reads back differently", written);
    return 0;
}
