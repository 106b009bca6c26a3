#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "json/record.hpp"

namespace lumacrest::json::detail {
namespace {

// Deeper nesting is refused, so that freeing the tree never runs out of stack.
constexpr std::size_t max_depth = 128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where the number token starting at `begin` ends by the JSON grammar, or nullptr when the
// bytes there are no complete number (the library reports that itself).
const char* number_token_end(const char* begin, const char* end) {
    const char* p = begin;
    if (p < end && *p == '-') ++p;
    if (p == end || !is_digit(*p)) return nullptr;
    if (*p == '0') {
        ++p;
    } else {
        while (p < end && is_digit(*p)) ++p;
    }
    if (p < end && *p == '.') {
        if (++p == end || !is_digit(*p)) return nullptr;
        while (p < end && is_digit(*p)) ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        if (++p < end && (*p == '+' || *p == '-')) ++p;
        if (p == end || !is_digit(*p)) return nullptr;
        while (p < end && is_digit(*p)) ++p;
    }
    return p;
}

// True when the number token is too large in magnitude for a double (DBL_MAX is about
// 1.8e308): by the decimal exponent of its first nonzero digit, and only at exponent 308 by
// converting it.
bool beyond_double_range(const char* begin, const char* end) {
    const char* p = begin + (*begin == '-' ? 1 : 0);
    const char* integer_end = p;
    while (integer_end < end && is_digit(*integer_end)) ++integer_end;
    std::optional<std::int64_t> power;
    for (const char* d = p; d < integer_end && !power; ++d) {
        if (*d != '0') power = integer_end - d - 1;
    }
    const char* q = integer_end;
    if (q < end && *q == '.') {
        for (const char* first = ++q; q < end && is_digit(*q); ++q) {
            if (!power && *q != '0') power = -(q - first + 1);
        }
    }
    if (!power) return false;  // zero
    std::int64_t exponent = 0;
    if (q < end && (*q == 'e' || *q == 'E')) {
        const bool negative = *++q == '-';
        if (*q == '+' || *q == '-') ++q;
        for (; q < end; ++q) exponent = std::min<std::int64_t>(exponent * 10 + (*q - '0'), 1'000'000'000);
        if (negative) exponent = -exponent;
    }
    const std::int64_t magnitude = *power + exponent;
    if (magnitude != 308) return magnitude > 308;
    double value = 0;
    return std::from_chars(begin, end, value).ec == std::errc::result_out_of_range;
}

// What the library's lexer is shown of the text. It reads through InputIterator, which
// records how far it has consumed the input (the SAX callbacks carry no positions), and
// shows a number token beyond the range of a double as "0" followed by blanks, so that the
// parse goes on (the library would stop at it); the token's span is kept for the record layer.
struct LexerInput {
    struct Span {
        std::size_t begin = 0, end = 0;
    };

    std::string_view text;
    const char* consumed = nullptr;
    const char* classified = nullptr;  // bytes before this were checked for number tokens
    bool in_string = false;
    bool escaped = false;
    std::vector<Span> out_of_range;  // in document order

    explicit LexerInput(std::string_view input) : text(input), consumed(input.data()), classified(input.data()) {}

    const char& at(const char* byte) {
        static constexpr char zero = '0';
        static constexpr char blank = ' ';
        if (byte >= classified && !in_string && (*byte == '-' || is_digit(*byte))) {
            const char* token_end = number_token_end(byte, text.data() + text.size());
            classified = token_end ? token_end : byte + 1;
            if (token_end && beyond_double_range(byte, token_end))
                out_of_range.push_back({offset(byte), offset(token_end)});
        }
        if (!out_of_range.empty() && offset(byte) >= out_of_range.back().begin && offset(byte) < out_of_range.back().end)
            return offset(byte) == out_of_range.back().begin ? zero : blank;
        return *byte;
    }

    void passed(const char* byte) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (*byte == '\\') {
                escaped = true;
            } else if (*byte == '"') {
                in_string = false;
            }
        } else if (*byte == '"') {
            in_string = true;
        }
        consumed = byte + 1;
    }

    std::size_t offset(const char* byte) const { return static_cast<std::size_t>(byte - text.data()); }
};

struct InputIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* at = nullptr;
    LexerInput* input = nullptr;

    reference operator*() const { return input->at(at); }
    InputIterator& operator++() {
        input->passed(at++);
        return *this;
    }
    InputIterator operator++(int) {
        InputIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const InputIterator& other) const { return at == other.at; }
};

