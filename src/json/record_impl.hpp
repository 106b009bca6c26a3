#pragma once
// The template half of read_record; the parser and the scalar checks live in record.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumacrest::json::detail {

// A parsed JSON value. Objects keep every member in document order, duplicates included,
// so the record layer can tell a repeated key from a single one.
struct Node {
    enum class Kind : std::uint8_t { Null, Boolean, Signed, Unsigned, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t signed_value = 0;      // Signed: always negative
    std::uint64_t unsigned_value = 0;   // Unsigned
    std::string text;                   // String: the value; Float: the number as written
    std::vector<Node> items;            // Array elements, or Object member values
    std::vector<std::string> keys;      // Object keys, one for each item
    std::vector<std::size_t> key_ends;  // where each key ended
    std::size_t end = 0;                // bytes of input read when the value was complete
};

// Parses exactly one JSON value with only JSON whitespace around it.
std::expected<Node, ReadError> parse_document(std::string_view text);

// `message` followed by " at line L column C" for the byte offset `offset` of `text`.
ReadError error_at(std::string_view text, std::size_t offset, std::string_view message);

// The checks of one JSON value against a member type; nullopt on success, else the error text.
std::optional<std::string> read_scalar(const Node& node, std::string& out);
std::optional<std::string> read_scalar(const Node& node, bool& out);
std::optional<std::string> read_unsigned(const Node& node, std::uint64_t max, std::string_view type, std::uint64_t& out);
std::optional<std::string> read_signed(const Node& node, std::int64_t& out);
std::string type_error(const Node& node, std::string_view expected);
std::string length_error(std::size_t length, std::string_view record, std::size_t fields);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
std::optional<std::string> read_value(const Node& node, T& out) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
        return read_scalar(node, out);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return read_signed(node, out);
    } else if constexpr (std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t> ||
                         std::is_same_v<T, std::uint64_t>) {
        constexpr std::string_view type = sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
        std::uint64_t value = 0;
        if (auto error = read_unsigned(node, std::numeric_limits<T>::max(), type, value)) return error;
        out = static_cast<T>(value);
        return std::nullopt;
    } else {
        static_assert(sizeof(T) == 0, "record members are std::string, bool, uint16/32/64, int64 or std::optional of one");
    }
}

template <class Member>
std::optional<std::string> read_member(const Node& node, Member& out, Presence presence) {
    if constexpr (is_optional<Member>::value) {
        if (node.kind == Node::Kind::Null && presence != Presence::Required) {
            out.reset();
            return std::nullopt;
        }
        typename Member::value_type value{};
        if (auto error = read_value(node, value)) return error;
        out = std::move(value);
        return std::nullopt;
    } else {
        return read_value(node, out);
    }
}

template <class F>
struct field_member;
template <class Record, class Member>
struct field_member<Field<Record, Member>> {
    using type = Member;
};

// Presence::Optional is for std::optional members only: a plain member has no "absent".
template <class Record, class... Fields>
constexpr bool optional_fields_are_optional(const RecordSpec<Record, Fields...>& spec) {
    return std::apply(
        [](const auto&... field) {
            return ((field.presence != Presence::Optional ||
                     is_optional<typename field_member<std::remove_cvref_t<decltype(field)>>::type>::value) &&
                    ...);
        },
        spec.fields);
}

// Calls f(index, field) for each field in declared order until f returns false.
template <class Tuple, class F>
void for_each_field(const Tuple& fields, F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (f(std::integral_constant<std::size_t, I>{}, std::get<I>(fields)) && ...);
    }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

}  // namespace lumacrest::json::detail

namespace lumacrest::json {

template <class R>
ReadResult<R> read_record(std::string_view text) {
    constexpr auto spec = record_spec(std::type_identity<R>{});
    constexpr std::size_t field_count = std::tuple_size_v<decltype(spec.fields)>;
    static_assert(detail::optional_fields_are_optional(spec), "an optional() field needs a std::optional member");

    auto parsed = detail::parse_document(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const detail::Node& root = *parsed;
    R record{};
    std::optional<ReadError> failure;

    if (root.kind == detail::Node::Kind::Object) {
        std::array<bool, field_count> seen{};
        for (std::size_t m = 0; m < root.keys.size() && !failure; ++m) {
            detail::for_each_field(spec.fields, [&](auto index, const auto& field) {
                if (field.key != root.keys[m]) return true;
                if (seen[index]) {
                    failure = detail::error_at(text, root.key_ends[m], "duplicate field `" + root.keys[m] + "`");
                } else if (auto error = detail::read_member(root.items[m], record.*(field.member), field.presence)) {
                    failure = detail::error_at(text, root.items[m].end, *error);
                }
                seen[index] = true;
                return false;
            });
        }
        if (!failure) {
            detail::for_each_field(spec.fields, [&](auto index, const auto& field) {
                if (seen[index] || field.presence != Presence::Required) return true;
                failure = detail::error_at(text, root.end, "missing field `" + std::string(field.key) + "`");
                return false;
            });
        }
    } else if (root.kind == detail::Node::Kind::Array) {
        const std::size_t length = root.items.size();
        detail::for_each_field(spec.fields, [&](auto index, const auto& field) {
            if (index < length) {
                if (auto error = detail::read_member(root.items[index], record.*(field.member), field.presence))
                    failure = detail::error_at(text, root.items[index].end, *error);
            } else if (field.presence != Presence::Defaulted) {
                failure = detail::error_at(text, root.end, detail::length_error(length, spec.name, field_count));
            }
            return !failure;
        });
        if (!failure && length > field_count)
            failure = detail::error_at(text, root.end, detail::length_error(length, spec.name, field_count));
    } else {
        failure = detail::error_at(text, root.end, detail::type_error(root, "struct " + std::string(spec.name)));
    }

    if (failure) return std::unexpected(std::move(*failure));
    return record;
}

}  // namespace lumacrest::json
