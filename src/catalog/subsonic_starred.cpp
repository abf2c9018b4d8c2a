// Everything an account starred, for the Subsonic methods: the whole lists, and the heads the
// starred answer writes from kept song texts, each part kept while what it was read from stands.

#include "catalog/subsonic_reads.hpp"
#include "catalog/subsonic_reads_parts.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "catalog/read_support.hpp"
#include "catalog/relations.hpp"
#include "catalog/remembered.hpp"
#include "storage/decode.hpp"
#include "storage/sqlite.hpp"
#include "storage/verified_cache.hpp"

namespace tarnwick::catalog {

namespace {

StarredItems read_starred_items(const storage::Database& db, const util::Uuid& account,
                                const std::optional<std::string>& filter) {
    const std::string account_text = account.to_string();
    return catalog::guarded([&] {
        StarredItems out;
        auto conn = db.acquire();
        {
            auto stmt = conn->cached(starred_artists_sql());
            bind_scope(stmt, account_text, filter);
            out.artists = storage::rows::collect_credited_artists(stmt);
        }
        {
            auto stmt = conn->cached(starred_albums_sql());
            bind_scope(stmt, account_text, filter);
            out.albums = storage::rows::collect_album_items(stmt);
        }
        attach_album_relations(*conn, out.albums, account);
        {
            auto stmt = conn->cached(starred_songs_sql());
            bind_scope(stmt, account_text, filter);
            out.songs = storage::rows::collect_song_items(stmt);
        }
        attach_song_relations(*conn, out.songs, account);
        return out;
    });
}

// The tables the album marks come from: a star, a rating or a play leaves the kept albums'
// other values standing.
constexpr std::array<std::string_view, 3> kAlbumMarkTables = {"album_play_summary", "user_rating",
                                                              "user_star"};

// Albums without the reader's marks, kept per account (in the database's store of kept answers)
// while the change counters of the tables they were read from stand.
struct KeptAlbums {
    std::vector<std::string> tables;
    std::vector<std::int64_t> serials;
    std::unordered_map<util::Uuid, std::shared_ptr<const storage::rows::AlbumItem>, util::UuidHash>
        albums;
};

// Past this many albums one account's kept albums (or a kept list's items) take no more.
constexpr std::size_t kKeptAlbums = 20000;
// What one kept album or listed item costs beside its own texts, by estimate.
constexpr std::size_t kKeptItemBytes = 512;

// The starred albums in the list's order: their marks read afresh, the rest of each album kept
// (`KeptAlbums`) while the tables it was read from stand, so that after a star only the stars,
// ratings and plays of the starred albums are read again. Read on `conn` in a read transaction
// of its own.
std::vector<storage::rows::AlbumItem>
read_starred_albums(const storage::Database& db, storage::Connection& conn,
                    const util::Uuid& account, const std::optional<std::string>& filter) {
    const std::string account_text = account.to_string();
    const storage::VerifiedCache* cache = storage::verified_cache(db);
    const auto before = cache != nullptr ? cache->counters(true) : nullptr;
    std::shared_ptr<const KeptAlbums> kept =
        before ? catalog::kept_state<KeptAlbums>(cache, storage::VerifiedKind::StarredAlbumValues,
                                                 account, "albums")
               : nullptr;
    if (kept) {
        const auto serials = storage::VerifiedCache::serials_in(*before, kept->tables);
        if (!serials || *serials != kept->serials) {
            kept = nullptr;
        }
    }
    const storage::ReadTransaction read(conn);
    std::vector<storage::rows::AlbumItem> out;
    std::vector<util::Uuid> missing;
    {
        auto stmt = conn.cached(starred_album_marks_sql());
        bind_scope(stmt, account_text, filter);
        for (storage::Row row : stmt.rows()) {
            storage::rows::AlbumItem album;
            album.id = storage::col_uuid(row, "id");
            album.starred_at = storage::col_opt_int(row, "starred_at");
            album.user_rating = storage::col_opt_int(row, "user_rating");
            album.play_count = storage::col_int(row, "play_count");
            album.last_played_at = storage::col_opt_int(row, "last_played_at");
            if (!kept || !kept->albums.contains(album.id)) {
                missing.push_back(album.id);
            }
            out.push_back(std::move(album));
        }
    }
    if (kept) {
        // The answer these albums go into depends on the tables they were read from.
        if (auto* outer = storage::TablesRead::current()) {
            for (const auto& table : kept->tables) {
                outer->add(table);
            }
        }
    }
    std::unordered_map<util::Uuid, std::shared_ptr<const storage::rows::AlbumItem>, util::UuidHash>
        fresh;
    std::vector<std::string> tables;
    if (!missing.empty()) {
        storage::TablesRead seen;
        std::vector<storage::rows::AlbumItem> read_albums;
        {
            auto stmt = conn.cached(albums_by_id_sql());
            bind_scope(stmt, account_text, filter);
            stmt.bind(4, catalog::id_array(missing));
            read_albums = storage::rows::collect_album_items(stmt);
        }
        attach_album_relations(conn, read_albums, account);
        for (auto& album : read_albums) {
            const util::Uuid id = album.id;
            fresh.emplace(id, std::make_shared<const storage::rows::AlbumItem>(std::move(album)));
        }
        for (const auto& table : seen.names()) {
            if (std::find(kAlbumMarkTables.begin(), kAlbumMarkTables.end(), table) ==
                kAlbumMarkTables.end()) {
                tables.push_back(table);
            }
        }
    }
    // Each album: its kept or fresh catalogue values with the marks just read. An album gone
    // between the two statements of this transaction cannot be, so every listed one is found.
    std::vector<storage::rows::AlbumItem> albums;
    albums.reserve(out.size());
    for (auto& marks : out) {
        const storage::rows::AlbumItem* found = nullptr;
        if (const auto at = fresh.find(marks.id); at != fresh.end()) {
            found = at->second.get();
        } else if (kept) {
            if (const auto at = kept->albums.find(marks.id); at != kept->albums.end()) {
                found = at->second.get();
            }
        }
        if (found == nullptr) {
            continue;
        }
        storage::rows::AlbumItem album = *found;
        album.starred_at = marks.starred_at;
        album.user_rating = marks.user_rating;
        album.play_count = marks.play_count;
        album.last_played_at = marks.last_played_at;
        albums.push_back(std::move(album));
    }
    if (!before || fresh.empty()) {
        return albums;
    }
    // Kept only when no commit to a table they were read from landed since the counters taken
    // before the transaction.
    const auto then = storage::VerifiedCache::serials_in(*before, tables);
    const auto now = cache->serials(tables, true);
    if (!then || !now || *then != *now) {
        return albums;
    }
    auto next = std::make_shared<KeptAlbums>();
    if (kept && kept->tables == tables) {
        *next = *kept;
    } else {
        next->tables = tables;
        next->serials = *then;
    }
    for (auto& [id, album] : fresh) {
        next->albums.insert_or_assign(id, std::move(album));
    }
    if (next->albums.size() <= kKeptAlbums) {
        const std::size_t bytes = next->albums.size() * kKeptItemBytes;
        auto kept_tables = next->tables;
        auto kept_serials = next->serials;
        catalog::keep_state_of(cache, storage::VerifiedKind::StarredAlbumValues, account, "albums",
                               std::move(next), std::move(kept_tables), std::move(kept_serials),
                               bytes);
    }
    return albums;
}

// The reader's stars of one kind, by entity id: all that a starred list of that kind reads of
// the stars.
storage::Statement entity_stars_statement(storage::Connection& conn, const std::string& account,
                                          bool albums) {
    auto stmt = conn.cached(albums ? "SELECT entity_id, starred_at FROM user_star WHERE user_id=? "
                                     "AND entity_type='album' ORDER BY entity_id"
                                   : "SELECT entity_id, starred_at FROM user_star WHERE user_id=? "
                                     "AND entity_type='artist' ORDER BY entity_id");
    stmt.bind(1, account);
    return stmt;
}

// Each starred id's text as stored and its star's time.
std::vector<std::pair<std::string, std::int64_t>>
entity_stars(storage::Connection& conn, const std::string& account, bool albums) {
    auto stmt = entity_stars_statement(conn, account, albums);
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (storage::Row row : stmt.rows()) {
        out.emplace_back(std::string(row.text(0)), row.integer(1));
    }
    return out;
}

// Whether the reader's stars of the kind are `stars`, compared as they are read.
bool same_stars(storage::Connection& conn, const std::string& account, bool albums,
                const std::vector<std::pair<std::string, std::int64_t>>& stars) {
    auto stmt = entity_stars_statement(conn, account, albums);
    std::size_t k = 0;
    for (storage::Row row : stmt.rows()) {
        if (k == stars.size() || row.text(0) != stars[k].first ||
            row.integer(1) != stars[k].second) {
            return false;
        }
        ++k;
    }
    return k == stars.size();
}

// A starred list of albums or artists, kept per account and library filter
// while every table it was read from but the stars stands and the reader's stars of its kind
// are the ones it was read with: a star of a track moves the stars' counter, but leaves this
// list as it was, so it is not read again. A list taken from here is the very list kept, so
// what is written from it can be kept beside it.
template <typename Item>
struct KeptStarList {
    std::vector<std::string> tables; // without the stars
    std::vector<std::int64_t> serials;
    std::vector<std::pair<std::string, std::int64_t>> stars;
    std::shared_ptr<const std::vector<Item>> items;
};

constexpr std::string_view kStarTable = "user_star";

// `read(conn)`'s list, or the list kept for the same reader and filter while it holds; the
// albums' or (else) the artists' stars are the ones it is kept under.
template <typename Item, typename Read>
std::shared_ptr<const std::vector<Item>>
kept_star_list(const storage::Database& db, storage::Connection& conn, const util::Uuid& account,
               const std::optional<std::string>& filter, bool albums, Read&& read) {
    const storage::VerifiedCache* cache = storage::verified_cache(db);
    const auto before = cache != nullptr ? cache->counters(true) : nullptr;
    if (!before || conn.in_transaction()) {
        return std::make_shared<const std::vector<Item>>(read(conn));
    }
    const auto kind =
        albums ? storage::VerifiedKind::StarredAlbumList : storage::VerifiedKind::StarredArtistList;
    const std::string account_text = account.to_string();
    const std::string scope = catalog::filter_scope(filter);
    const auto kept = catalog::kept_state<KeptStarList<Item>>(cache, kind, account, scope);
    if (kept) {
        const auto then = storage::VerifiedCache::serials_in(*before, kept->tables);
        if (then && *then == kept->serials) {
            const bool same = same_stars(conn, account_text, albums, kept->stars);
            // The other tables stood through the stars' read: the list with these stars is the
            // list now.
            const auto now = cache->serials(kept->tables, true);
            if (now && *now == kept->serials && same) {
                if (auto* outer = storage::TablesRead::current()) {
                    for (const auto& table : kept->tables) {
                        outer->add(table);
                    }
                    outer->add(std::string(kStarTable));
                }
                return kept->items;
            }
        }
    }
    // The stars first, then the list: kept only when no table of either moved from before the
    // stars' read to after the list's.
    auto next = std::make_shared<KeptStarList<Item>>();
    next->stars = entity_stars(conn, account_text, albums);
    std::vector<std::string> tables;
    {
        storage::TablesRead seen;
        next->items = std::make_shared<const std::vector<Item>>(read(conn));
        tables.assign(seen.names().begin(), seen.names().end());
    }
    if (std::find(tables.begin(), tables.end(), kStarTable) == tables.end()) {
        tables.emplace_back(kStarTable);
    }
    const auto then = storage::VerifiedCache::serials_in(*before, tables);
    const auto now = cache->serials(tables, true);
    if (!then || !now || *then != *now) {
        return next->items;
    }
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (tables[i] != kStarTable) {
            next->tables.push_back(tables[i]);
            next->serials.push_back((*then)[i]);
        }
    }
    auto items = next->items;
    if (items->size() <= kKeptAlbums) {
        const std::size_t bytes = (items->size() + next->stars.size()) * kKeptItemBytes;
        auto kept_tables = next->tables;
        auto kept_serials = next->serials;
        catalog::keep_state_of(cache, kind, account, scope, std::move(next), std::move(kept_tables),
                               std::move(kept_serials), bytes);
    }
    return items;
}

// The starred albums: `read_starred_albums`, or the list kept while it holds.
std::shared_ptr<const std::vector<storage::rows::AlbumItem>>
starred_albums(const storage::Database& db, storage::Connection& conn, const util::Uuid& account,
               const std::optional<std::string>& filter) {
    return kept_star_list<storage::rows::AlbumItem>(
        db, conn, account, filter, true,
        [&](storage::Connection& on) { return read_starred_albums(db, on, account, filter); });
}

// The starred artists as `starred_artists_sql` lists them, or the list kept while it holds.
std::shared_ptr<const std::vector<CountedArtist>>
starred_artists(const storage::Database& db, storage::Connection& conn, const util::Uuid& account,
                const std::optional<std::string>& filter) {
    return kept_star_list<CountedArtist>(db, conn, account, filter, false,
                                         [&](storage::Connection& on) {
                                             auto stmt = on.cached(starred_artists_sql());
                                             bind_scope(stmt, account.to_string(), filter);
                                             return storage::rows::collect_credited_artists(stmt);
                                         });
}

// The reader's track stars: each starred id's text and its star's time.
std::vector<std::pair<std::string, std::int64_t>> track_stars(storage::Connection& conn,
                                                              const std::string& account) {
    auto stmt = conn.cached(
        "SELECT entity_id, starred_at FROM user_star WHERE user_id=? AND entity_type='track'");
    stmt.bind(1, account);
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (storage::Row row : stmt.rows()) {
        out.emplace_back(std::string(row.text(0)), row.integer(1));
    }
    return out;
}

// Which of the reader's starred tracks the starred songs' list shows, kept per account and
// library filter while every table that list was read from but the stars stands:
// after a star the list is the stars read again, those the reader sees, in the list's own order
// (latest star first, then by id), without a track row read for each. A star of a track not
// known here reads the list afresh.
struct KeptStarredSongs {
    std::vector<std::string> tables; // without the stars
    std::vector<std::int64_t> serials;
    std::unordered_map<std::string, bool> shown; // by starred id: whether the list shows it
};

// Past this many ids one kept list takes no more.
constexpr std::size_t kKeptStarredIds = 200000;

// The starred songs' ids as `starred_song_ids_sql` lists them.
std::vector<util::Uuid> starred_song_ids(const storage::Database& db, storage::Connection& conn,
                                         const util::Uuid& account,
                                         const std::optional<std::string>& filter) {
    const std::string account_text = account.to_string();
    const auto read = [&] {
        std::vector<util::Uuid> ids;
        auto stmt = conn.cached(starred_song_ids_sql());
        bind_scope(stmt, account_text, filter);
        for (storage::Row row : stmt.rows()) {
            ids.push_back(storage::decode_uuid(row.text(0)));
        }
        return ids;
    };
    const storage::VerifiedCache* cache = storage::verified_cache(db);
    const auto before = cache != nullptr ? cache->counters(true) : nullptr;
    if (!before || conn.in_transaction()) {
        return read();
    }
    const std::string scope = catalog::filter_scope(filter);
    const auto kept = catalog::kept_state<KeptStarredSongs>(
        cache, storage::VerifiedKind::StarredSongIds, account, scope);
    if (kept) {
        const auto then = storage::VerifiedCache::serials_in(*before, kept->tables);
        if (then && *then == kept->serials) {
            auto stars = track_stars(conn, account_text);
            const auto now = cache->serials(kept->tables, true);
            const bool known = std::all_of(stars.begin(), stars.end(), [&](const auto& star) {
                return kept->shown.contains(star.first);
            });
            if (now && *now == kept->serials && known) {
                if (auto* outer = storage::TablesRead::current()) {
                    for (const auto& table : kept->tables) {
                        outer->add(table);
                    }
                    outer->add(std::string(kStarTable));
                }
                std::erase_if(stars, [&](const auto& star) { return !kept->shown.at(star.first); });
                // The statement's order: the latest star first, then the id's text.
                std::sort(stars.begin(), stars.end(), [](const auto& a, const auto& b) {
                    return a.second != b.second ? a.second > b.second : a.first < b.first;
                });
                std::vector<util::Uuid> ids;
                ids.reserve(stars.size());
                for (const auto& star : stars) {
                    ids.push_back(storage::decode_uuid(star.first));
                }
                return ids;
            }
        }
    }
    // The stars first, then the list: kept only when no table of either moved from before the
    // stars' read to after the list's.
    const auto stars = track_stars(conn, account_text);
    std::vector<util::Uuid> ids;
    std::vector<std::string> tables;
    {
        storage::TablesRead seen;
        ids = read();
        tables.assign(seen.names().begin(), seen.names().end());
    }
    if (std::find(tables.begin(), tables.end(), kStarTable) == tables.end()) {
        tables.emplace_back(kStarTable);
    }
    const auto then = storage::VerifiedCache::serials_in(*before, tables);
    const auto now = cache->serials(tables, true);
    if (!then || !now || *then != *now || stars.size() > kKeptStarredIds) {
        return ids;
    }
    auto next = std::make_shared<KeptStarredSongs>();
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (tables[i] != kStarTable) {
            next->tables.push_back(tables[i]);
            next->serials.push_back((*then)[i]);
        }
    }
    std::unordered_set<util::Uuid, util::UuidHash> shown(ids.begin(), ids.end());
    for (const auto& star : stars) {
        const auto id = util::Uuid::parse_any(star.first);
        // An id whose text is not the list's own form is never taken from here.
        if (!id || id->to_string() != star.first) {
            return ids;
        }
        next->shown.emplace(star.first, shown.contains(*id));
    }
    // Each id's text and its map node.
    const std::size_t bytes = next->shown.size() * 96;
    auto kept_tables = next->tables;
    auto kept_serials = next->serials;
    catalog::keep_state_of(cache, storage::VerifiedKind::StarredSongIds, account, scope,
                           std::move(next), std::move(kept_tables), std::move(kept_serials), bytes);
    return ids;
}

