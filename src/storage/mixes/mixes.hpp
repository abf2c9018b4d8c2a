#pragma once

// Mix kinds, their id texts and the summary of one generated mix.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::storage::mixes {

struct MixKind {
    enum class Type { MostPlayed, NeverPlayed, ForgottenFavourites, RecentlyAdded, Genre, Decade };
    Type type = Type::MostPlayed;
    std::string genre;       // the canonical genre name of a genre mix
    std::int64_t decade = 0; // the first year of a decade mix

    static MixKind most_played() { return {Type::MostPlayed, {}, 0}; }
    static MixKind never_played() { return {Type::NeverPlayed, {}, 0}; }
    static MixKind forgotten_favourites() { return {Type::ForgottenFavourites, {}, 0}; }
    static MixKind recently_added() { return {Type::RecentlyAdded, {}, 0}; }
    static MixKind of_genre(std::string canonical) {
        return {Type::Genre, std::move(canonical), 0};
    }
    static MixKind of_decade(std::int64_t first_year) { return {Type::Decade, {}, first_year}; }

    friend bool operator==(const MixKind&, const MixKind&) = default;
};

// The id text: "most-played", "never-played", "forgotten-favourites", "recently-added",
// "genre:<canonical name>" or "decade:<first year>".
std::string mix_id(const MixKind& kind);
// The kind name the summary shows: "most_played", ..., "genre", "decade".
std::string_view kind_name(const MixKind& kind) noexcept;

// One track of a built mix, as far as its summary needs it.
struct MixTrackArt {
    std::optional<std::string> artwork_hash;
};

struct MixSummary {
    std::string id;
    std::string kind;
    std::optional<std::string> genre;
    std::optional<std::int64_t> decade;
    std::int64_t track_count = 0;
    std::vector<std::string> artwork_hashes; // at most four, distinct, in track order
    friend bool operator==(const MixSummary&, const MixSummary&) = default;
};

// The summary of a mix: `genre` is passed through unchanged; `decade` only for decade mixes.
MixSummary mix_summaries(const MixKind& kind, std::optional<std::string> genre,
                         const std::vector<MixTrackArt>& tracks);

} // namespace tarnwick::storage::mixes
