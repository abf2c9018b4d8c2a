#pragma once

// The album projection, the ten album list types and the two album reads. Everything here only
// reads, for one account: an album is visible when the account is a member of its library and
// it has at least one available track. Failures are `ServiceError`s.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "storage/rows/catalog_rows.hpp"
#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::catalog {

// The order and filter of an album page.
class AlbumListType {
public:
    enum Value : std::uint8_t {
        AlphabeticalByName,
        AlphabeticalByArtist,
        Newest,
        Highest,
        Frequent,
        Recent,
        Starred,
        Random,
        ByYear,
        ByGenre,
    };

    constexpr AlbumListType(Value value = AlphabeticalByName) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    // Exactly one of the ten texts ("alphabeticalByName", ..., "byGenre"), case-sensitive;
    // anything else is `ServiceError::Invalid`.
    static AlbumListType from_str(std::string_view text);
    std::string_view text() const noexcept;

private:
    Value value_;
};

// One album page. `from_year`/`to_year` matter only to ByYear, `genre` only to ByGenre. Limit
// and offset are bound as given: the callers check them (a negative limit means no limit).
struct AlbumListQuery {
    AlbumListType list_type{};
    std::optional<std::int64_t> from_year{};
    std::optional<std::int64_t> to_year{};
    std::vector<util::Uuid> library_ids{}; // empty: every library of the account
    std::optional<std::string> genre{};
    std::int64_t offset = 0;
    std::int64_t limit = 0;
};

// An album with its songs (the album page).
struct AlbumWithTracks {
    storage::rows::AlbumItem album;
    std::vector<storage::rows::SongItem> songs;
};

// The text every album statement contains (it ends inside the WHERE clause, after the
// visibility condition); rows decode with `AlbumItem::from_row`.
extern const std::string_view kAlbumProjection;

// Runs a statement containing the album projection on a pooled connection and decodes its
// rows, gives that connection back, then attaches the relations on a second one. The albums
// keep the statement's order.
std::vector<storage::rows::AlbumItem>
query_albums(const storage::Database& db, const util::Uuid& account, const std::string& sql,
             const std::function<void(storage::Statement&)>& bind);

// One page in the list type's order, relations attached. ByGenre without a genre is Invalid
// before any statement runs; ByYear lists newest first when from_year > to_year.
std::vector<storage::rows::AlbumItem>
list_albums(const storage::Database& db, const util::Uuid& account, const AlbumListQuery& query);

// The album and its available songs, by the file's disc number, track number (both missing
// last), title and id. NotFound when the account cannot see the album.
AlbumWithTracks album_with_tracks(const storage::Database& db, const util::Uuid& account,
                                  const util::Uuid& album_id);

} // namespace tarnwick::catalog
