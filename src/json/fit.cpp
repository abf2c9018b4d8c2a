#include "json/fit.hpp"

#include <charconv>
#include <limits>

namespace tarnwick::json {

namespace {

std::string_view width_name(Kind kind) {
    switch (kind) {
    case Kind::I32:
        return "i32";
    case Kind::I64:
        return "i64";
    case Kind::U16:
        return "u16";
    case Kind::U32:
        return "u32";
    case Kind::U64:
        return "u64";
    case Kind::Usize:
        return "usize";
    default:
        return "";
    }
}

bool is_signed(Kind kind) {
    return kind == Kind::I32 || kind == Kind::I64;
}

// Whether an integer's digits (sign included) fit the kind; the value is stored when they do.
bool fit_integer(std::string_view digits, Kind kind, Value& out) {
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    if (is_signed(kind)) {
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(first, last, value);
        if (ec != std::errc() || end != last) {
            return false;
        }
        if (kind == Kind::I32 && (value < std::numeric_limits<std::int32_t>::min() ||
                                  value > std::numeric_limits<std::int32_t>::max())) {
            return false;
        }
        out.integer = value;
        return true;
    }
    if (!digits.empty() && digits.front() == '-') {
        return false;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last) {
        return false;
    }
    std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    if (kind == Kind::U16) {
        max = std::numeric_limits<std::uint16_t>::max();
    } else if (kind == Kind::U32) {
        max = std::numeric_limits<std::uint32_t>::max();
    }
    if (value > max) {
        return false;
    }
    out.unsigned_integer = value;
    return true;
}

[[noreturn]] void invalid_type(Reader& reader, std::string_view expected) {
    std::string found = reader.describe_found();
    reader.data_error("invalid type: " + found + ", expected " + std::string(expected));
}

void fit_value(Reader& reader, Kind kind, const Member& decl, int depth, Value& out);

void fit_enum(Reader& reader, std::span<const std::string_view> variants, int depth, Value& out) {
    auto pick = [&](const std::string& name) {
        for (std::size_t i = 0; i < variants.size(); ++i) {
            if (variants[i] == name) {
                out.variant = i;
                return;
            }
        }
        reader.data_error(unknown_variant(name, variants));
    };
    const char c = *reader.peek_significant();
    if (c == '"') {
        pick(reader.read_string());
        return;
    }
    if (c != '{') {
        reader.syntax_at_next("expected value");
    }
    // The object form of a variant without data: {"variant": null}.
    reader.enter(depth);
    reader.advance();
    const auto key = reader.peek_significant();
    if (!key) {
        reader.syntax_here("EOF while parsing a value");
    }
    if (*key != '"') {
        invalid_type(reader, "variant identifier");
    }
    pick(reader.read_string());
    reader.read_colon();
    const auto value = reader.peek_significant();
    if (!value) {
        reader.syntax_here("EOF while parsing a value");
    }
    if (*value != 'n') {
        invalid_type(reader, "unit");
    }
    reader.read_literal("null");
    const auto close = reader.peek_significant();
    if (!close) {
        reader.syntax_here("EOF while parsing an object");
    }
    if (*close != '}') {
        reader.syntax_here("expected value");
    }
    reader.advance();
}

void fit_list(Reader& reader, const Member& decl, int depth, Value& out) {
    if (*reader.peek_significant() != '[') {
        invalid_type(reader, "a sequence");
    }
    if (!reader.open(depth, ']')) {
        return;
    }
    auto& path = reader.path();
    std::size_t index = 0;
    do {
        path.push_back(PathStep{{}, index++, true});
        Value element;
        if (!reader.peek_significant()) {
            reader.syntax_here("EOF while parsing a value");
        }
        if (decl.item == Kind::Record) {
            element.items = fit_record(reader, *decl.record, depth);
        } else {
            fit_value(reader, decl.item, decl, depth, element);
        }
        element.state = Value::State::Set;
        out.items.push_back(std::move(element));
        path.pop_back();
    } while (reader.next_in(']'));
}

void fit_value(Reader& reader, Kind kind, const Member& decl, int depth, Value& out) {
    const char c = *reader.peek_significant();
    switch (kind) {
    case Kind::String:
        if (c != '"') {
            invalid_type(reader, "a string");
        }
        out.text = reader.read_string();
        return;
    case Kind::Bool:
        if (c == 't') {
            reader.read_literal("true");
            out.flag = true;
            return;
        }
        if (c == 'f') {
            reader.read_literal("false");
            out.flag = false;
            return;
        }
        invalid_type(reader, "a boolean");
    case Kind::F64:
        if (c != '-' && (c < '0' || c > '9')) {
            invalid_type(reader, "f64");
        }
        out.number = reader.number_value(reader.read_number());
        return;
    case Kind::Uuid: {
        if (c != '"') {
            invalid_type(reader, "a formatted UUID string");
        }
        const std::string text = reader.read_string();
        std::string reason;
        const auto id = util::Uuid::parse_any(text, &reason);
        if (!id) {
            reader.data_error("UUID parsing failed: " + reason);
        }
        out.uuid = *id;
        return;
    }
    case Kind::Enum:
        fit_enum(reader, decl.variants, depth, out);
        return;
    case Kind::List:
        fit_list(reader, decl, depth, out);
        return;
    case Kind::Json:
        out.text = std::string(reader.read_raw_value(depth));
        return;
    case Kind::Record:
        if (c != '{' && c != '[') {
            invalid_type(reader, expected_text(Kind::Record, decl.record));
        }
        out.items = fit_record(reader, *decl.record, depth);
        return;
    default:
        break;
    }
    // The integers.
    if (c != '-' && (c < '0' || c > '9')) {
        invalid_type(reader, width_name(kind));
    }
    const NumberText number = reader.read_number();
    if (!number.integer) {
        const double value = reader.number_value(number);
        reader.data_error("invalid type: floating point `" + float_text(value) + "`, expected " +
                          std::string(width_name(kind)));
    }
    if (!fit_integer(number.text, kind, out)) {
        reader.data_error("invalid value: integer `" + std::string(number.text) + "`, expected " +
                          std::string(width_name(kind)));
    }
}

} // namespace

std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
    std::string out = "unknown variant `" + std::string(name) + "`, expected ";
    if (variants.empty()) {
        return out + "nothing";
    }
    if (variants.size() > 2) {
        out += "one of ";
    }
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i > 0) {
            out += variants.size() == 2 ? " or " : ", ";
        }
        out += '`';
        out += variants[i];
        out += '`';
    }
    return out;
}

