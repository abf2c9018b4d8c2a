#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "openapi/schema.hpp"
#include "json/writer.hpp"

// Member writers shared by the OpenAPI writers: each appends one member to an open object when
// the member's condition holds and leaves no trace otherwise.
namespace tarnwick::openapi::emit {

using tarnwick::json::Object;

// An object whose member count is not known in advance: "{" now, "}" at end_object, "{}" when
// nothing was written in between.
inline Object open(std::string& out) {
    return tarnwick::json::begin_object(out, 1);
}

inline void close(Object& object) {
    tarnwick::json::end_object(object);
}

inline void text(Object& object, std::string_view name, std::string_view value) {
    tarnwick::json::field_str(object, name, value);
}

inline void optional_text(Object& object, std::string_view name,
                          const std::optional<std::string>& value) {
    if (value) {
        tarnwick::json::field_str(object, name, *value);
    }
}

inline void nonempty_text(Object& object, std::string_view name, const std::string& value) {
    if (!value.empty()) {
        tarnwick::json::field_str(object, name, value);
    }
}

inline void optional_flag(Object& object, std::string_view name, const std::optional<bool>& flag) {
    if (flag) {
        tarnwick::json::field_bool(object, name, *flag);
    }
}

inline void json(Object& object, std::string_view name, const JsonValue& value) {
    tarnwick::json::field_json_value(object, name, value.text());
}

inline void optional_json(Object& object, std::string_view name,
                          const std::optional<JsonValue>& value) {
    if (value) {
        json(object, name, *value);
    }
}

inline void json_list(std::string& out, const std::vector<JsonValue>& values) {
    auto array = tarnwick::json::begin_array(out, values.size());
    for (const auto& value : values) {
        tarnwick::json::element_json_value(array, value.text());
    }
    tarnwick::json::end_array(array);
}

// Written only when the list holds at least one value.
inline void nonempty_json_list(Object& object, std::string_view name,
                               const std::vector<JsonValue>& values) {
    if (!values.empty()) {
        object.key(name);
        json_list(object.buffer(), values);
    }
}

inline void optional_unsigned(Object& object, std::string_view name,
                              const std::optional<std::uint64_t>& value) {
    if (value) {
        object.key(name);
        tarnwick::json::write_u64(object.buffer(), *value);
    }
}

inline void optional_number(Object& object, std::string_view name,
                            const std::optional<OpenApiNumber>& value) {
    if (value) {
        object.key(name);
        write_number(object.buffer(), *value);
    }
}

inline void extensions(Object& object, const OpenApiExtensions& members) {
    for (const auto& [name, value] : members.entries) {
        json(object, name, value);
    }
}

// A map member written as an object in the map's iteration order, even when empty ("{}").
template <class Map, class WriteValue>
void map(Object& object, std::string_view name, const Map& map, WriteValue&& write) {
    object.key(name);
    auto inner = open(object.buffer());
    for (const auto& [key, value] : map) {
        inner.key(key);
        write(inner.buffer(), value);
    }
    close(inner);
}

// The same, only when the map has entries.
template <class Map, class WriteValue>
void nonempty_map(Object& object, std::string_view name, const Map& map, WriteValue&& write) {
    if (!map.empty()) {
        emit::map(object, name, map, write);
    }
}

template <class List, class WriteValue>
void list(std::string& out, const List& list, WriteValue&& write) {
    auto array = tarnwick::json::begin_array(out, list.size());
    for (const auto& element : list) {
        array.next();
        write(out, element);
    }
    tarnwick::json::end_array(array);
}

void write_ref(std::string& out, const OpenApiSchemaRef& ref);

} // namespace tarnwick::openapi::emit
