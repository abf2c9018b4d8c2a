#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

// The small pure functions media answers share: content types by extension, the download
// disposition, the entity-tag test and the range tests of transcoded answers.
namespace tarnwick::media {

// `cache-control` of every media answer.
inline constexpr std::string_view no_store = "private, no-store";
inline constexpr std::string_view immutable_cache = "private, max-age=31536000, immutable";
inline constexpr std::string_view revalidate_cache = "private, no-cache";

// The image type of an artwork format, compared exactly ("JPG" has none).
std::optional<std::string_view> image_content_type(std::string_view extension);

// `attachment; filename="<ASCII fallback>"; filename*=UTF-8''<encoded name>`: slashes,
// backslashes and control characters become "_" in both; the fallback has one "_" per character
// outside printable ASCII and for each double quote and backslash.
std::string attachment_disposition(std::string_view file_name);

// The disposition of a playlist export: `attachment; filename="<name>.m3u8";
// filename*=UTF-8''<name>.m3u8`, the first name keeping ASCII letters, digits, space, "-", "."
// and "_" (trimmed; "playlist" when nothing is left), the second every byte of the name but
// ASCII letters and digits as upper-case "%XX". Always visible ASCII.
std::string playlist_disposition(std::string_view name);

// Whether the request's `if-none-match` names the tag exactly (a weak validator does not match)
// or is "*". A header that is not visible ASCII never matches.
bool if_none_match_hits(const http::Headers& headers, std::string_view tag);

// The audio type of the file name's extension after ASCII lower-casing; "application/octet-
// stream" for an unknown extension, none at all (".flac" is a hidden name) or one that is not
// UTF-8.
std::string_view audio_content_type(std::string_view path);

// A number of a range header: digits with an optional single leading "+", at most 2^64 - 1.
std::optional<std::uint64_t> range_number(std::string_view text);

// Whether the range starts at byte 0 ("bytes=0-" or "bytes=0-N").
bool range_from_zero(std::string_view range);
// `range_from_zero` with an explicit last byte ("bytes=0-N").
bool bounded_range_from_zero(std::string_view range);

} // namespace tarnwick::media