class TreeBuilder {
public:
    using json = nlohmann::json;

    explicit TreeBuilder(const LexerInput& input) : text_(input.text), input_(input) {}

    bool null() { return finish(slot(Node::Kind::Null)); }
    bool boolean(bool value) {
        Node* node = slot(Node::Kind::Boolean);
        node->boolean = value;
        return finish(node);
    }
    bool number_integer(json::number_integer_t value) {
        if (out_of_range_number_read()) return out_of_range_number();
        Node* node = slot(value < 0 ? Node::Kind::Signed : Node::Kind::Unsigned);
        node->signed_value = value;
        node->unsigned_value = value < 0 ? 0 : static_cast<std::uint64_t>(value);
        return finish(node);
    }
    bool number_unsigned(json::number_unsigned_t value) {
        if (out_of_range_number_read()) return out_of_range_number();
        Node* node = slot(Node::Kind::Unsigned);
        node->unsigned_value = value;
        return finish(node);
    }
    bool number_float(json::number_float_t, const json::string_t& written) {
        Node* node = slot(Node::Kind::Float);
        node->text = written;
        return finish(node);
    }
    bool string(json::string_t& value) {
        Node* node = slot(Node::Kind::String);
        node->text = std::move(value);
        return finish(node);
    }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(slot(Node::Kind::Object)); }
    bool key(json::string_t& key) {
        Node* object = open_.back();
        object->keys.push_back(std::move(key));
        object->key_ends.push_back(offset());
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(slot(Node::Kind::Array)); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        if (failure_) return false;  // our own stop (depth limit) already said why
        std::string message;
        if (complete_) {
            message = "trailing characters";
        } else if (offset() >= text_.size() && std::string_view(error.what()).find("end of input") != std::string_view::npos) {
            message = open_.empty()                              ? "EOF while parsing a value"
                      : open_.back()->kind == Node::Kind::Object ? "EOF while parsing an object"
                                                                 : "EOF while parsing a list";
        } else {
            message = library_reason(error.what());
        }
        failure_ = error_at(text_, offset(), message);
        return false;
    }

    std::optional<ReadError>& failure() { return failure_; }
    Node& root() { return root_; }

private:
    std::size_t offset() const { return input_.offset(input_.consumed); }

    // The lexer was shown a 0 for the next number beyond the double range, and has read it.
    bool out_of_range_number_read() const {
        return next_out_of_range_ < input_.out_of_range.size() && input_.out_of_range[next_out_of_range_].begin < offset();
    }
    // Kept as the number it was written as: no record field takes it, and a skipped key's
    // value may be one.
    bool out_of_range_number() {
        const LexerInput::Span span = input_.out_of_range[next_out_of_range_++];
        Node* node = slot(Node::Kind::Float);
        node->text = text_.substr(span.begin, span.end - span.begin);
        finish(node);
        // Where an in-range number would have ended: the lexer reads one byte past it.
        node->end = std::min(span.end + 1, text_.size());
        return true;
    }

    // The node the next value fills: the root, or a new last item of the open container.
    // Items are only ever added to the innermost open container, so the pointers in
    // open_ stay valid while their vectors do not grow.
    Node* slot(Node::Kind kind) {
        Node* node = &root_;
        if (!open_.empty()) node = &open_.back()->items.emplace_back();
        node->kind = kind;
        return node;
    }
    bool finish(Node* node) {
        node->end = offset();
        if (open_.empty()) complete_ = true;
        return true;
    }
    bool open(Node* node) {
        if (open_.size() >= max_depth) {
            failure_ = error_at(text_, offset(), "recursion limit exceeded");
            return false;
        }
        open_.push_back(node);
        return true;
    }
    bool close() {
        Node* node = open_.back();
        open_.pop_back();
        return finish(node);
    }

    // "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while
    // parsing value - invalid literal; last read: 'tru'" -> "syntax error while parsing value -
    // invalid literal". The last-read part is dropped: it may hold the offending raw bytes.
    static std::string library_reason(std::string_view what) {
        if (const std::size_t column = what.find("column "); column != std::string_view::npos) {
            if (const std::size_t colon = what.find(": ", column); colon != std::string_view::npos)
                what.remove_prefix(colon + 2);
        }
        if (const std::size_t last_read = what.find("; last read:"); last_read != std::string_view::npos)
            what = what.substr(0, last_read);
        return std::string(what);
    }

    std::string_view text_;
    const LexerInput& input_;
    std::size_t next_out_of_range_ = 0;
    Node root_;
    std::vector<Node*> open_;
    bool complete_ = false;
    std::optional<ReadError> failure_;
};

