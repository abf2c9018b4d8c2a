#include "storage/decode.hpp"

#include <cstring>

#include "storage/text_columns.hpp"
#include "util/text.hpp"
#include "json/writer.hpp"

namespace tarnwick::database {

DecodeError::DecodeError(Kind kind, std::string column, std::string reason, const std::string& text)
    : Error(text), kind_(kind), column_(std::move(column)), reason_(std::move(reason)) {}

DecodeError DecodeError::column_not_found(std::string_view column) {
    std::string name(column);
    return DecodeError(Kind::ColumnNotFound, name, {}, "no column found for name: " + name);
}

DecodeError DecodeError::column_decode(std::string_view column, std::string_view reason) {
    std::string name(column);
    std::string why(reason);
    return DecodeError(Kind::ColumnDecode, name, why,
                       "error occurred while decoding column \"" + name + "\": " + why);
}

DecodeError DecodeError::decode(std::string_view reason) {
    std::string why(reason);
    return DecodeError(Kind::Decode, {}, why, "error occurred while decoding: " + why);
}

namespace {

int index_of(const Row& row, std::string_view column) {
    const auto index = row.find_column(column);
    if (!index) {
        throw DecodeError::column_not_found(column);
    }
    return *index;
}

[[noreturn]] void mismatch(std::string_view column, const char* expected, StorageClass found) {
    throw DecodeError::column_decode(column, std::string("mismatched types; expected ") + expected +
                                                 ", found " + storage_class_name(found));
}

// The storage class of the column, failing when it is neither NULL nor `wanted`.
StorageClass checked(const Row& row, int index, std::string_view column, StorageClass wanted,
                     const char* wanted_name) {
    const StorageClass found = row.storage_class(index);
    if (found != StorageClass::Null && found != wanted) {
        mismatch(column, wanted_name, found);
    }
    return found;
}

std::optional<std::string_view> text_view(const Row& row, std::string_view column) {
    const int index = index_of(row, column);
    if (checked(row, index, column, StorageClass::Text, "TEXT") == StorageClass::Null) {
        return std::nullopt;
    }
    std::string_view value = row.text(index);
    if (!text::is_valid_utf8(value)) {
        throw DecodeError::column_decode(column, "invalid utf-8 sequence");
    }
    return value;
}

std::string char_reason(std::string_view text, std::size_t pos) {
    // The offending character whole, even when it takes several bytes.
    std::size_t len = 1;
    while (pos + len < text.size() &&
           (static_cast<unsigned char>(text[pos + len]) & 0xC0) == 0x80) {
        ++len;
    }
    return "invalid character: expected an optional prefix of `urn:uuid:` followed by "
           "[0-9a-fA-F-], found `" +
           std::string(text.substr(pos, len)) + "` at " + std::to_string(pos + 1);
}

} // namespace

std::string col_text(const Row& row, std::string_view column) {
    const auto value = text_view(row, column);
    return value ? std::string(*value) : std::string();
}

std::optional<std::string> col_opt_text(const Row& row, std::string_view column) {
    const auto value = text_view(row, column);
    if (!value) {
        return std::nullopt;
    }
    return std::string(*value);
}

std::optional<std::string_view> col_opt_text_view(const Row& row, std::string_view column) {
    return text_view(row, column);
}

std::optional<std::int64_t> col_opt_int(const Row& row, std::string_view column) {
    const int index = index_of(row, column);
    if (checked(row, index, column, StorageClass::Integer, "INTEGER") == StorageClass::Null) {
        return std::nullopt;
    }
    return row.integer(index);
}

std::int64_t col_int(const Row& row, std::string_view column) {
    return col_opt_int(row, column).value_or(0);
}

std::optional<double> col_opt_real(const Row& row, std::string_view column) {
    const int index = index_of(row, column);
    if (checked(row, index, column, StorageClass::Real, "REAL") == StorageClass::Null) {
        return std::nullopt;
    }
    return row.real(index);
}

double col_real(const Row& row, std::string_view column) {
    return col_opt_real(row, column).value_or(0.0);
}

bool col_flag(const Row& row, std::string_view column) {
    return col_int(row, column) != 0;
}

util::Uuid col_uuid(const Row& row, std::string_view column) {
    return decode_uuid(text_view(row, column).value_or(std::string_view()));
}

std::optional<util::Uuid> col_opt_uuid(const Row& row, std::string_view column) {
    const auto value = text_view(row, column);
    if (!value) {
        return std::nullopt;
    }
    return decode_uuid(*value);
}

std::vector<std::string> col_joined(const Row& row, std::string_view column) {
    return text::joined_values(text_view(row, column));
}

std::filesystem::path col_path(const Row& row, std::string_view column) {
    return std::filesystem::path(col_text(row, column));
}

std::vector<std::filesystem::path> col_root_list(const Row& row, std::string_view column) {
    std::vector<std::filesystem::path> out;
    const auto value = text_view(row, column);
    if (!value) {
        return out;
    }
    auto list = parse_string_array(*value);
    if (!list) {
        return out;
    }
    out.reserve(list->size());
    for (auto& entry : *list) {
        out.emplace_back(std::move(entry));
    }
    return out;
}

std::vector<std::uint8_t> col_blob(const Row& row, std::string_view column) {
    const int index = index_of(row, column);
    if (checked(row, index, column, StorageClass::Blob, "BLOB") == StorageClass::Null) {
        return {};
    }
    return row.blob_bytes(index);
}

std::optional<util::Uuid> parse_uuid(std::string_view text, std::string* reason) {
    auto fail = [&](std::string why) -> std::optional<util::Uuid> {
        if (reason) {
            *reason = std::move(why);
        }
        return std::nullopt;
    };
    std::string_view body = text;
    std::size_t offset = 0;
    bool hyphenated = true;
    switch (text.size()) {
    case 32:
        hyphenated = false;
        break;
    case 36:
        break;
    case 38:
        if (text.front() != '{') {
            return fail(char_reason(text, 0));
        }
        if (text.back() != '}') {
            return fail(char_reason(text, 37));
        }
        body = text.substr(1, 36);
        offset = 1;
        break;
    case 45:
        if (!text::equals_ascii_ci(text.substr(0, 9), "urn:uuid:")) {
            std::size_t at = 0;
            while (at < 9 && text::equals_ascii_ci(text.substr(at, 1),
                                                   std::string_view("urn:uuid:").substr(at, 1))) {
                ++at;
            }
            return fail(char_reason(text, at));
        }
        body = text.substr(9);
        offset = 9;
        break;
    default:
        return fail("invalid length: expected length 32 for simple format, found " +
                    std::to_string(text.size()));
    }
    util::Uuid id;
    std::size_t digit = 0;
    static constexpr std::size_t group_ends[] = {8, 12, 16, 20, 32};
    std::size_t group = 0;
    std::size_t group_start = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '-' && hyphenated) {
            if (digit != group_ends[group]) {
                static constexpr std::size_t sizes[] = {8, 4, 4, 4, 12};
                return fail("invalid group length in group " + std::to_string(group) +
                            ": expected " + std::to_string(sizes[group]) + ", found " +
                            std::to_string(digit - group_start));
            }
            ++group;
            group_start = digit;
            if (group > 4) {
                return fail(char_reason(text, offset + i));
            }
            continue;
        }
        const int v = text::hex_value(c);
        if (v < 0 || digit >= 32) {
            return fail(char_reason(text, offset + i));
        }
        if (hyphenated && digit >= group_ends[group]) {
            return fail(char_reason(text, offset + i));
        }
        if (digit % 2 == 0) {
            id.bytes[digit / 2] = static_cast<std::uint8_t>(v << 4);
        } else {
            id.bytes[digit / 2] |= static_cast<std::uint8_t>(v);
        }
        ++digit;
    }
    if (digit != 32 || (hyphenated && group != 4)) {
        static constexpr std::size_t sizes[] = {8, 4, 4, 4, 12};
        return fail("invalid group length in group " + std::to_string(group) + ": expected " +
                    std::to_string(sizes[group]) + ", found " +
                    std::to_string(digit - group_start));
    }
    return id;
}

