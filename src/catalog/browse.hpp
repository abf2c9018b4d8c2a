#pragma once

// The browse lists that page the whole visible catalogue: the song list under its eleven
// orderings, the artist index, and the albums an artist appears on without being their album
// artist. Everything here only reads, for one account. Failures are `ServiceError`s.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "storage/rows/catalog_rows.hpp"
#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::catalog {

// The order and filter of a song page.
class ListOrdering {
public:
    enum Value : std::uint8_t {
        AlphabeticalByName,
        AlphabeticalByArtist,
        AlphabeticalByAlbum,
        Newest,
        Highest,
        Frequent,
        Recent,
        Starred,
        Random,
        ByYear,
        ByGenre,
    };

    constexpr ListOrdering(Value value = AlphabeticalByName) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    // Exactly one of the eleven texts, compared byte for byte; anything else is
    // `ServiceError::Invalid`.
    static ListOrdering from_str(std::string_view text);
    std::string_view text() const noexcept;

private:
    Value value_;
};

// One song page. `genre` matters only to ByGenre (required there), the years only to ByYear.
// Limit and offset are bound as given: the callers check them.
struct SongListQuery {
    ListOrdering ordering{};
    std::vector<util::Uuid> library_ids{}; // empty: every library of the account
    std::optional<std::string> genre{};
    std::optional<std::int64_t> from_year{};
    std::optional<std::int64_t> to_year{};
    std::int64_t offset = 0;
    std::int64_t limit = 100;
};

// One page in the ordering, relations attached. The orders and filters use the shown
// (corrected) values of the song row and the account's own stars, ratings and plays.
// ByGenre without a genre is Invalid before any statement runs.
std::vector<storage::rows::SongItem>
list_songs(const storage::Database& db, const util::Uuid& account, const SongListQuery& query);

// How many songs the ordering lists in all, whatever the paging window: counted over the same
// sets the pages choose from, without ordering them, and remembered while the tables stand.
std::int64_t count_songs(const storage::Database& db, const util::Uuid& account,
                         const SongListQuery& query);

// One page of the artist index by name (NOCASE), then id; every artist of the visible
// libraries, narrowed to one library when given.
std::vector<storage::rows::ArtistSummary> list_artists(const storage::Database& db,
                                                       const util::Uuid& account,
                                                       const std::optional<util::Uuid>& library_id,
                                                       std::int64_t offset, std::int64_t limit);

// The visible albums with an available track credited to the artist as artist, on which the
// artist is not album artist; oldest year first (none last), then title (NOCASE), then id.
std::vector<storage::rows::AlbumItem>
appears_on(const storage::Database& db, const util::Uuid& account, const util::Uuid& artist_id);

} // namespace tarnwick::catalog