std::string describe(const Node& node) {
    switch (node.kind) {
        case Node::Kind::Null:
            return "null";
        case Node::Kind::Boolean:
            return node.boolean ? "boolean `true`" : "boolean `false`";
        case Node::Kind::Signed:
            return "integer `" + std::to_string(node.signed_value) + "`";
        case Node::Kind::Unsigned:
            return "integer `" + std::to_string(node.unsigned_value) + "`";
        case Node::Kind::Float:
            if (node.text.find_first_of(".eE") == std::string::npos) return "integer `" + node.text + "`";
            return "floating point `" + node.text + "`";
        case Node::Kind::String:
            return "string " + nlohmann::json(node.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        case Node::Kind::Array:
            return "sequence";
        case Node::Kind::Object:
            return "map";
    }
    return "value";
}

std::string value_error(const Node& node, std::string_view expected) {
    return "invalid value: " + describe(node) + ", expected " + std::string(expected);
}

// An integer literal too large for 64 bits arrives from the library as a float.
bool is_oversized_integer(const Node& node) {
    return node.kind == Node::Kind::Float && node.text.find_first_of(".eE") == std::string::npos;
}

}  // namespace

std::expected<Node, ReadError> parse_document(std::string_view text) {
    // The library would skip a byte-order mark silently; a record's text must not have one.
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(error_at(text, 1, "expected value"));
    LexerInput input(text);
    TreeBuilder builder(input);
    const InputIterator first{text.data(), &input};
    const InputIterator last{text.data() + text.size(), &input};
    const bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
    if (!ok || builder.failure()) {
        if (builder.failure()) return std::unexpected(std::move(*builder.failure()));
        return std::unexpected(error_at(text, input.offset(input.consumed), "invalid JSON"));
    }
    // The lexer takes a NUL byte for the end of the input. A NUL inside the value is an
    // error already, so one found now lies after it.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        return std::unexpected(error_at(text, nul + 1, "trailing characters"));
    return std::move(builder.root());
}

ReadError error_at(std::string_view text, std::size_t offset, std::string_view message) {
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start = before.rfind('\n');
    const std::size_t column = line_start == std::string_view::npos ? offset : offset - line_start - 1;
    return ReadError{std::string(message) + " at line " + std::to_string(line) + " column " + std::to_string(column)};
}

std::string type_error(const Node& node, std::string_view expected) {
    return "invalid type: " + describe(node) + ", expected " + std::string(expected);
}

std::string length_error(std::size_t length, std::string_view record, std::size_t fields) {
    return "invalid length " + std::to_string(length) + ", expected struct " + std::string(record) + " with " +
           std::to_string(fields) + " elements";
}

std::optional<std::string> read_scalar(const Node& node, std::string& out) {
    if (node.kind != Node::Kind::String) return type_error(node, "a string");
    out = node.text;
    return std::nullopt;
}

std::optional<std::string> read_scalar(const Node& node, bool& out) {
    if (node.kind != Node::Kind::Boolean) return type_error(node, "a boolean");
    out = node.boolean;
    return std::nullopt;
}

std::optional<std::string> read_unsigned(const Node& node, std::uint64_t max, std::string_view type, std::uint64_t& out) {
    if (node.kind == Node::Kind::Signed || is_oversized_integer(node)) return value_error(node, type);
    if (node.kind != Node::Kind::Unsigned) return type_error(node, type);
    if (node.unsigned_value > max) return value_error(node, type);
    out = node.unsigned_value;
    return std::nullopt;
}

std::optional<std::string> read_signed(const Node& node, std::int64_t& out) {
    if (is_oversized_integer(node)) return value_error(node, "i64");
    if (node.kind == Node::Kind::Signed) {
        out = node.signed_value;
        return std::nullopt;
    }
    if (node.kind != Node::Kind::Unsigned) return type_error(node, "i64");
    if (node.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return value_error(node, "i64");
    out = static_cast<std::int64_t>(node.unsigned_value);
    return std::nullopt;
}

}  // namespace lumacrest::json::detail