std::string expected_text(Kind kind, const RecordDecl* record) {
    switch (kind) {
    case Kind::String:
        return "a string";
    case Kind::Bool:
        return "a boolean";
    case Kind::F64:
        return "f64";
    case Kind::Uuid:
        return "a formatted UUID string";
    case Kind::Enum:
        return "enum";
    case Kind::List:
        return "a sequence";
    case Kind::Record:
        return "struct " + std::string(record ? record->name : std::string_view());
    case Kind::Json:
        return "any valid JSON";
    default:
        return std::string(width_name(kind));
    }
}

std::optional<std::int64_t> opt_integer(const Value& value) {
    return value.set() ? std::optional(value.integer) : std::nullopt;
}

std::optional<bool> opt_flag(const Value& value) {
    return value.set() ? std::optional(value.flag) : std::nullopt;
}

Value fit_member(Reader& reader, const Member& decl, int depth) {
    Value out;
    const auto c = reader.peek_significant();
    if (!c) {
        reader.syntax_here("EOF while parsing a value");
    }
    // A required free value takes null as its value; the other kinds refuse it.
    if (*c == 'n' && (decl.nullable() || (decl.kind != Kind::Enum && decl.kind != Kind::Json))) {
        if (!decl.nullable()) {
            invalid_type(reader, expected_text(decl.kind, decl.record));
        }
        reader.read_literal("null");
        out.state = Value::State::Null;
        return out;
    }
    fit_value(reader, decl.kind, decl, depth, out);
    out.state = Value::State::Set;
    return out;
}

