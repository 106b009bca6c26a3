#pragma once
// A page command as it arrives from a page: JSON text {"cmd": text, "args": value}.
//
// Every page is outside input. The text is measured and its nesting counted before it is
// parsed, so that neither the parse nor anything done with the parsed value later
// (copies, dumps, destruction) can take more than a bounded amount of memory, time or
// stack; a message past a bound is refused without being parsed.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "webview/app.hpp"

namespace lumacrest::webview {

// Far above what any command of this framework carries, far below what hurts.
inline constexpr std::size_t page_message_max_bytes = 1024 * 1024;
inline constexpr int page_message_max_depth = 64;

struct PageMessage {
    std::string command;     // "plugin|command", or a bare name for the application's own
    nlohmann::json arguments;  // an empty object when the message has none
};

// Whether `text` stays within the bounds: at most page_message_max_bytes, and no more than
// page_message_max_depth arrays and objects open at once. One pass, no allocation.
Result<void> check_page_message_bounds(std::string_view text);

// The bounds checked first, then the parse; the error is the text the page gets.
Result<PageMessage> read_page_message(std::string_view text);

}  // namespace lumacrest::webview
