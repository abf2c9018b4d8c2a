#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/uuid.hpp"
#include "json/reader.hpp"

// Declarations of request types and the one-pass fitting of JSON text to them. A request type is
// a constant table of its members in declaration order, each with its kind and its rules in the
// object and the array form:
//
//     constexpr Member login_members[] = {
//         member("username", Kind::String),
//         member("password", Kind::String),
//         member("device_name", Kind::String),
//     };
//     constexpr RecordDecl login_request{"LoginRequest", login_members};
//
// `fit_body(login_request, body)` reads the body once and yields one `Value` per member, or
// throws the `DecodeError` the client is answered with. The typed records (requests.hpp) are
// made from those values; the OpenAPI description of each type is checked against its table.
namespace tarnwick::json {

// What a member holds.
enum class Kind : std::uint8_t {
    String,
    Bool,
    I32,
    I64,
    U16,
    U32,
    U64,
    Usize,
    F64,
    Uuid,
    Enum,   // a string naming one of `variants`
    List,   // a JSON array of `item`
    Record, // a nested record of `record`
    Json,   // any JSON value, null included, kept as its text (`Value::text`)
};

// How a member may be given in the object form.
enum class Presence : std::uint8_t {
    Required,  // present and not null
    Optional,  // may be left out or null: both give none
    Defaulted, // may be left out (the type's default); null fails
    Patch,     // left out, null and a value are three different states
};

struct RecordDecl;

struct Member {
    std::string_view name;
    Kind kind = Kind::String;
    Kind item = Kind::String; // the element kind of a list
    Presence presence = Presence::Required;
    // In the array form, whether the array may end before this member (it then takes what a
    // left-out member takes); otherwise an early end is "invalid length".
    bool array_may_end = false;
    const RecordDecl* record = nullptr;           // a record, or the elements of a list
    std::span<const std::string_view> variants{}; // an enumeration, or the elements of a list
    std::string_view alias;                       // a second accepted name (queries only)

    constexpr Member optional() const {
        Member m = *this;
        m.presence = Presence::Optional;
        m.array_may_end = true;
        return m;
    }
    constexpr Member defaulted() const {
        Member m = *this;
        m.presence = Presence::Defaulted;
        m.array_may_end = true;
        return m;
    }
    constexpr Member patch() const {
        Member m = *this;
        m.presence = Presence::Patch;
        m.array_may_end = true;
        return m;
    }
    // Present in every array form even where the object form may leave it out.
    constexpr Member required_in_array() const {
        Member m = *this;
        m.array_may_end = false;
        return m;
    }
    constexpr Member aka(std::string_view second_name) const {
        Member m = *this;
        m.alias = second_name;
        return m;
    }
    constexpr bool nullable() const {
        return presence == Presence::Optional || presence == Presence::Patch;
    }
};

constexpr Member member(std::string_view name, Kind kind) {
    Member m;
    m.name = name;
    m.kind = kind;
    return m;
}

constexpr Member list_member(std::string_view name, Kind item) {
    Member m = member(name, Kind::List);
    m.item = item;
    return m;
}

constexpr Member enum_member(std::string_view name, std::span<const std::string_view> variants) {
    Member m = member(name, Kind::Enum);
    m.variants = variants;
    return m;
}

constexpr Member record_list_member(std::string_view name, const RecordDecl& record) {
    Member m = list_member(name, Kind::Record);
    m.record = &record;
    return m;
}

struct RecordDecl {
    std::string_view name;
    std::span<const Member> members;
};

// The text that ends an "invalid type" message for a kind ("a string", "u32", "struct X").
std::string expected_text(Kind kind, const RecordDecl* record = nullptr);

// "unknown variant `MP3`, expected one of `raw`, `mp3`, `opus`, `aac`" ("`a` or `b`" for two).
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);

// One fitted value. Which field holds it follows from the member's kind: `text` (String),
// `flag` (Bool), `integer` (signed kinds), `unsigned_integer` (unsigned kinds), `number` (F64),
// `uuid`, `variant` (Enum: the index in `variants`), `items` (List elements, or a Record's
// members in declaration order); Json keeps the value's text as sent in `text`.
struct Value {
    enum class State : std::uint8_t { Absent, Null, Set };
    State state = State::Absent;
    bool flag = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double number = 0.0;
    std::size_t variant = 0;
    util::Uuid uuid;
    std::string text;
    std::vector<Value> items;

    bool set() const noexcept { return state == State::Set; }
};

// The text of an optional String member, moved out; nothing when it was left out or null.
std::optional<std::string> optional_text(Value& value);
// An optional integer or boolean member: nothing unless a value was given (absent and null alike).
std::optional<std::int64_t> opt_integer(const Value& value);
std::optional<bool> opt_flag(const Value& value);
// A list's texts (moved out) and identifiers; the identifier of a set value, nothing otherwise.
std::vector<std::string> texts(Value& value);
std::vector<util::Uuid> uuids(const Value& value);
std::optional<util::Uuid> optional_uuid(const Value& value);

// Reads a whole body as the record `decl`: one value per member, in declaration order. Only
// white space may follow the record.
std::vector<Value> fit_body(const RecordDecl& decl, std::string_view body);

// Reads one record at the reader's cursor (a nested record, or the outer object a handler reads
// member by member itself).
std::vector<Value> fit_record(Reader& reader, const RecordDecl& decl, int depth);

// Reads one member's value at the reader's cursor.
Value fit_member(Reader& reader, const Member& member, int depth);

// Checks that only white space follows; "trailing characters" otherwise.
void expect_end(Reader& reader);

} // namespace tarnwick::json
