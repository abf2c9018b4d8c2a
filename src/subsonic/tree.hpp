#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/uuid.hpp"

// The Subsonic answer tree: every answer is built as elements with typed attributes, children
// and optional text, then written as XML or as the JSON shape Subsonic clients expect. The same
// tree serves both forms, so the two can never say different things.
namespace tarnwick::subsonic {

struct SubsonicMember;

// A JSON value: the type of an attribute and of the JSON form of an element. Integers keep
// their sign class (a negative number is `Signed`, zero and up `Unsigned`); a double that is
// not finite is never stored (the builders store null instead).
struct SubsonicValue {
    enum class Type : std::uint8_t { Null, Bool, Unsigned, Signed, Double, Text, Array, Object };

    Type type = Type::Null;
    bool flag = false;
    std::uint64_t unsigned_number = 0;
    std::int64_t signed_number = 0;
    double double_number = 0;
    std::string text;
    std::vector<SubsonicValue> items;    // Array
    std::vector<SubsonicMember> members; // Object, in key byte order

    static SubsonicValue null() { return {}; }
    static SubsonicValue boolean(bool value);
    // Non-negative values in the unsigned form, negative ones in the signed form.
    static SubsonicValue integer(std::int64_t value);
    static SubsonicValue unsigned_integer(std::uint64_t value);
    // A value that is not finite is null.
    static SubsonicValue floating(double value);
    static SubsonicValue string(std::string value);
    static SubsonicValue array(std::vector<SubsonicValue> items);
    static SubsonicValue integer_list(const std::vector<std::int64_t>& values);
    static SubsonicValue object();

    // Object members: the value under the key, or nothing.
    const SubsonicValue* find(std::string_view key) const;
    // Sets the member, replacing a present one, keeping key byte order.
    void set(std::string key, SubsonicValue value);

    friend bool operator==(const SubsonicValue&, const SubsonicValue&);
};

struct SubsonicMember {
    std::string key;
    SubsonicValue value;
    friend bool operator==(const SubsonicMember&, const SubsonicMember&) = default;
};

// Sets `key` in a key-ordered member list (replacing a present value).
void set_member(std::vector<SubsonicMember>& members, std::string key, SubsonicValue value);

// One element of an answer. Attributes are held in key byte order (a key that is a prefix of
// another comes first) and setting a present key replaces its value; children keep the order
// they were appended in; an absent text differs from an empty one.
//
// Builders come in two forms: `with_*` on a temporary, returning the node so writers chain
// them (`SubsonicNode("song").with_text("id", id).with_int("track", 3)`), and `set_*` /
// `append_child` on a named node.
class SubsonicNode {
public:
    SubsonicNode() = default;
    explicit SubsonicNode(std::string name) : name_(std::move(name)) {}

    const std::string& name() const noexcept { return name_; }
    const std::vector<SubsonicMember>& attributes() const noexcept { return attributes_; }
    const std::vector<SubsonicNode>& children() const noexcept { return children_; }
    std::vector<SubsonicNode>& children() noexcept { return children_; }
    const std::optional<std::string>& text() const noexcept { return text_; }
    const SubsonicValue* attribute(std::string_view key) const;

    void rename(std::string name) { name_ = std::move(name); }
    // Room for `count` attributes, for a writer that knows how many it sets.
    void reserve_attributes(std::size_t count) { attributes_.reserve(count); }
    void set_value(std::string key, SubsonicValue value);
    void set_text(std::string key, std::string value);
    void set_int(std::string key, std::int64_t value);
    void set_bool(std::string key, bool value);
    void remove_attribute(std::string_view key);
    void set_content(std::optional<std::string> text) { text_ = std::move(text); }
    void append_child(SubsonicNode child) { children_.push_back(std::move(child)); }

    SubsonicNode with_value(std::string key, SubsonicValue value) &&;
    // A text attribute (a JSON string).
    SubsonicNode with_text(std::string key, std::string value) &&;
    SubsonicNode with_optional_text(std::string key, std::optional<std::string> value) &&;
    SubsonicNode with_uuid(std::string key, const util::Uuid& id) &&;
    // An integer attribute (a JSON number).
    SubsonicNode with_int(std::string key, std::int64_t value) &&;
    SubsonicNode with_optional_int(std::string key, std::optional<std::int64_t> value) &&;
    SubsonicNode with_bool(std::string key, bool value) &&;
    // Absent sets nothing; a value that is not finite is stored as null.
    SubsonicNode with_optional_float(std::string key, std::optional<double> value) &&;
    // The element's text content.
    SubsonicNode with_content(std::string text) &&;
    SubsonicNode with_children(std::vector<SubsonicNode> children) &&;
    SubsonicNode push_child(SubsonicNode child) &&;
    // One child "musicFolder" (`id`, `name`) per library, in the list's order.
    SubsonicNode
    with_music_folders(const std::vector<std::pair<util::Uuid, std::string>>& folders) &&;
    // The same element under another name: how older methods answer with a newer one's body.
    SubsonicNode with_name(std::string name) &&;

private:
    std::string name_;
    std::vector<SubsonicMember> attributes_;
    std::vector<SubsonicNode> children_;
    std::optional<std::string> text_;
};

// The name 11 methods' writers use for the same type.
using SubsonicElement = SubsonicNode;

// What a legacy client does not get of an element: attribute keys and child element names.
struct LegacyRemoved {
    std::span<const std::string_view> attributes;
    std::span<const std::string_view> children;
};
LegacyRemoved legacy_removed_names(std::string_view element_name) noexcept;

// The text of a number as both forms write it: the decimal integer, or the shortest text that
// reads back as the same double (no ".0" added to a whole value).
void append_number(std::string& out, const SubsonicValue& value);

// Removes U+0000..U+0008, U+000B, U+000C and U+000E..U+001F, then escapes & < > " '.
std::string xml_escape(std::string_view text);
// Appends the element and its descendants as XML: no declaration, no whitespace.
void write_xml(const SubsonicNode& node, std::string& out);

// The JSON shape of an element: list pairs as arrays, text-only elements as strings, default
// lists, "value" for text. `parent` is empty for the envelope.
SubsonicValue to_json_value(const SubsonicNode& node, std::string_view parent, bool legacy);
// Compact JSON text of a value, members in their key order.
void write_json_text(const SubsonicValue& value, std::string& out);

} // namespace tarnwick::subsonic
