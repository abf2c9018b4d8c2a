#pragma once

// The value forms the Subsonic element writers share: time texts, the media type of a suffix,
// the composer text of a song, the parts of a tagged release date and optional text attributes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/rows/track_rows.hpp"
#include "subsonic/tree.hpp"

namespace tarnwick::subsonic::elements {

// The UTC calendar year of a time, when it lies in the years 0000 to 9999 that an RFC 3339
// text can carry.
std::optional<std::int64_t> utc_year(std::int64_t millis);

// RFC 3339 in UTC: "YYYY-MM-DDTHH:MM:SS", ".mmm" only when the milliseconds are not zero, then
// "+00:00". Negative times are floored; a time outside the years 0000 to 9999 gives
// "1970-01-01T00:00:00+00:00".
std::string format_time(std::int64_t millis);

// The media type of an exact (case-sensitive) suffix; "application/octet-stream" for any other.
std::string_view content_type_for_suffix(std::string_view suffix);

// The names of the contributors whose role is exactly "composer", in order, joined by " • ".
std::string display_composer(const std::vector<storage::rows::Contributor>& contributors);

// A tagged date cut into its parts: a year of four digits other than 0000, a month 1 to 12,
// and a day 1 to 31 kept only with a valid month (not checked against the month's length).
struct DateParts {
    std::int64_t year = 0;
    std::optional<std::int64_t> month;
    std::optional<std::int64_t> day;
    friend bool operator==(const DateParts&, const DateParts&) = default;
};

// Nothing when the text is absent or its year part is not valid.
std::optional<DateParts> date_parts(const std::optional<std::string>& text);

// Sets the attribute to the text when there is one; leaves it unset otherwise.
void set_optional_text(SubsonicNode& node, AttributeKey key,
                       const std::optional<std::string>& value);

} // namespace tarnwick::subsonic::elements
