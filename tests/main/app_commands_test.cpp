/*
 * Tests the get_config command of answer_command through a hand-built webview::Invocation whose
 * respond callback stores the reply. The handler's return value says whether it claimed the
 * command, and the reply is the shared ConfigState's AppConfig as compact JSON with keys in field
 * order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/app_commands.hpp"

namespace lumacrest::shell {
namespace {

struct Answered {
    bool handled = false;
    // Stays empty unless respond is called, which tells an unanswered command apart from an error
    // reply.
    std::optional<webview::Result<std::string>> reply;
};

Answered invoke(const std::shared_ptr<ConfigState>& state, std::string command) {
    Answered answered;
    webview::Invocation invocation;
    invocation.command = std::move(command);
    // The expected replies carry no trace of these arguments.
    invocation.arguments = nlohmann::json{{"ignored", true}};
    // Holds a reference to the local answered, so only a reply given during answer_command is seen
    // before invoke returns.
    invocation.respond = [&answered](webview::Result<std::string> reply) { answered.reply = std::move(reply); };
    answered.handled = answer_command(state, invocation);
    return answered;
}

std::shared_ptr<ConfigState> state_with(AppConfig config) {
    auto state = std::make_shared<ConfigState>();
    state->config = std::move(config);
    return state;
}

TEST(GetConfig, RepliesCompactInDeclaredOrder) {
    struct Case {
        std::string name;
        AppConfig config;
        std::string reply;
    };
    // Fields are positional: environment, cloudUrl, healthPath, updateUrl, version. The update
    // address is echoed verbatim, including spaces, slashes and empty text, and only nullopt
    // becomes null.
    const std::vector<Case> cases{
        {"no update address", {"production", "https://c.example", "/health", std::nullopt, "1.4.3"},
         R"({"environment":"production","cloudUrl":"https://c.example","healthPath":"/health","updateUrl":null,"version":"1.4.3"})"},
        {"update address unchanged", {"staging", "c", "h", "  http://localhost// ", "1.4.3"},
         R"({"environment":"staging","cloudUrl":"c","healthPath":"h","updateUrl":"  http://localhost// ","version":"1.4.3"})"},
        {"empty update address is text", {"e", "c", "h", "", "1.4.3"},
         R"({"environment":"e","cloudUrl":"c","healthPath":"h","updateUrl":"","version":"1.4.3"})"},
        {"escaping", {"q\"b\\s\n\x01", "\xC3\xA7", "/", std::nullopt, "1.4.3"},
         "{\"environment\":\"q\\\"b\\\\s\\n\\u0001\",\"cloudUrl\":\"\xC3\xA7\",\"healthPath\":\"/\","
         "\"updateUrl\":null,\"version\":\"1.4.3\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answered answered = invoke(state_with(c.config), "get_config");
        EXPECT_TRUE(answered.handled);
        ASSERT_TRUE(answered.reply && answered.reply->has_value());
        EXPECT_EQ(**answered.reply, c.reply);
    }
}

TEST(GetConfig, OtherCommandNamesAreNotHandled) {
    auto state = state_with({"e", "c", "h", std::nullopt, "1.4.3"});
    // The name must match exactly: a different letter case, padding, a prefix, camel case and
    // empty text are all left unclaimed with no reply.
    for (std::string name : {"GET_CONFIG", "get_config ", " get_config", "get_confi", "getConfig", ""}) {
        SCOPED_TRACE(name);
        Answered answered = invoke(state, name);
        EXPECT_FALSE(answered.handled);
        EXPECT_FALSE(answered.reply);
    }
}

}  // namespace
}  // namespace lumacrest::shell
