// libFuzzer target for request.json: arbitrary bytes must never crash or hang the reader
// or the request's own checks. The shell writes no request.json, so there is no round trip.

#include "updater/journal.hpp"
#include "updater/request.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace lumacrest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto request = json::read_record<updater::ApplyRequest>(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!request) return 0;
    (void)updater::request_is_well_formed(*request);
    (void)updater::parse_version(request->from_version);
    (void)updater::parse_version(request->target_version);
    (void)updater::is_exe_extension(request->installer_path);
    return 0;
}
