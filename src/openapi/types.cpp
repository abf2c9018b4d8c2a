#include "openapi/types.hpp"

#include <stdexcept>

namespace tarnwick::openapi {

TypeTable::TypeTable(std::initializer_list<const TypeSpec*> specs) {
    for (const auto* spec : specs) {
        add(*spec);
    }
}

void TypeTable::add(const TypeSpec& spec) {
    specs_.insert_or_assign(spec.name, &spec);
}

const TypeSpec* TypeTable::find(std::string_view name) const {
    auto found = specs_.find(name);
    return found == specs_.end() ? nullptr : found->second;
}

const TypeSpec& TypeTable::at(std::string_view name) const {
    if (const auto* spec = find(name)) {
        return *spec;
    }
    throw std::logic_error("no description of the component schema " + std::string(name));
}

namespace {

struct ScalarShape {
    OpenApiType type;
    std::optional<KnownFormat> format;
    bool from_zero;
};

ScalarShape shape_of(Scalar scalar) {
    switch (scalar) {
    case Scalar::Text:
        return {OpenApiType::String, std::nullopt, false};
    case Scalar::Uuid:
        return {OpenApiType::String, KnownFormat::Uuid, false};
    case Scalar::Int64:
        return {OpenApiType::Integer, KnownFormat::Int64, false};
    case Scalar::Int64From0:
        return {OpenApiType::Integer, KnownFormat::Int64, true};
    case Scalar::Int32:
        return {OpenApiType::Integer, KnownFormat::Int32, false};
    case Scalar::Int32From0:
        return {OpenApiType::Integer, KnownFormat::Int32, true};
    case Scalar::IntegerFrom0:
        return {OpenApiType::Integer, std::nullopt, true};
    case Scalar::Integer:
        return {OpenApiType::Integer, std::nullopt, false};
    case Scalar::Double:
        return {OpenApiType::Number, KnownFormat::Double, false};
    case Scalar::Bool:
        return {OpenApiType::Boolean, std::nullopt, false};
    case Scalar::JsonObject:
        return {OpenApiType::Object, std::nullopt, false};
    case Scalar::Any:
        break;
    }
    return {OpenApiType::Null, std::nullopt, false};
}

OpenApiSchemaType type_of(OpenApiType type, bool nullable) {
    if (nullable) {
        return std::vector<OpenApiType>{type, OpenApiType::Null};
    }
    return type;
}

// A scalar's schema: type (with "null" when it may be absent), format, then the field's own
// description, example and minimum when given.
OpenApiObjectSchema scalar_schema(Scalar scalar, bool nullable) {
    if (scalar == Scalar::Any) {
        return OpenApiObjectSchema::of(OpenApiSchemaType::any());
    }
    const ScalarShape shape = shape_of(scalar);
    OpenApiObjectSchema schema = OpenApiObjectSchema::of(type_of(shape.type, nullable));
    if (shape.format) {
        schema.format = *shape.format;
    }
    if (shape.from_zero) {
        schema.minimum = OpenApiNumber(0.0);
    }
    return schema;
}

OpenApiObjectSchema null_schema() {
    return OpenApiObjectSchema::of(OpenApiType::Null);
}

std::optional<std::string> text_or_absent(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    return std::string(text);
}

OpenApiObjectSchema object_of_fields(std::span<const Field> fields) {
    ObjectBuilder builder(OpenApiType::Object);
    for (const Field& f : fields) {
        switch (f.form.kind) {
        case Form::Kind::Scalar:
            builder = std::move(builder).property(
                f.name, std::get<OpenApiObjectSchema>(property_schema(f).form));
            break;
        case Form::Kind::Ref:
            if (f.nullable) {
                builder = std::move(builder).property_composed(
                    f.name, std::get<OpenApiOneOf>(property_schema(f).form));
            } else {
                builder = std::move(builder).property_ref(
                    f.name, std::get<OpenApiSchemaRef>(property_schema(f).form));
            }
            break;
        case Form::Kind::Array:
            builder = std::move(builder).property_array(
                f.name, std::get<OpenApiArraySchema>(property_schema(f).form));
            break;
        }
        if (f.required()) {
            builder = std::move(builder).required(f.name);
        }
    }
    return std::move(builder).build();
}

} // namespace

OpenApiSchema property_schema(const Field& f) {
    switch (f.form.kind) {
    case Form::Kind::Scalar: {
        OpenApiObjectSchema schema = scalar_schema(f.form.scalar, f.nullable);
        schema.description = text_or_absent(f.description);
        if (!f.example.empty()) {
            schema.example = JsonValue::string(f.example);
        }
        if (f.minimum) {
            schema.minimum = OpenApiNumber(*f.minimum);
        }
        return schema;
    }
    case Form::Kind::Ref: {
        OpenApiSchemaRef reference =
            OpenApiSchemaRef::component(f.form.target).described(f.description);
        if (!f.nullable) {
            return reference;
        }
        OpenApiOneOf choice;
        choice.members.emplace_back(std::move(reference));
        choice.members.emplace_back(null_schema());
        return choice;
    }
    case Form::Kind::Array: {
        OpenApiArraySchema array;
        array.type = type_of(OpenApiType::Array, f.nullable);
        if (f.form.target.empty()) {
            array.items = Box<OpenApiSchema>(scalar_schema(f.form.scalar, false));
        } else {
            array.items = Box<OpenApiSchema>(OpenApiSchemaRef::component(f.form.target));
        }
        array.description = text_or_absent(f.description);
        return array;
    }
    }
    return OpenApiObjectSchema::of(OpenApiSchemaType::any());
}

OpenApiSchema schema_of(const TypeSpec& spec) {
    switch (spec.shape) {
    case Shape::Object: {
        OpenApiObjectSchema schema = object_of_fields(spec.fields);
        schema.description = text_or_absent(spec.description);
        return schema;
    }
    case Shape::Enum: {
        std::vector<std::string> words(spec.words.begin(), spec.words.end());
        return std::move(ObjectBuilder(OpenApiType::String))
            .description(text_or_absent(spec.description))
            .enum_values(std::move(words))
            .build();
    }
    case Shape::AllOf: {
        OpenApiAllOf all_of;
        all_of.members.emplace_back(OpenApiSchemaRef::component(spec.base));
        all_of.members.emplace_back(object_of_fields(spec.fields));
        all_of.description = text_or_absent(spec.description);
        return all_of;
    }
    case Shape::OneOf: {
        OpenApiOneOf choice;
        for (std::string_view alternative : spec.words) {
            choice.members.emplace_back(OpenApiSchemaRef::component(alternative));
        }
        choice.description = text_or_absent(spec.description);
        return choice;
    }
    }
    return OpenApiSchema();
}

std::vector<std::string_view> named_components(const TypeSpec& spec) {
    std::vector<std::string_view> names;
    if (spec.shape == Shape::AllOf) {
        names.push_back(spec.base);
    }
    if (spec.shape == Shape::OneOf) {
        names.assign(spec.words.begin(), spec.words.end());
    }
    for (const Field& f : spec.fields) {
        if (f.form.kind != Form::Kind::Scalar && !f.form.target.empty()) {
            names.push_back(f.form.target);
        }
    }
    return names;
}

void collect_nested(const TypeTable& types, const TypeSpec& spec, Registrations& list) {
    const std::vector<std::string_view> names = named_components(spec);
    for (std::string_view name : names) {
        list.push_back({std::string(name), schema_of(types.at(name))});
    }
    for (std::string_view name : names) {
        collect_nested(types, types.at(name), list);
    }
}

void collect_component(const TypeTable& types, std::string_view name, Registrations& list) {
    const TypeSpec& spec = types.at(name);
    list.push_back({std::string(name), schema_of(spec)});
    collect_nested(types, spec, list);
}

namespace {

// The components a body's schema names directly: a reference, the references of a list's items
// or of a composition's members.
void body_components(const OpenApiSchema& schema, std::vector<std::string_view>& names) {
    if (const auto* reference = std::get_if<OpenApiSchemaRef>(&schema.form)) {
        std::string_view target = reference->ref;
        if (target.starts_with(component_schema_prefix)) {
            names.push_back(target.substr(component_schema_prefix.size()));
        }
        return;
    }
    if (const auto* array = std::get_if<OpenApiArraySchema>(&schema.form)) {
        if (array->items) {
            body_components(**array->items, names);
        }
        return;
    }
    const OpenApiComposed* composed = nullptr;
    if (const auto* one = std::get_if<OpenApiOneOf>(&schema.form)) {
        composed = one;
    } else if (const auto* all = std::get_if<OpenApiAllOf>(&schema.form)) {
        composed = all;
    } else if (const auto* any = std::get_if<OpenApiAnyOf>(&schema.form)) {
        composed = any;
    }
    if (composed != nullptr) {
        for (const auto& member : composed->members) {
            body_components(member, names);
        }
    }
}

template <class Content>
void content_components(const Content& content, std::vector<std::string_view>& names) {
    for (const auto& [media_type, entry] : content) {
        if (const auto* media = std::get_if<OpenApiMediaType>(&entry)) {
            if (media->schema) {
                body_components(*media->schema, names);
            }
        }
    }
}

} // namespace

void collect_operation(const TypeTable& types, const OpenApiOperation& operation,
                       Registrations& list) {
    std::vector<std::string_view> names;
    if (operation.request_body) {
        if (const auto* body = std::get_if<OpenApiRequestBody>(&*operation.request_body)) {
            content_components(body->content, names);
        }
    }
    for (const auto& [status, entry] : operation.responses.entries) {
        if (const auto* response = std::get_if<OpenApiResponse>(&entry)) {
            content_components(response->content, names);
        }
    }
    for (std::string_view name : names) {
        collect_component(types, name, list);
    }
}

void add_registrations(OpenApiComponents& components, Registrations list) {
    for (auto& registration : list) {
        components.schemas.insert_or_assign(std::move(registration.name),
                                            std::move(registration.schema));
    }
}

} // namespace tarnwick::openapi
