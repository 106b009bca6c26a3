/*
 * Tests helper_time_scale, which turns an optional text into a clock speed factor. Only plain
 * decimal digits giving 2 to 1000 yield a scale; unset, empty, 1, 0, signed, padded, suffixed,
 * exponent and overflowing texts yield none.
 */
#include "main/helper_modes.hpp"

#include <gtest/gtest.h>

namespace lumacrest::shell {
namespace {

// The variable exists in builds made for the tests only.
#if LUMACREST_TEST_HOOKS
TEST(HelperTimeScale, OnlyAWholeNumberInRangeSpeedsTheClock) {
    const struct {
        std::optional<std::string_view> value;
        std::optional<unsigned> scale;
    } cases[] = {
        {std::nullopt, std::nullopt}, {"", std::nullopt},    {"1", std::nullopt},   {"0", std::nullopt},
        {"2", 2u},                    {"100", 100u},         {"1000", 1000u},       {"1001", std::nullopt},
        {"-5", std::nullopt},         {" 10", std::nullopt}, {"10x", std::nullopt}, {"1e3", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        EXPECT_EQ(helper_time_scale(c.value), c.scale);
    }
}
#endif

}  // namespace
}  // namespace lumacrest::shell
