/*
 * Serialises JSON through nlohmann's dump, with invalid UTF-8 replaced by U+FFFD instead of
 * throwing.
 */
#include "json/writer.hpp"

namespace lumacrest::json {

std::string write_pretty(const nlohmann::json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string write_compact(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace lumacrest::json
