#pragma once
// Strict JSON records over nlohmann/json.
//
// How this differs from the library's defaults, in one place:
// - the text is exactly one JSON value with only JSON whitespace around it; a UTF-8
//   byte-order mark is an error (the library skips it), and so is a NUL byte after the
//   value (the library takes it for the end of the input);
// - a number beyond the range of a double is read as written (the library stops at it), so
//   a key the record does not name may hold one; a record field never takes it;
// - a record's own key given twice is an error (the library keeps the last one); keys the
//   record does not name are skipped, also when repeated;
// - keys match byte for byte; integers reject fractions, exponents, negative values for
//   unsigned fields and values outside the field's width;
// - JSON null fills an optional field as absent and is a type error elsewhere;
// - an array of the field values in declared order is read as the same record.
// Error texts carry the line and column where the fault was found and name the missing
// field or the expected record ("struct AppConfig", "struct AppConfig with 5 elements").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace lumacrest::json {

struct ReadError {
    std::string message;  // e.g. "missing field `healthPath` at line 1 column 61"
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

enum class Presence {
    Required,   // key (or array element) must be there
    Optional,   // member is std::optional: a missing key or null is absent; the array element must be there
    Defaulted,  // a missing key or a missing trailing array element takes the member's default;
                // null is absent for a std::optional member and a type error otherwise
};

template <class Record, class Member>
struct Field {
    std::string_view key;
    Member Record::*member;
    Presence presence;
};

template <class Record, class... Fields>
struct RecordSpec {
    std::string_view name;  // "AppConfig": errors say "struct AppConfig"
    std::tuple<Fields...> fields;
};

template <class Record, class Member>
constexpr Field<Record, Member> required(std::string_view key, Member Record::*member) {
    return {key, member, Presence::Required};
}
template <class Record, class Member>
constexpr Field<Record, Member> optional(std::string_view key, Member Record::*member) {
    return {key, member, Presence::Optional};
}
template <class Record, class Member>
constexpr Field<Record, Member> defaulted(std::string_view key, Member Record::*member) {
    return {key, member, Presence::Defaulted};
}
template <class Record, class... Fields>
constexpr RecordSpec<Record, Fields...> record(std::string_view name, Fields... fields) {
    return {name, {fields...}};
}

// A record type R makes itself readable by declaring, next to R:
//     constexpr auto record_spec(std::type_identity<R>) { return json::record<R>("R", ...); }
// Member types: std::string, bool, std::uint16_t, std::uint32_t, std::uint64_t,
// std::int64_t, and std::optional of each.
template <class R>
ReadResult<R> read_record(std::string_view text);

}  // namespace lumacrest::json

#include "json/record_impl.hpp"