util::Uuid decode_uuid(std::string_view text) {
    std::string reason;
    auto id = parse_uuid(text, &reason);
    if (!id) {
        throw DecodeError::decode(reason);
    }
    return *id;
}

namespace {

// A strict reader of one JSON array of strings, with line and column in its messages.
class StringArrayReader {
public:
    explicit StringArrayReader(std::string_view text) : text_(text) {}

    std::optional<std::vector<std::string>> read(std::string* error) {
        std::vector<std::string> out;
        skip_ws();
        if (pos_ >= text_.size()) {
            return fail(error, "EOF while parsing a value");
        }
        if (text_[pos_] != '[') {
            return fail(error, "invalid type: " + describe_value() + ", expected a sequence");
        }
        ++pos_;
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == ']') {
            ++pos_;
        } else {
            while (true) {
                skip_ws();
                if (pos_ >= text_.size()) {
                    return fail(error, "EOF while parsing a list");
                }
                if (text_[pos_] != '"') {
                    return fail(error, "invalid type: " + describe_value() + ", expected a string");
                }
                std::string value;
                if (!read_string(value, error)) {
                    return std::nullopt;
                }
                out.push_back(std::move(value));
                skip_ws();
                if (pos_ >= text_.size()) {
                    return fail(error, "EOF while parsing a list");
                }
                if (text_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                if (text_[pos_] == ']') {
                    ++pos_;
                    break;
                }
                return fail(error, "expected `,` or `]`");
            }
        }
        skip_ws();
        if (pos_ != text_.size()) {
            return fail(error, "trailing characters");
        }
        return out;
    }

private:
    void skip_ws() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    std::string where() const {
        std::size_t line = 1;
        std::size_t column = 0;
        for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        return " at line " + std::to_string(line) + " column " + std::to_string(column + 1);
    }

