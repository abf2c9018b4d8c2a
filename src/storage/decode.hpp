#pragma once

// Row decoding conventions shared by every decoder of query rows. Each column is read by name
// as exactly one kind, strict about SQLite's storage class:
//
// | kind             | accepted besides NULL | NULL reads as |
// |------------------|-----------------------|---------------|
// | text             | TEXT                  | ""            |
// | optional text    | TEXT                  | absent        |
// | integer          | INTEGER               | 0             |
// | optional integer | INTEGER               | absent        |
// | real             | REAL                  | 0.0           |
// | optional real    | REAL                  | absent        |
//
// Failures are `DecodeError`s, one of three kinds: the column is not in the result, the column
// holds another storage class (or text that is not UTF-8), or the value does not decode (a UUID
// that does not parse, an unknown stored word). Queries that aggregate (AVG, SUM over reals) CAST
// their results to the kind the decoder reads.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage {

class DecodeError : public Error {
public:
    enum class Kind { ColumnNotFound, ColumnDecode, Decode };

    static DecodeError column_not_found(std::string_view column);
    static DecodeError column_decode(std::string_view column, std::string_view reason);
    static DecodeError decode(std::string_view reason);

    Kind kind() const noexcept { return kind_; }
    // The column the error names (empty for a plain decode error).
    const std::string& column() const noexcept { return column_; }
    // The reason without the kind's wording around it ("unknown account role: Admin").
    const std::string& reason() const noexcept { return reason_; }

private:
    DecodeError(Kind kind, std::string column, std::string reason, const std::string& text);
    Kind kind_;
    std::string column_;
    std::string reason_;
};

// Column kinds, read by column name.
std::string col_text(const Row& row, std::string_view column);
std::optional<std::string> col_opt_text(const Row& row, std::string_view column);
// The text of a column without copying it; valid while the row is. NULL reads as absent.
std::optional<std::string_view> col_opt_text_view(const Row& row, std::string_view column);
std::int64_t col_int(const Row& row, std::string_view column);
std::optional<std::int64_t> col_opt_int(const Row& row, std::string_view column);
double col_real(const Row& row, std::string_view column);
std::optional<double> col_opt_real(const Row& row, std::string_view column);

// A column found by name once, for reading every row of a statement by its index; the name is
// kept for the errors. The readings below fail exactly as the ones by name do.
struct ColumnAt {
    int index = 0;
    std::string_view name;
    static ColumnAt of(const Row& row, std::string_view column);
};
std::optional<std::string_view> col_opt_text_view(const Row& row, const ColumnAt& column);
std::optional<std::int64_t> col_opt_int(const Row& row, const ColumnAt& column);
std::optional<double> col_opt_real(const Row& row, const ColumnAt& column);

// Readings built on the kinds.
bool col_flag(const Row& row, std::string_view column);
util::Uuid col_uuid(const Row& row, std::string_view column);
std::optional<util::Uuid> col_opt_uuid(const Row& row, std::string_view column);
// ";"-joined values: split, each trimmed, empty pieces dropped; NULL gives no values.
std::vector<std::string> col_joined(const Row& row, std::string_view column);
std::filesystem::path col_path(const Row& row, std::string_view column);
// A JSON array of path strings; NULL or anything that is not such an array gives no paths.
std::vector<std::filesystem::path> col_root_list(const Row& row, std::string_view column);
// A blob column as bytes; NULL reads as no bytes, any other storage class fails.
std::vector<std::uint8_t> col_blob(const Row& row, std::string_view column);

// UUID text in one of four forms chosen by its byte length: 32 hexadecimal digits, the 36-byte
// hyphenated form, that form between braces (38), or "urn:uuid:" (any case) before it (45).
// Digits in either case. Anything else fails with a decode error carrying the parser's reason.
util::Uuid decode_uuid(std::string_view text);
// The same parser without an exception: the reason is written when the text is no UUID.
std::optional<util::Uuid> parse_uuid(std::string_view text, std::string* reason = nullptr);

// The JSON text of a scope list (a JSON array of strings). White space around is allowed;
// anything else fails with a decode error carrying the reader's message.
std::vector<std::string> decode_json(std::string_view text);
// A scope list as compact JSON ("[]", "[\"write\",\"x\"]").
std::string encode_json(const std::vector<std::string>& scopes);

// Reads a JSON array of strings; nothing (and the reader's message in `error`) otherwise.
std::optional<std::vector<std::string>> parse_string_array(std::string_view text,
                                                           std::string* error = nullptr);

// Decodes every remaining row of a statement with `decode_one`, in order; the first failure ends
// the collection and propagates (no list is returned, later rows are not decoded).
template <class T, class DecodeOne>
std::vector<T> collect_rows(Statement& statement, DecodeOne&& decode_one) {
    std::vector<T> out;
    for (Row row : statement.rows()) {
        out.push_back(decode_one(row));
    }
    return out;
}

} // namespace tarnwick::storage
