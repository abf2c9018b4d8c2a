// The genre list (`list_genres`): every genre name of the account's (selected) libraries
// with its available songs and their albums.
//
// Counting is a join of every genre link with its track, which as one statement costs a key
// lookup per link (about 200 ms at 200,000 tracks). Here the two sides are read each in id order
// from their own covering index (a library's available tracks with their albums; all genre links
// by track) and merged, which costs one step per row. A database with an id of another length
// than the usual 36 characters is counted by the single statement.
//
// The answer is remembered, per account and library filter, until a commit by anyone writes a
// table it read (catalog/remembered.hpp): it depends only on stored rows (memberships, genres,
// links, tracks and their availability), and each of them changes only by a commit.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/read_support.hpp"
#include "catalog/remembered.hpp"
#include "catalog/songs.hpp"
#include "catalog/visibility.hpp"
#include "storage/collation.hpp"
#include "storage/deferred_indexes.hpp"

namespace tarnwick::catalog {

namespace {

// The single statement, for databases the merge cannot read (see above). Counted per genre row
// from the visible tracks' side (each track's genre links by its key), then summed per canonical
// name: a genre row, its tracks and their albums all belong to one library, and a library has
// one genre row per canonical name, so a song or an album is never counted under two rows of one
// name. The tracks are read from the index of available tracks that holds every column the count
// reads of them, which the planner does not choose by itself.
constexpr std::string_view kGenresSql = util::sql<
    "SELECT MIN(g.name) AS name, SUM(c.songs) AS song_count, SUM(c.albums) AS album_count FROM "
    "(SELECT tg.genre_id, COUNT(*) AS songs, COUNT(DISTINCT t.album_id) AS albums FROM track t "
    "INDEXED BY track_genre_list_idx ",
    kMemberJoin, " JOIN track_genre tg ON tg.track_id=t.id WHERE ", kVisibleToMember,
    " AND (? IS NULL OR t.library_id IN (SELECT value FROM json_each(?))) GROUP BY tg.genre_id) c "
    "JOIN genre g ON g.id=c.genre_id GROUP BY g.canonical_name ORDER BY name COLLATE NOCASE">;

// The genre rows of the visible libraries.
constexpr std::string_view kVisibleGenresSql =
    "SELECT g.id, g.library_id, g.name, g.canonical_name FROM library_member m JOIN genre g ON "
    "g.library_id=m.library_id WHERE m.user_id=? AND (? IS NULL OR g.library_id IN (SELECT value "
    "FROM json_each(?)))";

// One library's available tracks with their albums, in id order, from the covering index of
// available tracks.
constexpr std::string_view kLibraryTracksSql =
    "SELECT t.id, t.album_id FROM track t INDEXED BY track_genre_list_idx WHERE t.library_id=? "
    "AND t.is_available=1 ORDER BY t.id";

// Every genre link in track id order, from the table's key (track, genre), which holds both.
constexpr std::string_view kLinksSql =
    "SELECT track_id, genre_id FROM track_genre ORDER BY track_id, genre_id";

using catalog::compare;
using catalog::id_text;
using catalog::IdText;
using catalog::IdTextHash;

constexpr std::uint32_t kNoAlbum = std::numeric_limits<std::uint32_t>::max();

struct GenreRow {
    std::size_t library = 0; // index into the visible libraries
    std::string name;
    std::string canonical;
    std::int64_t songs = 0;
    std::vector<std::uint32_t> albums; // numbered as `merged_genres` numbers them, with repeats
};

struct Track {
    IdText id;
    std::uint32_t album = kNoAlbum;
};

struct LibraryTracks {
    IdText id;
    std::vector<Track> tracks; // in id order
    std::size_t next = 0;      // the merge's place
};

// The list by the merge, or nothing when a stored id is not 36 characters long.
std::optional<std::vector<storage::rows::GenreItem>>
merged_genres(storage::Connection& conn, const util::Uuid& account,
              const std::optional<std::string>& filter) {
    std::vector<LibraryTracks> libraries;
    std::unordered_map<IdText, std::size_t, IdTextHash> genres; // id -> index into `rows`
    std::vector<GenreRow> rows;
    {
        auto stmt = conn.cached(kVisibleGenresSql);
        stmt.bind(1, account.to_string()).bind(2, filter).bind(3, filter);
        for (storage::Row row : stmt.rows()) {
            const auto id = id_text(row.text(0));
            const auto library = id_text(row.text(1));
            if (!id || !library) {
                return std::nullopt;
            }
            const auto known = std::find_if(libraries.begin(), libraries.end(),
                                            [&](const auto& l) { return l.id == *library; });
            const auto at = static_cast<std::size_t>(known - libraries.begin());
            if (known == libraries.end()) {
                libraries.push_back({*library, {}, 0});
            }
            genres.emplace(*id, rows.size());
            rows.push_back({at, std::string(row.text(2)), std::string(row.text(3)), 0, {}});
        }
    }
    if (rows.empty()) {
        return std::vector<storage::rows::GenreItem>{};
    }
    // Albums are numbered as they are met, so that counting the distinct ones is a mark per
    // number (an album lies in one library, and so in no two libraries' lists).
    std::unordered_map<IdText, std::uint32_t, IdTextHash> album_numbers;
    for (auto& library : libraries) {
        auto stmt = conn.cached(storage::without_deferred_indexes(conn, kLibraryTracksSql));
        stmt.bind(1, std::string_view(library.id.data(), library.id.size()));
        for (storage::Row row : stmt.rows()) {
            const auto track = id_text(row.text(0));
            if (!track) {
                return std::nullopt;
            }
            std::uint32_t album = kNoAlbum;
            if (!row.is_null(1)) {
                const auto album_id = id_text(row.text(1));
                if (!album_id) {
                    return std::nullopt;
                }
                album =
                    album_numbers
                        .try_emplace(*album_id, static_cast<std::uint32_t>(album_numbers.size()))
                        .first->second;
            }
            library.tracks.push_back({*track, album});
        }
    }
    // A link counts when its genre row is visible and its track is an available track of the
    // genre row's library (a link, its genre row and its track share one library by their keys).
    // Both sides come in id order, so each library's place only moves forward.
    {
        auto stmt = conn.cached(kLinksSql);
        for (storage::Row row : stmt.rows()) {
            const auto track = id_text(row.text(0));
            const auto genre_id = id_text(row.text(1));
            if (!genre_id || !track) {
                return std::nullopt;
            }
            const auto genre = genres.find(*genre_id);
            if (genre == genres.end()) {
                continue;
            }
            GenreRow& counted = rows[genre->second];
            LibraryTracks& library = libraries[counted.library];
            auto& at = library.next;
            while (at < library.tracks.size() && compare(library.tracks[at].id, *track) < 0) {
                ++at;
            }
            if (at < library.tracks.size() && compare(library.tracks[at].id, *track) == 0) {
                ++counted.songs;
                if (library.tracks[at].album != kNoAlbum) {
                    counted.albums.push_back(library.tracks[at].album);
                }
            }
        }
    }
    // Per canonical name, in its byte order (the grouping's order, which a tie of the NOCASE
    // order below keeps): the smallest name of the rows with an available track, the songs
    // summed (a track links to one row of a name), the distinct albums of them all.
    struct Group {
        std::string name;
        std::int64_t songs = 0;
        std::vector<const GenreRow*> rows;
    };
    std::map<std::string, Group> groups;
    for (const auto& row : rows) {
        if (row.songs == 0) {
            continue;
        }
        auto [it, fresh] = groups.try_emplace(row.canonical);
        Group& group = it->second;
        if (fresh || row.name < group.name) {
            group.name = row.name;
        }
        group.songs += row.songs;
        group.rows.push_back(&row);
    }
    std::vector<std::uint32_t> counted_in(album_numbers.size(), kNoAlbum); // the group's number
    std::vector<storage::rows::GenreItem> out;
    out.reserve(groups.size());
    for (auto& [canonical, group] : groups) {
        const auto number = static_cast<std::uint32_t>(out.size());
        std::int64_t albums = 0;
        for (const GenreRow* row : group.rows) {
            for (const std::uint32_t album : row->albums) {
                if (counted_in[album] != number) {
                    counted_in[album] = number;
                    ++albums;
                }
            }
        }
        out.push_back({std::move(group.name), group.songs, albums});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const storage::rows::GenreItem& a, const storage::rows::GenreItem& b) {
                         return storage::nocase_compare(a.name, b.name) < 0;
                     });
    return out;
}

std::vector<storage::rows::GenreItem> read_genres(const storage::Database& db,
                                                  const util::Uuid& account,
                                                  const std::optional<std::string>& filter) {
    return catalog::guarded([&] {
        auto conn = db.acquire();
        {
            storage::ReadTransaction read(*conn);
            if (auto merged = merged_genres(*conn, account, filter)) {
                return std::move(*merged);
            }
        }
        auto stmt = conn->cached(storage::without_deferred_indexes(*conn, kGenresSql));
        stmt.bind(1, account.to_string()).bind(2, filter).bind(3, filter);
        return storage::collect_rows<storage::rows::GenreItem>(
            stmt, [](const storage::Row& row) { return storage::rows::GenreItem::from_row(row); });
    });
}

} // namespace

std::vector<storage::rows::GenreItem> list_genres(const storage::Database& db,
                                                  std::span<const util::Uuid> library_ids,
                                                  const util::Uuid& account) {
    const auto filter = catalog::library_filter(library_ids);
    return *catalog::remembered<std::vector<storage::rows::GenreItem>>(
        db, storage::VerifiedKind::GenreList, account, catalog::filter_scope(filter),
        [&] { return read_genres(db, account, filter); });
}

} // namespace tarnwick::catalog
