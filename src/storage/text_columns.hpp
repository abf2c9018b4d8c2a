#pragma once

// Helpers that prepare typed text for storage (trimmed, length-checked in characters, with a
// lower-case comparison key) and turn stored multi-value text into lists. All pure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::storage {

// A trimmed text together with its lower-case comparison key.
struct KeyedText {
    std::string text;
    std::string key;
    friend bool operator==(const KeyedText&, const KeyedText&) = default;
};

// A folder name: 1 to 120 characters once trimmed and no control character; else nothing.
std::optional<KeyedText> normalize_folder_name(std::string_view name);

// A portrait-search query: 1 to 200 characters once trimmed; else nothing.
std::optional<KeyedText> normalize_artist_image_query(std::string_view query);

// A smart-playlist comment: absent or blank gives absent; over 2000 characters once trimmed
// throws ServiceError Invalid.
std::optional<std::string>
normalize_smart_playlist_comment(const std::optional<std::string>& comment);

// The trimmed text, or absent when it trims to nothing.
std::optional<std::string> trimmed_or_none(std::optional<std::string> value);
// Every value trimmed, blank ones dropped, order kept; rewrites the list in place.
std::vector<std::string> trimmed_values(std::vector<std::string> values);
// The values of a ";"-joined column; absent gives no values.
std::vector<std::string> joined_values(std::optional<std::string_view> value);

// A list of texts as a compact JSON array ("[\"a\",\"b\"]"); absent stays absent. A failure of
// the JSON writer throws ServiceError Invalid.
std::optional<std::string>
json_array_or_none(const std::optional<std::vector<std::string>>& values);

} // namespace tarnwick::storage
