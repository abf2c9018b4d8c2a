#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The schema values of the OpenAPI model: the six forms a schema takes, the small value types
// their keywords use, and the object-schema builder that component builders assemble with.
// Every value owns its whole tree; copying copies deeply.
namespace tarnwick::openapi {

// An owning pointer that copies what it points at; used where a record nests a value of its own
// kind. Never empty except after being moved from.
template <class T>
class Box {
public:
    Box() : ptr_(std::make_unique<T>()) {}
    Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) {
            ptr_ = std::make_unique<T>(*other.ptr_);
        }
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    T& operator*() noexcept { return *ptr_; }
    const T& operator*() const noexcept { return *ptr_; }
    T* operator->() noexcept { return ptr_.get(); }
    const T* operator->() const noexcept { return ptr_.get(); }

private:
    std::unique_ptr<T> ptr_;
};

// A JSON value held by the model (an example, a default, an enumeration value, an extension
// member), kept as its compact JSON text and written back unchanged.
class JsonValue {
public:
    static JsonValue null();
    static JsonValue boolean(bool value);
    static JsonValue integer(std::int64_t value);
    static JsonValue string(std::string_view text);
    // Text that already is one compact JSON value; the caller vouches for it.
    static JsonValue raw(std::string json_text);

    const std::string& text() const noexcept { return text_; }

private:
    explicit JsonValue(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// The extension members of an object, written flattened into it. The system's own document
// fills none; the order among them is insertion order.
struct OpenApiExtensions {
    std::vector<std::pair<std::string, JsonValue>> entries;

    // Stores the member, replacing a member of the same name.
    void insert(std::string name, JsonValue value);
    bool empty() const noexcept { return entries.empty(); }
};

// Where every reference of this system points: the component schemas.
inline constexpr std::string_view component_schema_prefix = "#/components/schemas/";

// The reference object: a "$ref" and the few members that may stand beside it.
struct OpenApiSchemaRef {
    std::string ref;
    std::string description; // unset when empty
    std::string summary;     // unset when empty
    std::optional<std::string> title;
    std::optional<JsonValue> default_value;
    std::optional<bool> read_only;
    std::optional<bool> write_only;

    // A reference to the named component schema, with nothing else set.
    static OpenApiSchemaRef component(std::string_view name);
    // Points this reference at another component schema, keeping its other members.
    OpenApiSchemaRef& retarget(std::string_view name);
    // The same reference with a description beside "$ref".
    OpenApiSchemaRef described(std::string_view text) &&;
};

enum class OpenApiType : std::uint8_t { Object, String, Integer, Number, Boolean, Array, Null };

std::string_view type_name(OpenApiType type) noexcept;

// The value of "type": no constraint, one type, or a list written in its order.
struct OpenApiSchemaType {
    std::variant<std::monostate, OpenApiType, std::vector<OpenApiType>> value;

    OpenApiSchemaType() = default;
    OpenApiSchemaType(OpenApiType type) : value(type) {}
    OpenApiSchemaType(std::vector<OpenApiType> types) : value(std::move(types)) {}

    static OpenApiSchemaType any() { return {}; }
    bool is_any() const noexcept { return std::holds_alternative<std::monostate>(value); }
};

// The known formats, in the order of their codes.
enum class KnownFormat : std::uint8_t {
    Int32,
    Int64,
    Float,
    Double,
    Byte,
    Binary,
    Time,
    Date,
    DateTime,
    Duration,
    Password,
    Uuid,
    Email,
    IdnEmail,
    Hostname,
    IdnHostname,
    Ipv4,
    Ipv6,
    UriTemplate,
    JsonPointer,
    RelativeJsonPointer,
    Regex,
};

std::string_view format_name(KnownFormat format) noexcept;

// The value of "format": a known format, or a custom text written unchanged.
struct OpenApiSchemaFormat {
    std::variant<KnownFormat, std::string> value;

    OpenApiSchemaFormat(KnownFormat format) : value(format) {}
    OpenApiSchemaFormat(std::string custom) : value(std::move(custom)) {}
};

// A numeric limit: signed, unsigned or floating.
struct OpenApiNumber {
    std::variant<std::int64_t, std::uint64_t, double> value;

    OpenApiNumber(std::int64_t number) : value(number) {}
    OpenApiNumber(std::uint64_t number) : value(number) {}
    OpenApiNumber(double number) : value(number) {}
    OpenApiNumber(int number) : value(static_cast<std::int64_t>(number)) {}
};

struct OpenApiDiscriminator {
    std::string property_name;
    std::map<std::string, std::string> mapping;
    OpenApiExtensions extensions;
};

struct OpenApiXml {
    std::optional<std::string> name;
    std::optional<std::string> namespace_uri;
    std::optional<std::string> prefix;
    std::optional<std::string> node_type;
    std::optional<bool> attribute;
    std::optional<bool> wrapped;
};

struct OpenApiSchema;
using OpenApiSchemaMap = std::map<std::string, Box<OpenApiSchema>>;

// The object form: objects, strings, numbers, integers, booleans, null and enumerations.
struct OpenApiObjectSchema {
    OpenApiSchemaType type;
    std::optional<std::string> title;
    std::optional<OpenApiSchemaFormat> format;
    std::optional<std::string> description;
    std::optional<JsonValue> default_value;
    std::optional<std::vector<JsonValue>> enum_values;
    std::vector<std::string> required;
    OpenApiSchemaMap properties;
    // A flag or a schema.
    std::optional<std::variant<bool, Box<OpenApiSchema>>> additional_properties;
    std::optional<Box<OpenApiSchema>> property_names;
    std::optional<bool> deprecated;
    std::optional<JsonValue> example;
    std::vector<JsonValue> examples;
    std::optional<bool> write_only;
    std::optional<bool> read_only;
    std::optional<OpenApiXml> xml;
    std::optional<OpenApiNumber> multiple_of;
    std::optional<OpenApiNumber> maximum;
    std::optional<OpenApiNumber> minimum;
    std::optional<OpenApiNumber> exclusive_maximum;
    std::optional<OpenApiNumber> exclusive_minimum;
    std::optional<std::uint64_t> max_length;
    std::optional<std::uint64_t> min_length;
    std::optional<std::string> pattern;
    std::optional<std::uint64_t> max_properties;
    std::optional<std::uint64_t> min_properties;
    OpenApiExtensions extensions;
    std::string content_encoding;   // unset when empty
    std::string content_media_type; // unset when empty
    std::optional<Box<OpenApiSchema>> content_schema;

    // A schema of the given type with every other member absent.
    static OpenApiObjectSchema of(OpenApiSchemaType type,
                                  std::optional<OpenApiSchemaFormat> format = std::nullopt);
};

struct OpenApiArraySchema {
    OpenApiSchemaType type = OpenApiType::Array;
    std::optional<std::string> title;
    // The item schema; absent is written false.
    std::optional<Box<OpenApiSchema>> items;
    std::vector<OpenApiSchema> prefix_items;
    std::optional<std::string> description;
    std::optional<bool> deprecated;
    std::optional<JsonValue> example;
    std::vector<JsonValue> examples;
    std::optional<JsonValue> default_value;
    std::optional<std::uint64_t> max_items;
    std::optional<std::uint64_t> min_items;
    bool unique_items = false;
    std::optional<OpenApiXml> xml;
    std::string content_encoding;
    std::string content_media_type;
    std::optional<Box<OpenApiSchema>> content_schema;
    OpenApiExtensions extensions;
};

// The three composed forms share one record; the writer knows which keywords each one has.
struct OpenApiComposed {
    std::vector<OpenApiSchema> members;
    OpenApiSchemaType type;
    std::optional<std::string> title; // not written by any-of
    std::optional<std::string> description;
    std::optional<JsonValue> default_value;
    std::optional<JsonValue> example;
    std::vector<JsonValue> examples;
    std::optional<OpenApiDiscriminator> discriminator;
    OpenApiExtensions extensions;
    std::optional<bool> read_only;  // one-of only
    std::optional<bool> write_only; // one-of only
};

struct OpenApiOneOf : OpenApiComposed {};
struct OpenApiAllOf : OpenApiComposed {};
struct OpenApiAnyOf : OpenApiComposed {};

// One schema value in exactly one of six forms.
struct OpenApiSchema {
    std::variant<OpenApiSchemaRef, OpenApiObjectSchema, OpenApiArraySchema, OpenApiOneOf,
                 OpenApiAllOf, OpenApiAnyOf>
        form;

    OpenApiSchema() : form(OpenApiObjectSchema{}) {}
    OpenApiSchema(OpenApiSchemaRef ref) : form(std::move(ref)) {}
    OpenApiSchema(OpenApiObjectSchema object) : form(std::move(object)) {}
    OpenApiSchema(OpenApiArraySchema array) : form(std::move(array)) {}
    OpenApiSchema(OpenApiOneOf one_of) : form(std::move(one_of)) {}
    OpenApiSchema(OpenApiAllOf all_of) : form(std::move(all_of)) {}
    OpenApiSchema(OpenApiAnyOf any_of) : form(std::move(any_of)) {}

    // An array schema whose items are the given schema, nothing else set.
    static OpenApiArraySchema array_of(OpenApiSchema items);

    // Appends the compact JSON of this value; throws json::BufferFull when the buffer
    // cannot grow.
    void to_json(std::string& out) const;
};

// The object-schema builder: operations take the builder by value and return it, so calls
// chain; finishing yields the schema unchanged.
class ObjectBuilder {
public:
    explicit ObjectBuilder(OpenApiSchemaType type = OpenApiType::Object)
        : schema_(OpenApiObjectSchema::of(std::move(type))) {}

    ObjectBuilder property(std::string_view name, OpenApiObjectSchema schema) &&;
    ObjectBuilder property_ref(std::string_view name, OpenApiSchemaRef schema) &&;
    ObjectBuilder property_array(std::string_view name, OpenApiArraySchema schema) &&;
    ObjectBuilder property_composed(std::string_view name, OpenApiOneOf schema) &&;
    ObjectBuilder required(std::string_view name) &&;
    // Replaces the enumeration with the texts as JSON strings; no list clears it.
    ObjectBuilder enum_values(std::optional<std::vector<std::string>> values) &&;
    ObjectBuilder description(std::optional<std::string> text) &&;

    OpenApiObjectSchema build() && { return std::move(schema_); }

private:
    ObjectBuilder insert(std::string_view name, OpenApiSchema schema) &&;
    OpenApiObjectSchema schema_;
};

// Writes one numeric limit: integers as they are, whole floats without a fraction (saturating
// at the signed 64-bit range), other floats in their shortest form, non-finite floats as null.
void write_number(std::string& out, const OpenApiNumber& number);

} // namespace tarnwick::openapi
