#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "openapi/model.hpp"

// One description per JSON body type, from which its component schema and the list of the
// components it reaches are derived. A description is a constant table:
//
//     constexpr Field fields[] = {
//         field("id", uuid),
//         field("parent_id", uuid).or_null().doc("`null` at the root."),
//         field("songs", array_of(ref("SongItem"))),
//     };
//     constexpr TypeSpec FiledFolder = object("FiledFolder", fields).doc("A filed folder.");
//
// Fields are listed in declaration order. A field is required unless it may be null, or unless
// it is marked `defaulted()` (the type fills it in when the JSON leaves it out).
namespace tarnwick::openapi {

// The scalar forms of a property.
enum class Scalar : std::uint8_t {
    Text,         // "string"
    Uuid,         // "string", "uuid"
    Int64,        // "integer", "int64"
    Int64From0,   // "integer", "int64", minimum 0
    Int32,        // "integer", "int32"
    Int32From0,   // "integer", "int32", minimum 0
    IntegerFrom0, // "integer", minimum 0
    Integer,      // "integer"
    Double,       // "number", "double"
    Bool,         // "boolean"
    JsonObject,   // "object"
    Any,          // no type at all
};

inline constexpr Scalar text = Scalar::Text;
inline constexpr Scalar uuid = Scalar::Uuid;
inline constexpr Scalar int64 = Scalar::Int64;
inline constexpr Scalar int64_from_0 = Scalar::Int64From0;
inline constexpr Scalar int32 = Scalar::Int32;
inline constexpr Scalar int32_from_0 = Scalar::Int32From0;
inline constexpr Scalar integer_from_0 = Scalar::IntegerFrom0;
inline constexpr Scalar integer = Scalar::Integer;
inline constexpr Scalar double_number = Scalar::Double;
inline constexpr Scalar boolean = Scalar::Bool;
inline constexpr Scalar json_object = Scalar::JsonObject;
inline constexpr Scalar any_value = Scalar::Any;

// What a field holds: a scalar, a reference to a component, or a list of either.
struct Form {
    enum class Kind : std::uint8_t { Scalar, Ref, Array };
    Kind kind = Kind::Scalar;
    Scalar scalar = Scalar::Text; // the scalar, or the items of a scalar list
    std::string_view target;      // the component of a reference or of a list of references

    constexpr Form() = default;
    constexpr Form(Scalar s) : kind(Kind::Scalar), scalar(s) {}
};

constexpr Form ref(std::string_view component) {
    Form form;
    form.kind = Form::Kind::Ref;
    form.target = component;
    return form;
}

constexpr Form array_of(Form items) {
    Form form = items;
    form.kind = Form::Kind::Array;
    return form;
}

struct Field {
    std::string_view name;
    Form form;
    bool nullable = false;
    bool defaulted = false;       // not nullable, yet not required
    bool forced_required = false; // nullable, yet required
    std::string_view description;
    std::string_view example; // a JSON string example, when not empty
    std::optional<std::int64_t> minimum;
    // How the writer treats an absent value: written as null unless the member is left out
    // when absent, or (for a list) when empty. A member that may be left out is never required.
    enum class Omission : std::uint8_t { Never, WhenAbsent, WhenEmpty };
    Omission omission = Omission::Never;