    std::optional<std::vector<std::string>> fail(std::string* error, const std::string& what) {
        if (error) {
            *error = what + where();
        }
        return std::nullopt;
    }

    std::string describe_value() const {
        const char c = text_[pos_];
        if (c == '"') {
            return "string";
        }
        if (c == '{') {
            return "map";
        }
        if (c == '[') {
            return "sequence";
        }
        if (c == 't' || c == 'f') {
            return "boolean";
        }
        if (c == 'n') {
            return "null";
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            return "number";
        }
        return "character `" + std::string(1, c) + "`";
    }

    bool read_hex4(std::uint32_t& value) {
        if (pos_ + 4 > text_.size()) {
            return false;
        }
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int v = text::hex_value(text_[pos_ + i]);
            if (v < 0) {
                return false;
            }
            value = value * 16 + static_cast<std::uint32_t>(v);
        }
        pos_ += 4;
        return true;
    }

    bool read_string(std::string& out, std::string* error) {
        ++pos_; // opening quote
        while (true) {
            if (pos_ >= text_.size()) {
                fail(error, "EOF while parsing a string");
                return false;
            }
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                fail(error, "control character (\\u0000-\\u001F) found while parsing a string");
                return false;
            }
            if (c != '\\') {
                out += c;
                ++pos_;
                continue;
            }
            ++pos_;
            if (pos_ >= text_.size()) {
                fail(error, "EOF while parsing a string");
                return false;
            }
            const char e = text_[pos_++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                std::uint32_t unit = 0;
                if (!read_hex4(unit)) {
                    fail(error, "invalid escape");
                    return false;
                }
                char32_t cp = unit;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                        fail(error, "unexpected end of hex escape");
                        return false;
                    }
                    pos_ += 2;
                    if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                        fail(error, "lone leading surrogate in hex escape");
                        return false;
                    }
                    cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    fail(error, "lone leading surrogate in hex escape");
                    return false;
                }
                text::append_utf8(out, cp);
                break;
            }
            default:
                fail(error, "invalid escape");
                return false;
            }
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

std::optional<std::vector<std::string>> parse_string_array(std::string_view text,
                                                           std::string* error) {
    return StringArrayReader(text).read(error);
}

std::vector<std::string> decode_json(std::string_view text) {
    std::string error;
    auto list = parse_string_array(text, &error);
    if (!list) {
        throw DecodeError::decode(error);
    }
    return std::move(*list);
}

std::string encode_json(const std::vector<std::string>& scopes) {
    std::string out;
    out.reserve(128);
    out += '[';
    bool first = true;
    for (const auto& scope : scopes) {
        if (!first) {
            out += ',';
        }
        first = false;
        json_out::write_string(out, scope);
    }
    out += ']';
    return out;
}

} // namespace tarnwick::database
