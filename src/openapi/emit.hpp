#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "openapi/schema.hpp"
#include "json/writer.hpp"

// Member writers shared by the OpenAPI writers: each appends one member to an open object when
// the member's condition holds and leaves no trace otherwise.
namespace tarnwick::openapi {

// An object whose member count is not known in advance: "{" now, "}" at end_object, "{}" when
// nothing was written in between.
inline json::Object emit_open(std::string& out) {
    return tarnwick::json::begin_object(out, 1);
}

inline void emit_close(json::Object& object) {
    tarnwick::json::end_object(object);
}

inline void emit_text(json::Object& object, std::string_view name, std::string_view value) {
    tarnwick::json::field_str(object, name, value);
}

inline void emit_optional_text(json::Object& object, std::string_view name,
                               const std::optional<std::string>& value) {
    if (value) {
        tarnwick::json::field_str(object, name, *value);
    }
}

inline void emit_nonempty_text(json::Object& object, std::string_view name,
                               const std::string& value) {
    if (!value.empty()) {
        tarnwick::json::field_str(object, name, value);
    }
}

inline void emit_optional_flag(json::Object& object, std::string_view name,
                               const std::optional<bool>& flag) {
    if (flag) {
        tarnwick::json::field_bool(object, name, *flag);
    }
}

inline void emit_json(json::Object& object, std::string_view name, const JsonValue& value) {
    tarnwick::json::field_json_value(object, name, value.text());
}

inline void emit_optional_json(json::Object& object, std::string_view name,
                               const std::optional<JsonValue>& value) {
    if (value) {
        emit_json(object, name, *value);
    }
}

inline void emit_json_list(std::string& out, const std::vector<JsonValue>& values) {
    auto array = tarnwick::json::begin_array(out, values.size());
    for (const auto& value : values) {
        tarnwick::json::element_json_value(array, value.text());
    }
    tarnwick::json::end_array(array);
}

// Written only when the list holds at least one value.
inline void emit_nonempty_json_list(json::Object& object, std::string_view name,
                                    const std::vector<JsonValue>& values) {
    if (!values.empty()) {
        object.key(name);
        emit_json_list(object.buffer(), values);
    }
}

inline void emit_optional_unsigned(json::Object& object, std::string_view name,
                                   const std::optional<std::uint64_t>& value) {
    if (value) {
        object.key(name);
        tarnwick::json::write_u64(object.buffer(), *value);
    }
}

inline void emit_optional_number(json::Object& object, std::string_view name,
                                 const std::optional<OpenApiNumber>& value) {
    if (value) {
        object.key(name);
        write_number(object.buffer(), *value);
    }
}

inline void emit_extensions(json::Object& object, const OpenApiExtensions& members) {
    for (const auto& [name, value] : members.entries) {
        emit_json(object, name, value);
    }
}

// A map member written as an object in the map's iteration order, even when empty ("{}").
template <class Map, class WriteValue>
void emit_map(json::Object& object, std::string_view name, const Map& map, WriteValue&& write) {
    object.key(name);
    auto inner = emit_open(object.buffer());
    for (const auto& [key, value] : map) {
        inner.key(key);
        write(inner.buffer(), value);
    }
    emit_close(inner);
}

// The same, only when the map has entries.
template <class Map, class WriteValue>
void emit_nonempty_map(json::Object& object, std::string_view name, const Map& map,
                       WriteValue&& write) {
    if (!map.empty()) {
        emit_map(object, name, map, write);
    }
}

template <class List, class WriteValue>
void emit_list(std::string& out, const List& list, WriteValue&& write) {
    auto array = tarnwick::json::begin_array(out, list.size());
    for (const auto& element : list) {
        array.next();
        write(out, element);
    }
    tarnwick::json::end_array(array);
}

void write_ref(std::string& out, const OpenApiSchemaRef& ref);

} // namespace tarnwick::openapi