    constexpr Field or_null() const {
        Field f = *this;
        f.nullable = true;
        return f;
    }
    constexpr Field doc(std::string_view text) const {
        Field f = *this;
        f.description = text;
        return f;
    }
    constexpr Field defaulted_when_absent() const {
        Field f = *this;
        f.defaulted = true;
        return f;
    }
    constexpr Field always_required() const {
        Field f = *this;
        f.forced_required = true;
        return f;
    }
    constexpr Field with_example(std::string_view text) const {
        Field f = *this;
        f.example = text;
        return f;
    }
    constexpr Field min(std::int64_t bound) const {
        Field f = *this;
        f.minimum = bound;
        return f;
    }
    constexpr Field omitted_when_absent() const {
        Field f = *this;
        f.omission = Omission::WhenAbsent;
        return f;
    }
    constexpr Field omitted_when_empty() const {
        Field f = *this;
        f.omission = Omission::WhenEmpty;
        return f;
    }
    constexpr bool required() const {
        return omission == Omission::Never && (forced_required || (!nullable && !defaulted));
    }
};

constexpr Field field(std::string_view name, Form form) {
    Field f;
    f.name = name;
    f.form = form;
    return f;
}

// The shape of a component schema.
enum class Shape : std::uint8_t {
    Object, // an object of its fields
    Enum,   // a string with allowed words
    AllOf,  // every field of `base`, plus its own fields
    OneOf,  // one of the components named in `words`
};

struct TypeSpec {
    std::string_view name;
    Shape shape = Shape::Object;
    std::span<const Field> fields;
    std::span<const std::string_view> words; // enumeration words, or one-of alternatives
    std::string_view base;                   // all-of: the component it extends
    std::string_view description;

    constexpr TypeSpec doc(std::string_view text) const {
        TypeSpec t = *this;
        t.description = text;
        return t;
    }
};

constexpr TypeSpec object(std::string_view name, std::span<const Field> fields) {
    TypeSpec t;
    t.name = name;
    t.fields = fields;
    return t;
}

constexpr TypeSpec enumeration(std::string_view name, std::span<const std::string_view> words) {
    TypeSpec t;
    t.name = name;
    t.shape = Shape::Enum;
    t.words = words;
    return t;
}

constexpr TypeSpec extension(std::string_view name, std::string_view base,
                             std::span<const Field> fields) {
    TypeSpec t;
    t.name = name;
    t.shape = Shape::AllOf;
    t.base = base;
    t.fields = fields;
    return t;
}

constexpr TypeSpec one_of(std::string_view name, std::span<const std::string_view> choices) {
    TypeSpec t;
    t.name = name;
    t.shape = Shape::OneOf;
    t.words = choices;
    return t;
}

// One (component name, schema) pair as the collectors hand them to the registry.
struct SchemaRegistration {
    std::string name;
    OpenApiSchema schema;
};
using Registrations = std::vector<SchemaRegistration>;

// The descriptions the document knows, by component name.
class TypeTable {
public:
    TypeTable() = default;
    TypeTable(std::initializer_list<const TypeSpec*> specs);

    void add(const TypeSpec& spec);
    const TypeSpec* find(std::string_view name) const;
    // Throws std::logic_error naming the component when it is unknown: a reference to a
    // component without a description is a fault of the program, not of its input.
    const TypeSpec& at(std::string_view name) const;
    const std::map<std::string_view, const TypeSpec*>& all() const noexcept { return specs_; }

private:
    std::map<std::string_view, const TypeSpec*> specs_;
};

// The component schema of a type (`<Type>::schema`).
OpenApiSchema schema_of(const TypeSpec& spec);

// The property schema of one field, as the component schema holds it.
OpenApiSchema property_schema(const Field& field);

// The components a type's own schema names, in order: the extended component first, then the
// one-of alternatives or the fields' components in declaration order, repeats kept.
std::vector<std::string_view> named_components(const TypeSpec& spec);

// The type collector (`<Type>::schemas`): appends one registration per component the type
// names, in one batch, then runs the collectors of those components in the same order.
void collect_nested(const TypeTable& types, const TypeSpec& spec, Registrations& list);

// Appends the component `name` with its schema, then what its own collector appends: what a
// per-operation collector does for each body it declares.
void collect_component(const TypeTable& types, std::string_view name, Registrations& list);

// The per-operation collector (`<op>::schema_refs`): the components of the request body first,
// then those of each response in the order of the operation's responses, each followed at once
// by its nested components.
void collect_operation(const TypeTable& types, const OpenApiOperation& operation,
                       Registrations& list);

// Inserts every registration into the component schemas in list order, the last insertion of a
// name winning.
void add_registrations(OpenApiComponents& components, Registrations list);

} // namespace tarnwick::openapi
