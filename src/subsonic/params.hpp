#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "subsonic/errors.hpp"
#include "util/uuid.hpp"

// The parameters of one Subsonic request and their readers. The store is the query's pairs,
// then a POST form body's, in order, nothing merged or removed; names match by exact bytes.
// Single-value readers read the first pair of a name only, even when it is bad; list readers
// read every pair. Every reader failure is code 10 with the reader's own message.
namespace tarnwick::subsonic {

using ParamPair = std::pair<std::string, std::string>;

struct SubsonicParams {
    std::vector<ParamPair> pairs;

    bool empty() const noexcept { return pairs.empty(); }
    void append(std::vector<ParamPair> more);
};

// application/x-www-form-urlencoded text as ordered pairs: split at "&" (empty pieces skipped),
// the name ends at the first "=", "+" is a space, "%" and two hexadecimal digits a byte (any
// other "%" stays), bytes that are not UTF-8 become U+FFFD. Absent text gives no pairs.
std::vector<ParamPair> parse_params(std::optional<std::string_view> text);

// A time parameter: an optionally signed decimal that fits 64 bits is Unix milliseconds;
// otherwise an RFC 3339 date-time with an offset ("T", "t" or a space between date and time,
// "z" for "Z", fractions below a millisecond dropped). Else 10 "Invalid date".
std::int64_t parse_time_param(std::string_view value);

// The whole text as an optionally signed decimal ("+" or "-", digits, nothing else) within the
// signed 64-bit range; "-0" is 0.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text) noexcept;
// The same grammar with only "+" allowed to lead ("-0" is refused), within 0..2^64-1.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) noexcept;

std::optional<std::string_view> param_first(const SubsonicParams& params, std::string_view name);
std::vector<std::string_view> param_values(const SubsonicParams& params, std::string_view name);
// "true" and "false" in any case, "1" and "0"; nothing else is a boolean.
std::optional<bool> parse_bool_text(std::string_view text) noexcept;

std::optional<std::int64_t> param_optional_int(const SubsonicParams& params, std::string_view name);
std::int64_t param_required_int(const SubsonicParams& params, std::string_view name);
std::int64_t param_int_or(const SubsonicParams& params, std::string_view name,
                          std::int64_t fallback);
// The smaller of (value, ceiling); absent: the smaller of (fallback, ceiling).
std::uint64_t param_capped(const SubsonicParams& params, std::string_view name,
                           std::uint64_t fallback, std::uint64_t ceiling);
std::optional<bool> param_optional_bool(const SubsonicParams& params, std::string_view name);
// Any of the four UUID text forms.
util::Uuid param_required_uuid(const SubsonicParams& params, std::string_view name);
std::vector<util::Uuid> param_uuid_list(const SubsonicParams& params, std::string_view name);
std::vector<std::uint64_t> param_unsigned_list(const SubsonicParams& params, std::string_view name);

// The per-item steps of a collecting loop: each call yields the next typed item, or nothing at
// the end of the list or at the first bad item, whose error goes into the caller's slot.
struct TextCursor {
    std::span<const std::string_view> items;
    std::size_t position = 0;
};
// A signed decimal (the `time` values of a scrobble); a bad item is 10 "Invalid time".
std::optional<std::int64_t> parse_int_param(TextCursor& cursor,
                                            std::optional<SubsonicError>& error);

// Identifier texts read back from the database, consumed as they are walked.
struct OwnedTextCursor {
    std::vector<std::string> items;
    std::size_t position = 0;
};
// A text that is not a UUID is a decode failure of the service layer (ServiceError Database,
// answered as an internal failure), not a request error.
std::optional<util::Uuid> parse_stored_uuid(OwnedTextCursor& cursor,
                                            std::optional<util::ServiceError>& error);

} // namespace tarnwick::subsonic
