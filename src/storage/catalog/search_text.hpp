#pragma once

// Credit name lists of one file's raw credits, and the full-text match expression that turns
// what a user typed into an FTS5 query for `track_fts` and `artist_fts`.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/catalog/track_credit.hpp"

namespace tarnwick::storage::catalog {

// The credits of one role, ordered by position (stable: equal positions keep list order).
std::vector<std::reference_wrapper<const TrackCredit>>
credits_with_role(const std::vector<TrackCredit>& credits, CreditRole role);
// The names of those credits, in the same order.
std::vector<std::string> credit_names(const std::vector<TrackCredit>& credits, CreditRole role);
// Gives artist credits without a sort name the sort name of the first album-artist credit of
// exactly the same name (when that one has a sort name). Order and length are kept.
std::vector<TrackCredit> inherit_sort_names(std::vector<TrackCredit> credits);

// The FTS5 expression for a search text: the first 16 words of its first 256 characters, each
// as a quoted phrase (inner double quotes doubled), joined by " AND ", the last one a prefix
// ("*" after its closing quote). Words without any letter or digit are left out: the tokenizer
// yields no token for them, and an empty phrase would make the whole expression match nothing.
// Nothing when no word remains.
std::optional<std::string> match_expression(std::string_view search_text);

} // namespace tarnwick::storage::catalog
