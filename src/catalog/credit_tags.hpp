#pragma once

// Raw credits from a file's tags: the artist, album-artist, role and performer values become the
// ordered `TrackCredit` list of one track. The tag mapper never splits on commas; that is the
// library's credit decisions' job.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/extracted_track.hpp"
#include "storage/catalog/track_credit.hpp"

namespace tarnwick::catalog {

// The credit-bearing tag values of one file.
struct CreditTags {
    std::vector<std::string> artist_values;       // the artist field (zero or one value)
    std::vector<std::string> artists;             // one artist per value
    std::vector<std::string> album_artist_values; // the album-artist field (zero or one value)
    std::vector<std::string> album_artists;       // one album artist per value
    std::vector<catalog::RoleCredit> other_roles; // a role may appear in several entries
    std::vector<catalog::PerformerCredit> performers;
    std::optional<std::string> artist_sort;
    std::optional<std::string> album_artist_sort;
    bool compilation = false;
};

// Cut between names inside one artist value, tried in this order; case-sensitive, with their
// spaces, so "A/B" and "A;B" stay whole.
inline constexpr std::string_view artist_separators[] = {" / ",   " feat. ", " feat ",
                                                         " ft. ", " ft ",    "; "};
// Cut between names inside one role value.
inline constexpr std::string_view role_separators[] = {"/", ";"};

// The parts of a text cut at the separators met outside parentheses: at each position where the
// depth is 0, the first separator the text continues with ends the part. Parts are trimmed and
// empty ones dropped.
std::vector<std::string> split_outside_parens(std::string_view text,
                                              std::span<const std::string_view> separators);

// The names of a role: the multi-valued list's trimmed non-empty values when there are any
// (never split); else the single field's: one value is split, several are taken as they are.
std::vector<std::string> multi_or_split(std::span<const std::string> multi,
                                        std::span<const std::string> single,
                                        std::span<const std::string_view> separators);

// Exactly `count` sort names: the sort text's parts when it splits into that many, else none.
std::vector<std::optional<std::string>> split_sort_names(std::size_t count,
                                                         const std::optional<std::string>& sort);

// Appends the credits of one role, positions from 0, each with its sort name when one exists.
void push_credits(std::vector<storage::catalog::TrackCredit>& out,
                  storage::catalog::CreditRole role, const std::vector<std::string>& names,
                  const std::vector<std::optional<std::string>>& sort_names);

// The ordered raw credits: artists, album artists ("Various Artists" for a compilation without
// any, else a copy of the artists), the other roles grouped by role, then the performers in one
// position sequence whatever their instruments.
std::vector<storage::catalog::TrackCredit> credits_from_tags(const CreditTags& tags);

// One performer value read as (instrument, name): the instrument is the text inside the first
// balanced parenthesised group, title-cased; the name is what stands around that group. Without
// a closed group, the instrument is empty and the name is the whole trimmed text.
std::pair<std::string, std::string> split_performer(std::string_view text);

// The credit tags of an extracted file, copied unchanged (the artist and album-artist fields as
// lists of zero or one value).
CreditTags credit_tags(const ExtractedTrack& track);

// A file's raw credits: `credits_from_tags` over its credit tags.
std::vector<storage::catalog::TrackCredit> raw_credits(const ExtractedTrack& track);

// Names joined with "; " (the display form of several names), or nothing for no names.
std::optional<std::string> joined_names(const std::vector<std::string>& names);

} // namespace tarnwick::catalog