std::vector<Value> fit_record(Reader& reader, const RecordDecl& decl, int depth) {
    auto& path = reader.path();
    const std::size_t record_path = path.size();
    std::vector<Value> values(decl.members.size());
    const auto c = reader.peek_significant();
    if (!c) {
        reader.syntax_here("EOF while parsing a value");
    }
    const std::string expected = expected_text(Kind::Record, &decl);
    if (*c == '{') {
        std::vector<bool> seen(decl.members.size(), false);
        if (reader.open(depth, '}')) {
            do {
                const auto key = reader.peek_significant();
                if (!key) {
                    reader.syntax_here("EOF while parsing an object");
                }
                if (*key != '"') {
                    reader.syntax_at_next("key must be a string");
                }
                const std::string name = reader.read_string();
                std::size_t index = decl.members.size();
                for (std::size_t i = 0; i < decl.members.size(); ++i) {
                    if (decl.members[i].name == name) {
                        index = i;
                        break;
                    }
                }
                if (index < decl.members.size() && seen[index]) {
                    reader.record_error("duplicate field `" + name + "`", record_path);
                }
                reader.read_colon();
                path.push_back(PathStep{name, 0, false});
                if (index < decl.members.size()) {
                    seen[index] = true;
                    values[index] = fit_member(reader, decl.members[index], depth);
                } else {
                    // Read whole, so a malformed or too deep ignored value still fails.
                    reader.skip_value(depth);
                }
                path.pop_back();
            } while (reader.next_in('}'));
        }
        for (std::size_t i = 0; i < decl.members.size(); ++i) {
            if (!seen[i] && decl.members[i].presence == Presence::Required) {
                reader.record_error("missing field `" + std::string(decl.members[i].name) + "`",
                                    record_path);
            }
        }
        return values;
    }
    if (*c != '[') {
        invalid_type(reader, expected);
    }
    reader.enter(depth);
    reader.advance();
    std::size_t read = 0;
    bool ended = false;
    for (std::size_t i = 0; i < decl.members.size(); ++i) {
        if (!ended) {
            const auto next = reader.peek_significant();
            if (!next) {
                reader.syntax_here("EOF while parsing a list");
            }
            if (i == 0 && *next == ']') {
                ended = true;
            } else if (i > 0) {
                ended = !reader.next_in(']');
            }
            if (ended && i == 0) {
                reader.advance();
            }
        }
        if (ended) {
            if (!decl.members[i].array_may_end) {
                const std::size_t count = decl.members.size();
                reader.record_error("invalid length " + std::to_string(read) + ", expected " +
                                        expected + " with " + std::to_string(count) +
                                        (count == 1 ? " element" : " elements"),
                                    record_path);
            }
            continue;
        }
        path.push_back(PathStep{{}, i, true});
        values[i] = fit_member(reader, decl.members[i], depth);
        path.pop_back();
        ++read;
    }
    if (!ended) {
        // Every member was given: the array must end here.
        const auto next = reader.peek_significant();
        if (!next) {
            reader.syntax_here("EOF while parsing a list");
        }
        if (*next == ',') {
            reader.advance();
            const auto after = reader.peek_significant();
            if (after && *after == ']') {
                reader.syntax_at_next("trailing comma");
            }
            reader.syntax_at_next("trailing characters");
        }
        if (*next != ']') {
            reader.syntax_at_next("trailing characters");
        }
        reader.advance();
    }
    return values;
}

void expect_end(Reader& reader) {
    if (reader.peek_significant()) {
        reader.syntax_at_next("trailing characters");
    }
}

std::vector<Value> fit_body(const RecordDecl& decl, std::string_view body) {
    Reader reader(body);
    std::vector<Value> values = fit_record(reader, decl, 0);
    expect_end(reader);
    return values;
}

std::optional<std::string> optional_text(Value& value) {
    if (!value.set()) {
        return std::nullopt;
    }
    return std::move(value.text);
}

std::vector<std::string> texts(Value& value) {
    std::vector<std::string> out;
    out.reserve(value.items.size());
    for (Value& item : value.items) {
        out.push_back(std::move(item.text));
    }
    return out;
}

std::vector<util::Uuid> uuids(const Value& value) {
    std::vector<util::Uuid> out;
    out.reserve(value.items.size());
    for (const Value& item : value.items) {
        out.push_back(item.uuid);
    }
    return out;
}

std::optional<util::Uuid> optional_uuid(const Value& value) {
    if (!value.set()) {
        return std::nullopt;
    }
    return value.uuid;
}

} // namespace tarnwick::json
