#include "storage/decode.hpp"

#include "storage/text_columns.hpp"
#include "util/text.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tarnwick::storage {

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

std::optional<std::string_view> text_view(const Row& row, const ColumnAt& column) {
    if (checked(row, column.index, column.name, StorageClass::Text, "TEXT") == StorageClass::Null) {
        return std::nullopt;
    }
    std::string_view value = row.text(column.index);
    if (!util::is_valid_utf8(value)) {
        throw DecodeError::column_decode(column.name, "invalid utf-8 sequence");
    }
    return value;
}

std::optional<std::string_view> text_view(const Row& row, std::string_view column) {
    return text_view(row, ColumnAt::of(row, column));
}

} // namespace

ColumnAt ColumnAt::of(const Row& row, std::string_view column) {
    return ColumnAt{index_of(row, column), column};
}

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

std::optional<std::string_view> col_opt_text_view(const Row& row, const ColumnAt& column) {
    return text_view(row, column);
}

std::optional<std::int64_t> col_opt_int(const Row& row, const ColumnAt& column) {
    if (checked(row, column.index, column.name, StorageClass::Integer, "INTEGER") ==
        StorageClass::Null) {
        return std::nullopt;
    }
    return row.integer(column.index);
}

std::optional<std::int64_t> col_opt_int(const Row& row, std::string_view column) {
    return col_opt_int(row, ColumnAt::of(row, column));
}

std::int64_t col_int(const Row& row, std::string_view column) {
    return col_opt_int(row, column).value_or(0);
}

std::optional<double> col_opt_real(const Row& row, const ColumnAt& column) {
    if (checked(row, column.index, column.name, StorageClass::Real, "REAL") == StorageClass::Null) {
        return std::nullopt;
    }
    return row.real(column.index);
}

std::optional<double> col_opt_real(const Row& row, std::string_view column) {
    return col_opt_real(row, ColumnAt::of(row, column));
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
    return joined_values(text_view(row, column));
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
    return util::Uuid::parse_any(text, reason);
}

util::Uuid decode_uuid(std::string_view text) {
    std::string reason;
    auto id = parse_uuid(text, &reason);
    if (!id) {
        throw DecodeError::decode(reason);
    }
    return *id;
}

std::optional<std::vector<std::string>> parse_string_array(std::string_view text,
                                                           std::string* error) {
    return tarnwick::json::read_string_array(text, error);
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
        tarnwick::json::write_string(out, scope);
    }
    out += ']';
    return out;
}

} // namespace tarnwick::storage
