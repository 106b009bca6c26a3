#include "webview/page_message.hpp"

namespace lumacrest::webview {

Result<void> check_page_message_bounds(std::string_view text) {
    if (text.size() > page_message_max_bytes)
        return std::unexpected("page command refused: the message is larger than " +
                               std::to_string(page_message_max_bytes) + " bytes");
    // Brackets inside strings do not nest; a backslash in a string hides the next byte.
    // Text that is not JSON passes here and fails in the parse.
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > page_message_max_depth)
                return std::unexpected("page command refused: the message nests deeper than " +
                                       std::to_string(page_message_max_depth) + " levels");
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return {};
}

Result<PageMessage> read_page_message(std::string_view text) {
    if (Result<void> bounded = check_page_message_bounds(text); !bounded) return std::unexpected(bounded.error());
    const auto malformed = [] {
        return std::unexpected(std::string("malformed page command: expected {\"cmd\": text, \"args\": value}"));
    };
    // The library takes a NUL byte for the end of its input and would read what comes
    // before it alone; a raw NUL is never JSON text.
    if (text.find('\0') != std::string_view::npos) return malformed();
    nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
    auto command = request.is_object() ? request.find("cmd") : request.end();
    if (!request.is_object() || command == request.end() || !command->is_string()) return malformed();
    PageMessage message;
    message.command = command->get<std::string>();
    auto arguments = request.find("args");
    // Moved, never copied: the arguments are only looked at once the command is admitted.
    message.arguments = arguments != request.end() ? std::move(*arguments) : nlohmann::json::object();
    return message;
}

}  // namespace lumacrest::webview
