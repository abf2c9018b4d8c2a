#pragma once

#include <cstdint>
#include <memory>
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

// An attribute key: always a string literal, so a node keeps a pointer to it and never a copy.
class AttributeKey {
public:
    template <std::size_t N>
    consteval AttributeKey(const char (&name)[N]) : name_(name, N - 1) { // NOLINT: implicit
        if (N - 1 > 255) {
            throw "an attribute key is at most 255 bytes";
        }
    }
    constexpr std::string_view view() const noexcept { return name_; }

private:
    std::string_view name_;
};

// Elements already written in one output form (XML or JSON, for a legacy client or not), each
// put into an answer as it stands: a long list's songs copied from their kept texts instead of
// being made into nodes and written again.
class WrittenElements {
public:
    virtual ~WrittenElements() = default;
    virtual bool json() const noexcept = 0;
    virtual bool legacy() const noexcept = 0;
    // The bytes of element `k`.
    virtual std::size_t length_of(std::size_t k) const noexcept = 0;
    virtual void append(std::string& out, std::size_t k) const = 0;
};

// One attribute of a node, 24 bytes. Scalars are held in place; a text's bytes live in the
// node's own text store (one buffer per node instead of one string per attribute), and a list
// or object value (only the extension versions) in the node's list of such values.
struct SubsonicAttribute {
    const char* key_data = nullptr;
    std::uint8_t key_size = 0;
    SubsonicValue::Type type = SubsonicValue::Type::Null;
    bool flag = false;
    struct Span {
        std::uint32_t offset;
        std::uint32_t length;
    };
    union {
        std::uint64_t unsigned_number = 0;
        std::int64_t signed_number;
        double double_number;
        Span text;         // Text: where in the text store
        std::size_t index; // Array, Object: which of the node's composite values
    };

    std::string_view key() const noexcept { return {key_data, key_size}; }
};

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
    // Element `k` of `elements`, named `name` (the name its text was written with): it has no
    // attributes or children of its own and is written only in the form it was written in (a
    // legacy one only after the legacy pruning, which leaves it as it is).
    static SubsonicNode written(std::string name, std::shared_ptr<const WrittenElements> elements,
                                std::size_t k);
    const WrittenElements* written_elements() const noexcept { return written_.get(); }
    std::size_t written_index() const noexcept { return written_at_; }

    const std::string& name() const noexcept { return name_; }
    const std::vector<SubsonicAttribute>& attributes() const noexcept { return attributes_; }
    const std::vector<SubsonicNode>& children() const noexcept { return children_; }
    std::vector<SubsonicNode>& children() noexcept { return children_; }
    const std::optional<std::string>& text() const noexcept { return text_; }
    // A copy of the attribute's value, or nothing.
    std::optional<SubsonicValue> attribute(std::string_view key) const;
    bool has_attribute(std::string_view key) const;
    // The text of a text attribute (empty for any other kind).
    std::string_view attribute_text(const SubsonicAttribute& attribute) const noexcept {
        if (attribute.type != SubsonicValue::Type::Text) {
            return {};
        }
        return std::string_view(store_).substr(attribute.text.offset, attribute.text.length);
    }
    // The list or object value of such an attribute.
    const SubsonicValue& attribute_composite(const SubsonicAttribute& attribute) const {
        return composites_->at(attribute.index);
    }

    void rename(std::string name) { name_ = std::move(name); }
    // Room for `count` attributes and `text_bytes` bytes of their texts, for a writer that
    // knows what it sets.
    void reserve_attributes(std::size_t count, std::size_t text_bytes = 0) {
        attributes_.reserve(count);
        store_.reserve(text_bytes);
    }
    void set_value(AttributeKey key, SubsonicValue value);
    void set_text(AttributeKey key, std::string_view value);
    void set_int(AttributeKey key, std::int64_t value);
    void set_bool(AttributeKey key, bool value);
    void remove_attribute(std::string_view key);
    void set_content(std::optional<std::string> text) { text_ = std::move(text); }
    void append_child(SubsonicNode child) { children_.push_back(std::move(child)); }
    void reserve_children(std::size_t count) { children_.reserve(count); }

    SubsonicNode with_value(AttributeKey key, SubsonicValue value) &&;
    // A text attribute (a JSON string).
    SubsonicNode with_text(AttributeKey key, std::string_view value) &&;
    SubsonicNode with_optional_text(AttributeKey key, const std::optional<std::string>& value) &&;
    SubsonicNode with_uuid(AttributeKey key, const util::Uuid& id) &&;
    // An integer attribute (a JSON number).
    SubsonicNode with_int(AttributeKey key, std::int64_t value) &&;
    SubsonicNode with_optional_int(AttributeKey key, std::optional<std::int64_t> value) &&;
    SubsonicNode with_bool(AttributeKey key, bool value) &&;
    // Absent sets nothing; a value that is not finite is stored as null.
    SubsonicNode with_optional_float(AttributeKey key, std::optional<double> value) &&;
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
    // The attribute under `key`, made in place: appended when the key comes after every
    // present one (writers set their keys in order), else inserted, or replaced.
    SubsonicAttribute& slot(std::string_view key);
    void store_text(SubsonicAttribute& attribute, std::string_view text);

    std::string name_;
    std::vector<SubsonicAttribute> attributes_;
    std::vector<SubsonicNode> children_;
    std::optional<std::string> text_;
    std::string store_; // the bytes of the text attributes
    // List and object values (rare); shared between copies until one adds to it.
    std::shared_ptr<std::vector<SubsonicValue>> composites_;
    std::shared_ptr<const WrittenElements> written_;
    std::size_t written_at_ = 0;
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
void append_number(std::string& out, const SubsonicAttribute& value);

// Removes U+0000..U+0008, U+000B, U+000C and U+000E..U+001F, then escapes & < > " '.
std::string xml_escape(std::string_view text);
// Appends the element and its descendants as XML: no declaration, no whitespace.
void write_xml(const SubsonicNode& node, std::string& out);

// The JSON shape of an element: list pairs as arrays, text-only elements as strings, default
// lists, "value" for text. `parent` is empty for the envelope.
SubsonicValue to_json_value(const SubsonicNode& node, std::string_view parent, bool legacy);
// Appends the compact JSON text of that shape straight from the tree, without building it.
void write_json(const SubsonicNode& node, std::string_view parent, bool legacy, std::string& out);
// Compact JSON text of a value, members in their key order.
void write_json_text(const SubsonicValue& value, std::string& out);

} // namespace tarnwick::subsonic
