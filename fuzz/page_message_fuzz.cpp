// libFuzzer target for page messages as the framework receives them: any bytes a page can
// post must be measured, read and admitted or refused without a crash, a hang or deep
// recursion, and whatever is read must stay within the bounds it was measured against.

#include "fuzz_check.hpp"
#include "webview/admission.hpp"
#include "webview/page_message.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace lumacrest::webview;
using lumacrest::fuzz::fail;

// The depth of a parsed value, counted without recursion past the bound.
int depth_of(const nlohmann::json& value, int limit) {
    if (limit < 0 || !value.is_structured()) return 0;
    int deepest = 0;
    for (const nlohmann::json& item : value) {
        int below = depth_of(item, limit - 1);
        if (below > deepest) deepest = below;
    }
    return deepest + 1;
}

RuntimePermissions permissions() {
    RuntimePermissions table;
    table.allowed_commands["window|is_fullscreen"] = {Grant{{"main"}, {}, PageContext::Local, {}, std::nullopt}};
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const RuntimePermissions table = permissions();
    static const auto own_page = lumacrest::url::parse("lumacrest://localhost/index.html");
    static const auto sidecar_page = lumacrest::url::parse("http://127.0.0.1:4100/app");
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const bool bounded = check_page_message_bounds(text).has_value();
    Result<PageMessage> message = read_page_message(text);
    if (message && !bounded) fail("a message past the bounds was read", std::string(text));
    if (!message) return 0;
    if (depth_of(message->arguments, page_message_max_depth + 1) > page_message_max_depth)
        fail("the arguments nest deeper than the bound", std::string(text));
    for (const auto& page : {own_page, sidecar_page}) {
        Caller caller{"main", &*page};
        (void)admit_command(table, message->command, caller);
    }
    // What the framework does with admitted arguments: dump them into an answer or an event.
    (void)message->arguments.dump();
    return 0;
}
