#include <algorithm>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

#include "json/record.hpp"

namespace lumacrest::json::detail {
namespace {

// Deeper nesting is refused, so that freeing the tree never runs out of stack.
constexpr std::size_t max_depth = 128;

// The library's SAX callbacks carry no positions, so the parser reads through this
// iterator, which records how far the lexer has consumed the input.
struct CountingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* at = nullptr;
    const char** consumed = nullptr;

    reference operator*() const { return *at; }
    CountingIterator& operator++() {
        ++at;
        *consumed = at;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at == other.at; }
};

class TreeBuilder {
public:
    using json = nlohmann::json;

    TreeBuilder(std::string_view text, const char* const* consumed) : text_(text), consumed_(consumed) {}

    bool null() { return finish(slot(Node::Kind::Null)); }
    bool boolean(bool value) {
        Node* node = slot(Node::Kind::Boolean);
        if (node) node->boolean = value;
        return finish(node);
    }
    bool number_integer(json::number_integer_t value) {
        Node* node = slot(value < 0 ? Node::Kind::Signed : Node::Kind::Unsigned);
        if (node) {
            node->signed_value = value;
            node->unsigned_value = value < 0 ? 0 : static_cast<std::uint64_t>(value);
        }
        return finish(node);
    }
    bool number_unsigned(json::number_unsigned_t value) {
        Node* node = slot(Node::Kind::Unsigned);
        if (node) node->unsigned_value = value;
        return finish(node);
    }
    bool number_float(json::number_float_t, const json::string_t& written) {
        Node* node = slot(Node::Kind::Float);
        if (node) node->text = written;
        return finish(node);
    }
    bool string(json::string_t& value) {
        Node* node = slot(Node::Kind::String);
        if (node) node->text = std::move(value);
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
    std::size_t offset() const { return static_cast<std::size_t>(*consumed_ - text_.data()); }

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
    const char* const* consumed_;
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
    const char* consumed = text.data();
    TreeBuilder builder(text, &consumed);
    const CountingIterator first{text.data(), &consumed};
    const CountingIterator last{text.data() + text.size(), &consumed};
    const bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
    if (!ok || builder.failure()) {
        if (builder.failure()) return std::unexpected(std::move(*builder.failure()));
        return std::unexpected(error_at(text, static_cast<std::size_t>(consumed - text.data()), "invalid JSON"));
    }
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
