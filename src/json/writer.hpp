#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/uuid.hpp"

#include <boost/json/fwd.hpp>

// The one-pass JSON writer every JSON answer goes through. Values are appended straight into
// one growing byte buffer: no tree, no whitespace, members in the order they are written.
//
//     std::string out = json::new_buffer();
//     auto obj = json::begin_object(out, 3);
//     json::field_uuid(obj, "id", song.id);
//     json::field_opt_str(obj, "album", song.album);   // null when absent
//     json::field_opt_f64(obj, "gain", song.gain);      // null when absent or not finite
//     json::end_object(obj);
//
// `begin_object(out, n)` takes the number of members the caller will write; with 0 the object
// is written "{}" at once and `end_object` writes nothing. A member left out when absent is
// simply not written, and the count passed to `begin_object` is one smaller.
namespace tarnwick::json {

// Initial capacity of a response buffer.
inline constexpr std::size_t initial_buffer_capacity = 128;

// The text of the failure when a buffer cannot grow any further.
inline constexpr std::string_view buffer_full_message = "failed to write whole buffer";

// A buffer that cannot grow past its limit: the writer's only failure.
class BufferFull : public std::exception {
public:
    const char* what() const noexcept override { return buffer_full_message.data(); }
};

std::string new_buffer();

// Runs `append`, which grows a buffer by bytes written elsewhere (a kept text, an earlier part of
// the answer), and reports a buffer that cannot grow as the writer's own failure.
template <class Append>
void growing(Append&& append) {
    try {
        append();
    } catch (const std::length_error&) {
        throw BufferFull();
    } catch (const std::bad_alloc&) {
        throw BufferFull();
    }
}

// Primitive writers: one value, appended.
void write_string(std::string& out, std::string_view text);
void write_i64(std::string& out, std::int64_t value);
void write_u64(std::string& out, std::uint64_t value);
// Shortest text that reads back to the same double; whole values keep ".0"; not finite: null.
void write_f64(std::string& out, double value);
void write_bool(std::string& out, bool value);
void write_null(std::string& out);
void write_uuid(std::string& out, const util::Uuid& id);
// A UUID held as text: written lower case.
void write_uuid(std::string& out, std::string_view id);

// A whole value with the members of every object in byte order of their names (compared as
// unsigned bytes), arrays in their order, scalars as the writers above write them. The one
// canonical text of a value: stored journal payloads and intent digests depend on its bytes.
// Recurses once per nesting level: for values this program builds, never a client's document.
void write_sorted(std::string& out, const boost::json::value& value);

// An open object or array: the buffer and whether the next member/element is the first.
class Object {
public:
    std::string& buffer() noexcept { return *out_; }
    // Writes the separator and the escaped name with its colon; the caller writes the value.
    void key(std::string_view name);

private:
    friend Object begin_object(std::string& out, std::size_t members);
    friend void end_object(Object& object);
    std::string* out_ = nullptr;
    bool first_ = true;
    bool closed_ = false;
};

class Array {
public:
    std::string& buffer() noexcept { return *out_; }
    // Writes the separator before an element; the caller writes the element.
    void next();

private:
    friend Array begin_array(std::string& out, std::size_t elements);
    friend void end_array(Array& array);
    std::string* out_ = nullptr;
    bool first_ = true;
    bool closed_ = false;
};

Object begin_object(std::string& out, std::size_t members);
void end_object(Object& object);
Array begin_array(std::string& out, std::size_t elements);
void end_array(Array& array);

// Members.
void field_uuid(Object& object, std::string_view name, const util::Uuid& id);
void field_uuid(Object& object, std::string_view name, std::string_view id);
void field_opt_uuid(Object& object, std::string_view name, const std::optional<util::Uuid>& id);
void field_opt_uuid(Object& object, std::string_view name, const std::optional<std::string>& id);
void field_str(Object& object, std::string_view name, std::string_view value);
void field_opt_str(Object& object, std::string_view name, const std::optional<std::string>& value);
void field_i64(Object& object, std::string_view name, std::int64_t value);
void field_opt_i64(Object& object, std::string_view name, const std::optional<std::int64_t>& value);
void field_opt_u32(Object& object, std::string_view name,
                   const std::optional<std::uint32_t>& value);
void field_f64(Object& object, std::string_view name, double value);
void field_opt_f64(Object& object, std::string_view name, const std::optional<double>& value);
void field_bool(Object& object, std::string_view name, bool value);
void field_null(Object& object, std::string_view name);
void field_string_list(Object& object, std::string_view name, std::span<const std::string> values);
void field_opt_string_list(Object& object, std::string_view name,
                           const std::optional<std::vector<std::string>>& values);
void field_uuid_list(Object& object, std::string_view name, std::span<const std::string> ids);
// An embedded JSON document, already valid JSON text, written as it is.
void field_json_value(Object& object, std::string_view name, std::string_view json_text);
// Opens a nested object or array as the value of a member.
Object field_object(Object& object, std::string_view name, std::size_t members);
Array field_array(Object& object, std::string_view name, std::size_t elements);

// Array elements.
void element_str(Array& array, std::string_view value);
void element_uuid(Array& array, std::string_view id);
void element_i64(Array& array, std::int64_t value);
void element_f64(Array& array, double value);
void element_json_value(Array& array, std::string_view json_text);
Object element_object(Array& array, std::size_t members);

// An array of records, each written by `write_one(out, record)` as one whole object.
template <class Range, class WriteOne>
void write_record_list(std::string& out, const Range& records, WriteOne&& write_one) {
    Array array = begin_array(out, std::size(records));
    for (const auto& record : records) {
        array.next();
        write_one(out, record);
    }
    end_array(array);
}

template <class Range, class WriteOne>
void field_record_list(Object& object, std::string_view name, const Range& records,
                       WriteOne&& write_one) {
    object.key(name);
    write_record_list(object.buffer(), records, write_one);
}

} // namespace tarnwick::json
