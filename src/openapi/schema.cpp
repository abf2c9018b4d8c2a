#include "openapi/schema.hpp"

#include <cmath>
#include <limits>

#include "openapi/emit.hpp"

namespace tarnwick::openapi {

JsonValue JsonValue::null() {
    return JsonValue("null");
}

JsonValue JsonValue::boolean(bool value) {
    return JsonValue(value ? "true" : "false");
}

JsonValue JsonValue::integer(std::int64_t value) {
    std::string text;
    json::write_i64(text, value);
    return JsonValue(std::move(text));
}

JsonValue JsonValue::string(std::string_view text) {
    std::string json;
    json::write_string(json, text);
    return JsonValue(std::move(json));
}

JsonValue JsonValue::raw(std::string json_text) {
    return JsonValue(std::move(json_text));
}

void OpenApiExtensions::insert(std::string name, JsonValue value) {
    for (auto& entry : entries) {
        if (entry.first == name) {
            entry.second = std::move(value);
            return;
        }
    }
    entries.emplace_back(std::move(name), std::move(value));
}

OpenApiSchemaRef OpenApiSchemaRef::component(std::string_view name) {
    OpenApiSchemaRef ref;
    ref.retarget(name);
    return ref;
}

OpenApiSchemaRef& OpenApiSchemaRef::retarget(std::string_view name) {
    ref.assign(component_schema_prefix);
    ref.append(name);
    return *this;
}

OpenApiSchemaRef OpenApiSchemaRef::described(std::string_view text) && {
    description.assign(text);
    return std::move(*this);
}

std::string_view type_name(OpenApiType type) noexcept {
    switch (type) {
    case OpenApiType::Object:
        return "object";
    case OpenApiType::String:
        return "string";
    case OpenApiType::Integer:
        return "integer";
    case OpenApiType::Number:
        return "number";
    case OpenApiType::Boolean:
        return "boolean";
    case OpenApiType::Array:
        return "array";
    case OpenApiType::Null:
        return "null";
    }
    return "null";
}

std::string_view format_name(KnownFormat format) noexcept {
    static constexpr std::string_view names[] = {
        "int32",        "int64",        "float",
        "double",       "byte",         "binary",
        "time",         "date",         "date-time",
        "duration",     "password",     "uuid",
        "email",        "idn-email",    "hostname",
        "idn-hostname", "ipv4",         "ipv6",
        "uri-template", "json-pointer", "relative-json-pointer",
        "regex",
    };
    return names[static_cast<std::size_t>(format)];
}

OpenApiObjectSchema OpenApiObjectSchema::of(OpenApiSchemaType type,
                                            std::optional<OpenApiSchemaFormat> format) {
    OpenApiObjectSchema schema;
    schema.type = std::move(type);
    schema.format = std::move(format);
    return schema;
}

OpenApiArraySchema OpenApiSchema::array_of(OpenApiSchema items) {
    OpenApiArraySchema array;
    array.items = Box<OpenApiSchema>(std::move(items));
    return array;
}

ObjectBuilder ObjectBuilder::insert(std::string_view name, OpenApiSchema schema) && {
    schema_.properties.insert_or_assign(std::string(name), Box<OpenApiSchema>(std::move(schema)));
    return std::move(*this);
}

ObjectBuilder ObjectBuilder::property(std::string_view name, OpenApiObjectSchema schema) && {
    return std::move(*this).insert(name, std::move(schema));
}

ObjectBuilder ObjectBuilder::property_ref(std::string_view name, OpenApiSchemaRef schema) && {
    return std::move(*this).insert(name, std::move(schema));
}

ObjectBuilder ObjectBuilder::property_array(std::string_view name, OpenApiArraySchema schema) && {
    return std::move(*this).insert(name, std::move(schema));
}

ObjectBuilder ObjectBuilder::property_composed(std::string_view name, OpenApiOneOf schema) && {
    return std::move(*this).insert(name, std::move(schema));
}

ObjectBuilder ObjectBuilder::required(std::string_view name) && {
    schema_.required.emplace_back(name);
    return std::move(*this);
}

ObjectBuilder ObjectBuilder::enum_values(std::optional<std::vector<std::string>> values) && {
    if (!values) {
        schema_.enum_values.reset();
        return std::move(*this);
    }
    std::vector<JsonValue> words;
    words.reserve(values->size());
    for (const auto& value : *values) {
        words.push_back(JsonValue::string(value));
    }
    schema_.enum_values = std::move(words);
    return std::move(*this);
}

ObjectBuilder ObjectBuilder::description(std::optional<std::string> text) && {
    schema_.description = std::move(text);
    return std::move(*this);
}

void write_number(std::string& out, const OpenApiNumber& number) {
    if (const auto* signed_value = std::get_if<std::int64_t>(&number.value)) {
        json::write_i64(out, *signed_value);
        return;
    }
    if (const auto* unsigned_value = std::get_if<std::uint64_t>(&number.value)) {
        json::write_u64(out, *unsigned_value);
        return;
    }
    const double value = std::get<double>(number.value);
    if (!std::isfinite(value)) {
        json::write_null(out);
        return;
    }
    constexpr double two_to_63 = 9223372036854775808.0;
    if (std::trunc(value) == value && std::fabs(value) <= two_to_63) {
        // Whole values read as integers in the document: a bound of 0.0 is written 0.
        const std::int64_t whole = value >= two_to_63 ? std::numeric_limits<std::int64_t>::max()
                                                      : static_cast<std::int64_t>(value);
        json::write_i64(out, whole);
        return;
    }
    json::write_f64(out, value);
}

namespace {

void write_type(std::string& out, const OpenApiSchemaType& type) {
    if (const auto* one = std::get_if<OpenApiType>(&type.value)) {
        json::write_string(out, type_name(*one));
        return;
    }
    if (const auto* many = std::get_if<std::vector<OpenApiType>>(&type.value)) {
        emit_list(out, *many,
                  [](std::string& o, OpenApiType t) { json::write_string(o, type_name(t)); });
        return;
    }
    json::write_null(out);
}

void write_format(std::string& out, const OpenApiSchemaFormat& format) {
    if (const auto* known = std::get_if<KnownFormat>(&format.value)) {
        json::write_string(out, format_name(*known));
    } else {
        json::write_string(out, std::get<std::string>(format.value));
    }
}

void write_xml(std::string& out, const OpenApiXml& xml) {
    auto object = emit_open(out);
    emit_optional_text(object, "name", xml.name);
    emit_optional_text(object, "namespace", xml.namespace_uri);
    emit_optional_text(object, "prefix", xml.prefix);
    emit_optional_text(object, "nodeType", xml.node_type);
    emit_optional_flag(object, "attribute", xml.attribute);
    emit_optional_flag(object, "wrapped", xml.wrapped);
    emit_close(object);
}

void write_discriminator(std::string& out, const OpenApiDiscriminator& discriminator) {
    auto object = emit_open(out);
    emit_text(object, "propertyName", discriminator.property_name);
    emit_nonempty_map(object, "mapping", discriminator.mapping,
                      [](std::string& o, const std::string& v) { json::write_string(o, v); });
    emit_extensions(object, discriminator.extensions);
    emit_close(object);
}

void write_schema_member(json::Object& object, std::string_view name, const OpenApiSchema& schema) {
    object.key(name);
    schema.to_json(object.buffer());
}

void write_object_schema(std::string& out, const OpenApiObjectSchema& schema) {
    auto object = emit_open(out);
    if (!schema.type.is_any()) {
        object.key("type");
        write_type(out, schema.type);
    }
    emit_optional_text(object, "title", schema.title);
    if (schema.format) {
        object.key("format");
        write_format(out, *schema.format);
    }
    emit_optional_text(object, "description", schema.description);
    emit_optional_json(object, "default", schema.default_value);
    if (schema.enum_values) {
        object.key("enum");
        emit_json_list(out, *schema.enum_values);
    }
    if (!schema.required.empty()) {
        object.key("required");
        emit_list(out, schema.required,
                  [](std::string& o, const std::string& name) { json::write_string(o, name); });
    }
    emit_nonempty_map(object, "properties", schema.properties,
                      [](std::string& o, const Box<OpenApiSchema>& s) { s->to_json(o); });
    if (schema.additional_properties) {
        object.key("additionalProperties");
        if (const auto* flag = std::get_if<bool>(&*schema.additional_properties)) {
            json::write_bool(out, *flag);
        } else {
            std::get<Box<OpenApiSchema>>(*schema.additional_properties)->to_json(out);
        }
    }
    if (schema.property_names) {
        write_schema_member(object, "propertyNames", **schema.property_names);
    }
    emit_optional_flag(object, "deprecated", schema.deprecated);
    emit_optional_json(object, "example", schema.example);
    emit_nonempty_json_list(object, "examples", schema.examples);
    emit_optional_flag(object, "writeOnly", schema.write_only);
    emit_optional_flag(object, "readOnly", schema.read_only);
    if (schema.xml) {
        object.key("xml");
        write_xml(out, *schema.xml);
    }
    emit_optional_number(object, "multipleOf", schema.multiple_of);
    emit_optional_number(object, "maximum", schema.maximum);
    emit_optional_number(object, "minimum", schema.minimum);
    emit_optional_number(object, "exclusiveMaximum", schema.exclusive_maximum);
    emit_optional_number(object, "exclusiveMinimum", schema.exclusive_minimum);
    emit_optional_unsigned(object, "maxLength", schema.max_length);
    emit_optional_unsigned(object, "minLength", schema.min_length);
    emit_optional_text(object, "pattern", schema.pattern);
    emit_optional_unsigned(object, "maxProperties", schema.max_properties);
    emit_optional_unsigned(object, "minProperties", schema.min_properties);
    emit_extensions(object, schema.extensions);
    emit_nonempty_text(object, "contentEncoding", schema.content_encoding);
    emit_nonempty_text(object, "contentMediaType", schema.content_media_type);
    if (schema.content_schema) {
        write_schema_member(object, "contentSchema", **schema.content_schema);
    }
    emit_close(object);
}

void write_array_schema(std::string& out, const OpenApiArraySchema& schema) {
    auto object = emit_open(out);
    object.key("type");
    write_type(out, schema.type);
    emit_optional_text(object, "title", schema.title);
    object.key("items");
    if (schema.items) {
        (*schema.items)->to_json(out);
    } else {
        json::write_bool(out, false);
    }
    if (!schema.prefix_items.empty()) {
        object.key("prefixItems");
        emit_list(out, schema.prefix_items,
                  [](std::string& o, const OpenApiSchema& s) { s.to_json(o); });
    }
    emit_optional_text(object, "description", schema.description);
    emit_optional_flag(object, "deprecated", schema.deprecated);
    emit_optional_json(object, "example", schema.example);
    emit_nonempty_json_list(object, "examples", schema.examples);
    emit_optional_json(object, "default", schema.default_value);
    emit_optional_unsigned(object, "maxItems", schema.max_items);
    emit_optional_unsigned(object, "minItems", schema.min_items);
    if (schema.unique_items) {
        json::field_bool(object, "uniqueItems", true);
    }
    if (schema.xml) {
        object.key("xml");
        write_xml(out, *schema.xml);
    }
    emit_nonempty_text(object, "contentEncoding", schema.content_encoding);
    emit_nonempty_text(object, "contentMediaType", schema.content_media_type);
    if (schema.content_schema) {
        write_schema_member(object, "contentSchema", **schema.content_schema);
    }
    emit_extensions(object, schema.extensions);
    emit_close(object);
}

enum class Composition { OneOf, AllOf, AnyOf };

void write_composed(std::string& out, const OpenApiComposed& schema, Composition kind) {
    auto object = emit_open(out);
    object.key(kind == Composition::OneOf   ? "oneOf"
               : kind == Composition::AllOf ? "allOf"
                                            : "anyOf");
    emit_list(out, schema.members, [](std::string& o, const OpenApiSchema& s) { s.to_json(o); });
    if (!schema.type.is_any()) {
        object.key("type");
        write_type(out, schema.type);
    }
    if (kind != Composition::AnyOf) {
        emit_optional_text(object, "title", schema.title);
    }
    emit_optional_text(object, "description", schema.description);
    emit_optional_json(object, "default", schema.default_value);
    emit_optional_json(object, "example", schema.example);
    emit_nonempty_json_list(object, "examples", schema.examples);
    if (schema.discriminator) {
        object.key("discriminator");
        write_discriminator(out, *schema.discriminator);
    }
    emit_extensions(object, schema.extensions);
    if (kind == Composition::OneOf) {
        emit_optional_flag(object, "readOnly", schema.read_only);
        emit_optional_flag(object, "writeOnly", schema.write_only);
    }
    emit_close(object);
}

} // namespace

void write_ref(std::string& out, const OpenApiSchemaRef& ref) {
    auto object = emit_open(out);
    emit_text(object, "$ref", ref.ref);
    emit_nonempty_text(object, "description", ref.description);
    emit_nonempty_text(object, "summary", ref.summary);
    emit_optional_flag(object, "readOnly", ref.read_only);
    emit_optional_flag(object, "writeOnly", ref.write_only);
    emit_optional_json(object, "default", ref.default_value);
    emit_optional_text(object, "title", ref.title);
    emit_close(object);
}

void OpenApiSchema::to_json(std::string& out) const {
    std::visit(
        [&out](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, OpenApiSchemaRef>) {
                write_ref(out, value);
            } else if constexpr (std::is_same_v<T, OpenApiObjectSchema>) {
                write_object_schema(out, value);
            } else if constexpr (std::is_same_v<T, OpenApiArraySchema>) {
                write_array_schema(out, value);
            } else if constexpr (std::is_same_v<T, OpenApiOneOf>) {
                write_composed(out, value, Composition::OneOf);
            } else if constexpr (std::is_same_v<T, OpenApiAllOf>) {
                write_composed(out, value, Composition::AllOf);
            } else {
                write_composed(out, value, Composition::AnyOf);
            }
        },
        form);
}

} // namespace tarnwick::openapi