StarredHeads read_starred_heads(const storage::Database& db, const util::Uuid& account,
                                const std::optional<std::string>& filter) {
    return catalog::guarded([&] {
        StarredHeads out;
        auto conn = db.acquire();
        out.artists = starred_artists(db, *conn, account, filter);
        out.albums = starred_albums(db, *conn, account, filter);
        out.song_ids = starred_song_ids(db, *conn, account, filter);
        return out;
    });
}

} // namespace

std::shared_ptr<const StarredHeads> shared_starred_heads(const storage::Database& db,
                                                         const util::Uuid& account,
                                                         std::span<const util::Uuid> library_ids) {
    const auto filter = catalog::library_filter(library_ids);
    // Under the starred lists' kind, in a scope of its own.
    return catalog::remembered<StarredHeads>(
        db, storage::VerifiedKind::Starred, account, "song ids\n" + catalog::filter_scope(filter),
        [&] { return read_starred_heads(db, account, filter); });
}

std::shared_ptr<const StarredItems> shared_starred_items(const storage::Database& db,
                                                         const util::Uuid& account,
                                                         std::span<const util::Uuid> library_ids) {
    const auto filter = catalog::library_filter(library_ids);
    return catalog::remembered<StarredItems>(
        db, storage::VerifiedKind::Starred, account, catalog::filter_scope(filter),
        [&] { return read_starred_items(db, account, filter); });
}

StarredItems starred_items(const storage::Database& db, const util::Uuid& account,
                           std::span<const util::Uuid> library_ids) {
    return *shared_starred_items(db, account, library_ids);
}

} // namespace tarnwick::catalog
