#pragma once
// How a web process asks its window whether the main frame may load an address, and how the
// window answers. Shared by the backend module and the web-process extension.
//
// Each page of a web process opens a socket pair and hands one end to its window's view, by
// the engine's own page-to-view messages, so that a socket only ever speaks for its own page.
// The page then writes one question at a time on its end and waits for the answer. A question
// is a 4-byte length (big-endian) of what follows, the question's number (4 bytes), its kind
// (one byte) and the address; the answer repeats the number and adds one byte, so that an
// answer that comes after the asker gave up is told apart from the next one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumacrest::webview::navigation_question {

// The user message that carries the UI process's end of a page's socket pair to its view.
inline constexpr const char* socket_message = "lumacrest-navigation-socket";
// The user message a main frame's document sends when a link of it is activated.
inline constexpr const char* link_message = "lumacrest-link";

// A request of the main frame's document is about to leave (its first, or a redirect hop).
inline constexpr char kind_request = 'R';
// An about: document, which sends no request, is about to take the main frame's place.
inline constexpr char kind_empty = 'E';

inline constexpr char answer_allow = '1';
inline constexpr char answer_refuse = '0';

// Longer addresses are refused without asking.
inline constexpr std::size_t max_address_bytes = 1024 * 1024;
inline constexpr std::size_t header_bytes = 4 + 4 + 1;
inline constexpr std::size_t answer_bytes = 4 + 1;

// What a refused request is turned into: a scheme nothing serves, so the load fails at once
// inside the engine. The window shows no error page for it.
inline constexpr std::string_view refused_address = "lumacrest-refused:navigation";

struct Question {
    std::uint32_t number = 0;
    char kind = kind_request;
    std::string address;
};

inline void put_be(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

inline std::uint64_t get_be(std::string_view in, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | static_cast<unsigned char>(in[at + i]);
    return value;
}

inline std::string encode_question(const Question& question) {
    std::string out;
    put_be(out, header_bytes - 4 + question.address.size(), 4);
    put_be(out, question.number, 4);
    out.push_back(question.kind);
    out += question.address;
    return out;
}

// One complete question off the front of `buffer`: nothing while it is incomplete. `bad` is
// set for one that can never be right (too long, unknown kind); the channel is then dropped.
inline std::optional<Question> take_question(std::string& buffer, bool& bad) {
    bad = false;
    if (buffer.size() < 4) return std::nullopt;
    const std::uint64_t length = get_be(buffer, 0, 4);
    if (length < header_bytes - 4 || length > header_bytes - 4 + max_address_bytes) {
        bad = true;
        return std::nullopt;
    }
    if (buffer.size() < 4 + length) return std::nullopt;
    Question question;
    question.number = static_cast<std::uint32_t>(get_be(buffer, 4, 4));
    question.kind = buffer[8];
    question.address = buffer.substr(header_bytes, length - (header_bytes - 4));
    buffer.erase(0, 4 + length);
    if (question.kind != kind_request && question.kind != kind_empty) bad = true;
    return question;
}

inline std::string encode_answer(std::uint32_t number, bool allow) {
    std::string out;
    put_be(out, number, 4);
    out.push_back(allow ? answer_allow : answer_refuse);
    return out;
}

}  // namespace lumacrest::webview::navigation_question
