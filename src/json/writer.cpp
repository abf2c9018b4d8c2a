#include "json/writer.hpp"

#include "util/escape.hpp"

#include <boost/json/value.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <stdexcept>

namespace tarnwick::json {

namespace {

// Every append goes through here so that a buffer that cannot grow becomes the writer's own
// failure instead of a standard-library exception.
inline void append(std::string& out, std::string_view bytes) {
    try {
        out.append(bytes);
    } catch (const std::length_error&) {
        throw BufferFull();
    } catch (const std::bad_alloc&) {
        throw BufferFull();
    }
}

inline void append(std::string& out, char c) {
    try {
        out.push_back(c);
    } catch (const std::length_error&) {
        throw BufferFull();
    } catch (const std::bad_alloc&) {
        throw BufferFull();
    }
}

} // namespace

std::string new_buffer() {
    std::string out;
    out.reserve(initial_buffer_capacity);
    return out;
}

void write_string(std::string& out, std::string_view text) {
    try {
        util::append_json_string(out, text);
    } catch (const std::length_error&) {
        throw BufferFull();
    } catch (const std::bad_alloc&) {
        throw BufferFull();
    }
}

void write_i64(std::string& out, std::int64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    append(out, std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

void write_u64(std::string& out, std::uint64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    append(out, std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

void write_f64(std::string& out, double value) {
    if (!std::isfinite(value)) {
        write_null(out);
        return;
    }
    // to_chars without a format picks the shorter of plain and exponent notation, each the
    // shortest text that reads back exactly. Exponents lose '+' and leading zeros ("1e21"), and a
    // plain whole value gets ".0" so it still reads as a float.
    char raw[40];
    const auto result = std::to_chars(raw, raw + sizeof raw, value);
    char text[48];
    std::size_t len = 0;
    bool has_fraction_or_exponent = false;
    bool in_exponent_lead = false;
    for (const char* p = raw; p < result.ptr; ++p) {
        if (in_exponent_lead && (*p == '+' || *p == '0')) {
            continue; // "1e+07" is written "1e7"
        }
        in_exponent_lead = in_exponent_lead && *p == '-';
        if (*p == '.' || *p == 'e') {
            has_fraction_or_exponent = true;
            in_exponent_lead = *p == 'e';
        }
        text[len++] = *p;
    }
    if (!has_fraction_or_exponent) {
        text[len++] = '.';
        text[len++] = '0';
    }
    append(out, std::string_view(text, len));
}

void write_bool(std::string& out, bool value) {
    append(out, value ? "true" : "false");
}

void write_null(std::string& out) {
    append(out, "null");
}

void write_sorted(std::string& out, const boost::json::value& value) {
    switch (value.kind()) {
    case boost::json::kind::null:
        write_null(out);
        return;
    case boost::json::kind::bool_:
        write_bool(out, value.get_bool());
        return;
    case boost::json::kind::int64:
        write_i64(out, value.get_int64());
        return;
    case boost::json::kind::uint64:
        write_u64(out, value.get_uint64());
        return;
    case boost::json::kind::double_:
        write_f64(out, value.get_double());
        return;
    case boost::json::kind::string:
        write_string(out, std::string_view(value.get_string()));
        return;
    case boost::json::kind::array: {
        append(out, '[');
        bool first = true;
        for (const auto& item : value.get_array()) {
            if (!first) {
                append(out, ',');
            }
            first = false;
            write_sorted(out, item);
        }
        append(out, ']');
        return;
    }
    case boost::json::kind::object: {
        // std::string_view compares as unsigned char: byte order of the names.
        const auto& object = value.get_object();
        std::vector<const boost::json::key_value_pair*> members;
        members.reserve(object.size());
        for (const auto& member : object) {
            members.push_back(&member);
        }
        std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
            return std::string_view(a->key()) < std::string_view(b->key());
        });
        append(out, '{');
        bool first = true;
        for (const auto* member : members) {
            if (!first) {
                append(out, ',');
            }
            first = false;
            write_string(out, std::string_view(member->key()));
            append(out, ':');
            write_sorted(out, member->value());
        }
        append(out, '}');
        return;
    }
    }
}

void write_uuid(std::string& out, const util::Uuid& id) {
    try {
        id.append_to(out);
    } catch (const std::length_error&) {
        throw BufferFull();
    } catch (const std::bad_alloc&) {
        throw BufferFull();
    }
}

void write_uuid(std::string& out, std::string_view id) {
    // Identifiers are stored in their canonical form; lower-casing here guarantees the wire
    // form whatever case reached the record. Text is escaped like any string for safety.
    if (auto parsed = util::Uuid::parse(id)) {
        append(out, '"');
        write_uuid(out, *parsed);
        append(out, '"');
        return;
    }
    write_string(out, id);
}

void Object::key(std::string_view name) {
    if (!first_) {
        append(*out_, ',');
    }
    first_ = false;
    write_string(*out_, name);
    append(*out_, ':');
}

void Array::next() {
    if (!first_) {
        append(*out_, ',');
    }
    first_ = false;
}

Object begin_object(std::string& out, std::size_t members) {
    Object object;
    object.out_ = &out;
    if (members == 0) {
        append(out, "{}");
        object.closed_ = true;
    } else {
        append(out, '{');
    }
    return object;
}

void end_object(Object& object) {
    if (!object.closed_) {
        append(*object.out_, '}');
        object.closed_ = true;
    }
}

Array begin_array(std::string& out, std::size_t elements) {
    Array array;
    array.out_ = &out;
    if (elements == 0) {
        append(out, "[]");
        array.closed_ = true;
    } else {
        append(out, '[');
    }
    return array;
}

void end_array(Array& array) {
    if (!array.closed_) {
        append(*array.out_, ']');
        array.closed_ = true;
    }
}

void field_uuid(Object& object, std::string_view name, const util::Uuid& id) {
    object.key(name);
    append(object.buffer(), '"');
    write_uuid(object.buffer(), id);
    append(object.buffer(), '"');
}

void field_uuid(Object& object, std::string_view name, std::string_view id) {
    object.key(name);
    write_uuid(object.buffer(), id);
}

void field_opt_uuid(Object& object, std::string_view name, const std::optional<util::Uuid>& id) {
    if (id) {
        field_uuid(object, name, *id);
    } else {
        field_null(object, name);
    }
}

void field_opt_uuid(Object& object, std::string_view name, const std::optional<std::string>& id) {
    if (id) {
        field_uuid(object, name, std::string_view(*id));
    } else {
        field_null(object, name);
    }
}

void field_str(Object& object, std::string_view name, std::string_view value) {
    object.key(name);
    write_string(object.buffer(), value);
}

void field_opt_str(Object& object, std::string_view name, const std::optional<std::string>& value) {
    if (value) {
        field_str(object, name, *value);
    } else {
        field_null(object, name);
    }
}

void field_i64(Object& object, std::string_view name, std::int64_t value) {
    object.key(name);
    write_i64(object.buffer(), value);
}

void field_opt_i64(Object& object, std::string_view name,
                   const std::optional<std::int64_t>& value) {
    if (value) {
        field_i64(object, name, *value);
    } else {
        field_null(object, name);
    }
}

void field_opt_u32(Object& object, std::string_view name,
                   const std::optional<std::uint32_t>& value) {
    object.key(name);
    if (value) {
        write_u64(object.buffer(), *value);
    } else {
        write_null(object.buffer());
    }
}

void field_f64(Object& object, std::string_view name, double value) {
    object.key(name);
    write_f64(object.buffer(), value);
}

void field_opt_f64(Object& object, std::string_view name, const std::optional<double>& value) {
    object.key(name);
    if (value) {
        write_f64(object.buffer(), *value);
    } else {
        write_null(object.buffer());
    }
}

void field_bool(Object& object, std::string_view name, bool value) {
    object.key(name);
    write_bool(object.buffer(), value);
}

void field_null(Object& object, std::string_view name) {
    object.key(name);
    write_null(object.buffer());
}

void field_string_list(Object& object, std::string_view name, std::span<const std::string> values) {
    object.key(name);
    Array array = begin_array(object.buffer(), values.size());
    for (const auto& value : values) {
        element_str(array, value);
    }
    end_array(array);
}

void field_opt_string_list(Object& object, std::string_view name,
                           const std::optional<std::vector<std::string>>& values) {
    if (values) {
        field_string_list(object, name, *values);
    } else {
        field_null(object, name);
    }
}

void field_uuid_list(Object& object, std::string_view name, std::span<const std::string> ids) {
    object.key(name);
    Array array = begin_array(object.buffer(), ids.size());
    for (const auto& id : ids) {
        element_uuid(array, id);
    }
    end_array(array);
}

void field_json_value(Object& object, std::string_view name, std::string_view json_text) {
    object.key(name);
    append(object.buffer(), json_text);
}

Object field_object(Object& object, std::string_view name, std::size_t members) {
    object.key(name);
    return begin_object(object.buffer(), members);
}

Array field_array(Object& object, std::string_view name, std::size_t elements) {
    object.key(name);
    return begin_array(object.buffer(), elements);
}

void element_str(Array& array, std::string_view value) {
    array.next();
    write_string(array.buffer(), value);
}

void element_uuid(Array& array, std::string_view id) {
    array.next();
    write_uuid(array.buffer(), id);
}

void element_i64(Array& array, std::int64_t value) {
    array.next();
    write_i64(array.buffer(), value);
}

void element_f64(Array& array, double value) {
    array.next();
    write_f64(array.buffer(), value);
}

void element_json_value(Array& array, std::string_view json_text) {
    array.next();
    append(array.buffer(), json_text);
}

Object element_object(Array& array, std::size_t members) {
    array.next();
    return begin_object(array.buffer(), members);
}

} // namespace tarnwick::json
