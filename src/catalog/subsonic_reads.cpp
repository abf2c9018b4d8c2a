#include "catalog/subsonic_reads.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "catalog/albums.hpp"
#include "catalog/artists.hpp"
#include "catalog/read_support.hpp"
#include "catalog/relations.hpp"
#include "catalog/remembered.hpp"
#include "catalog/songs.hpp"
#include "catalog/visibility.hpp"
#include "storage/decode.hpp"
#include "storage/sqlite.hpp"
#include "storage/verified_cache.hpp"
#include "util/service_error.hpp"

namespace tarnwick::catalog {

namespace {

// The folder view's album artists are every artist of the account's libraries, so their
// per-artist values come from one pass over each small table rather than from subqueries run
// 20,000 times: the artists alone in the statement's order (the sort is stable, so keeping only
// the album artists afterwards leaves the order the filtered statement gives), then the role
// statistics, portrait choices, stars and ratings, joined in memory, all in one read transaction.
constexpr std::string_view kBrowseArtistsSql =
    "SELECT ar.id, ar.library_id, ar.name, ar.artwork_hash, ar.musicbrainz_id, ar.sort_name "
    "FROM artist ar JOIN library_member m ON m.library_id=ar.library_id WHERE m.user_id=? AND "
    "(? IS NULL OR ar.library_id IN (SELECT value FROM json_each(?))) ORDER BY ar.name COLLATE "
    "NOCASE";

// In the artist projection's role order (byte order), so the joined text is the same.
constexpr std::string_view kRoleStatsSql =
    "SELECT ars.artist_id, ars.role, ars.album_count FROM artist_role_stats ars JOIN "
    "library_member m ON m.library_id=ars.library_id WHERE m.user_id=? ORDER BY ars.artist_id, "
    "ars.role";

constexpr std::string_view kPortraitsSql =
    "SELECT c.artist_id, c.artwork_hash FROM artist_image_choice c WHERE c.kind='portrait'";

constexpr std::string_view kArtistStarsSql =
    "SELECT entity_id, starred_at FROM user_star WHERE user_id=? AND entity_type='artist'";

constexpr std::string_view kArtistRatingsSql =
    "SELECT entity_id, rating FROM user_rating WHERE user_id=? AND entity_type='artist'";

const std::string& visible_albums_sql() {
    static const std::string sql =
        std::string(kAlbumProjection) +
        " AND (? IS NULL OR al.library_id IN (SELECT value FROM json_each(?))) ORDER BY al.title "
        "COLLATE NOCASE";
    return sql;
}

const std::string& albumless_sql() {
    static const std::string sql =
        std::string(kSongProjection) + " WHERE " + std::string(kVisibleToMember.view()) +
        " AND t.album_id IS NULL AND (? IS NULL OR t.library_id IN (SELECT value FROM "
        "json_each(?))) ORDER BY t.title COLLATE NOCASE, t.id LIMIT ?";
    return sql;
}

// The starred lists are read from the caller's stars (the `us.entity_id IN` terms, which the
// star row's own presence already implies), not from every row of the catalogue tested for a
// star; in the song list a unary plus keeps the planner on the stars.
const std::string& starred_artists_sql() {
    static const std::string sql =
        std::string(kArtistProjection) +
        " AND us.starred_at IS NOT NULL AND (? IS NULL OR ar.library_id IN (SELECT value FROM "
        "json_each(?))) AND ar.id IN (SELECT s.entity_id FROM user_star s WHERE s.user_id=?1 AND "
        "s.entity_type='artist') ORDER BY us.starred_at DESC, ar.id";
    return sql;
}

const std::string& starred_albums_sql() {
    static const std::string sql =
        std::string(kAlbumProjection) +
        " AND us.starred_at IS NOT NULL AND (? IS NULL OR al.library_id IN (SELECT value FROM "
        "json_each(?))) AND al.id IN (SELECT s.entity_id FROM user_star s WHERE s.user_id=?1 AND "
        "s.entity_type='album') ORDER BY us.starred_at DESC, al.id";
    return sql;
}

const std::string& starred_songs_sql() {
    static const std::string sql =
        std::string(kSongProjection) + " WHERE " + std::string(kVisibleToMemberSteered.view()) +
        " AND us.starred_at IS NOT NULL AND (? IS NULL OR t.library_id IN (SELECT value FROM "
        "json_each(?))) AND t.id IN (SELECT s.entity_id FROM user_star s WHERE s.user_id=?1 AND "
        "s.entity_type='track') ORDER BY us.starred_at DESC, t.id";
    return sql;
}

// The starred songs' ids alone, in the same order from the same rows.
const std::string& starred_song_ids_sql() {
    static const std::string sql =
        "SELECT t.id FROM track t " + std::string(kMemberJoin.view()) +
        " LEFT JOIN user_star us ON us.user_id=m.user_id AND us.entity_type='track' AND "
        "us.entity_id=t.id WHERE " +
        std::string(kVisibleToMemberSteered.view()) +
        " AND us.starred_at IS NOT NULL AND (? IS NULL OR t.library_id IN (SELECT value FROM "
        "json_each(?))) AND t.id IN (SELECT s.entity_id FROM user_star s WHERE s.user_id=?1 AND "
        "s.entity_type='track') ORDER BY us.starred_at DESC, t.id";
    return sql;
}

constexpr std::string_view kLyricsTrackSql = util::sql<
    "SELECT t.id FROM track t ", kMemberJoin, " WHERE ", kVisibleToMember,
    " AND (?2 IS NULL OR t.artist_display=?2 COLLATE NOCASE) AND (?3 IS NULL OR t.title=?3 "
    "COLLATE NOCASE) AND (?4=0 OR EXISTS (SELECT 1 FROM track_lyrics tl WHERE tl.track_id=t.id)) "
    "ORDER BY t.title COLLATE NOCASE, t.id LIMIT 1">;

constexpr std::string_view kArtistsNamedSql =
    "SELECT ar.id FROM artist ar JOIN library_member m ON m.library_id=ar.library_id WHERE "
    "m.user_id=? AND ar.canonical_name=? ORDER BY ar.id";

// Maps keyed by the id a row's text names. Keyed by the text itself, every lookup hashed and
// compared 36 bytes and reached the key through a pointer of its own; for 20,000 artists and
// their role rows that was most of the list's time.
template <class Value>
using ById = std::unordered_map<util::Uuid, Value, util::UuidHash>;

// The id a row's first column names; nothing for a text that is no id.
std::optional<util::Uuid> row_id(const storage::Row& row) {
    return util::Uuid::parse_any(row.text(0));
}

// Binds the account and the library filter twice, the start of every list statement here.
void bind_scope(storage::Statement& stmt, const std::string& account,
                const std::optional<std::string>& filter) {
    stmt.bind(1, account).bind(2, filter).bind(3, filter);
}

} // namespace

namespace {

std::vector<CountedArtist> read_album_artists(const storage::Database& db,
                                              const util::Uuid& account,
                                              const std::optional<std::string>& filter) {
    const std::string account_text = account.to_string();
    return catalog::guarded([&] {
        auto conn = db.acquire();
        const storage::ReadTransaction read(*conn);

        // Per artist id: its roles joined by "," in byte order, and its album-artist count
        // when it has that role.
        struct Roles {
            std::string joined;
            bool any = false;
            std::optional<std::int64_t> album_count;
        };
        ById<Roles> roles;
        std::unordered_set<std::string> unreadable;
        {
            auto stmt = conn->cached(kRoleStatsSql);
            stmt.bind(1, account_text);
            // The rows come by artist: consecutive rows of one artist share its entry.
            std::string last_text;
            Roles* entry_of_last = nullptr;
            for (auto row : stmt.rows()) {
                const std::string_view artist_id = row.text(0);
                if (entry_of_last == nullptr || artist_id != last_text) {
                    const auto id = row_id(row);
                    if (!id) {
                        // Kept as text: an artist of that id is an album artist whose id
                        // cannot be read, an error as before, not a silent omission.
                        if (storage::col_text(row, "role") == "albumartist") {
                            unreadable.emplace(artist_id);
                        }
                        entry_of_last = nullptr;
                        continue;
                    }
                    entry_of_last = &roles[*id];
                    last_text.assign(artist_id);
                }
                auto& entry = *entry_of_last;
                const std::string role = storage::col_text(row, "role");
                if (entry.any) {
                    entry.joined += ',';
                }
                entry.any = true;
                entry.joined += role;
                if (role == "albumartist") {
                    entry.album_count = storage::col_int(row, "album_count");
                }
            }
        }
        ById<std::string> portraits;
        {
            auto stmt = conn->cached(kPortraitsSql);
            for (auto row : stmt.rows()) {
                if (const auto id = row_id(row)) {
                    portraits.emplace(*id, storage::col_text(row, "artwork_hash"));
                }
            }
        }
        const auto by_entity = [&](std::string_view sql, std::string_view column) {
            ById<std::optional<std::int64_t>> out;
            auto stmt = conn->cached(sql);
            stmt.bind(1, account_text);
            for (auto row : stmt.rows()) {
                if (const auto id = row_id(row)) {
                    out.emplace(*id, storage::col_opt_int(row, column));
                }
            }
            return out;
        };
        const auto stars = by_entity(kArtistStarsSql, "starred_at");
        const auto ratings = by_entity(kArtistRatingsSql, "rating");

        std::vector<CountedArtist> out;
        out.reserve(roles.size());
        auto stmt = conn->cached(kBrowseArtistsSql);
        bind_scope(stmt, account_text, filter);
        for (auto row : stmt.rows()) {
            const auto id = row_id(row);
            if (!id) {
                if (unreadable.contains(std::string(row.text(0)))) {
                    storage::col_uuid(row, "id"); // throws the id's decoding error
                }
                continue;
            }
            const auto credited = roles.find(*id);
            if (credited == roles.end() || !credited->second.album_count) {
                continue; // not album artist of anything
            }
            storage::rows::ArtistItem artist;
            std::string_view rest = credited->second.joined;
            while (true) {
                const std::size_t cut = rest.find(',');
                artist.roles.emplace_back(rest.substr(0, cut));
                if (cut == std::string_view::npos) {
                    break;
                }
                rest.remove_prefix(cut + 1);
            }
            std::sort(artist.roles.begin(), artist.roles.end());
            artist.id = *id;
            artist.library_id = storage::col_uuid(row, "library_id");
            artist.name = storage::col_text(row, "name");
            if (const auto portrait = portraits.find(*id); portrait != portraits.end()) {
                artist.artwork_hash = portrait->second;
            } else {
                artist.artwork_hash = storage::col_opt_text(row, "artwork_hash");
            }
            artist.musicbrainz_id = storage::col_opt_text(row, "musicbrainz_id");
            artist.sort_name = storage::col_opt_text(row, "sort_name");
            if (const auto star = stars.find(*id); star != stars.end()) {
                artist.starred_at = star->second;
            }
            if (const auto rating = ratings.find(*id); rating != ratings.end()) {
                artist.user_rating = rating->second;
            }
            out.emplace_back(std::move(artist), *credited->second.album_count);
        }
        return out;
    });
}

} // namespace

std::shared_ptr<const std::vector<CountedArtist>>
shared_album_artists(const storage::Database& db, const util::Uuid& account,
                     std::span<const util::Uuid> library_ids) {
    const auto filter = catalog::library_filter(library_ids);
    return catalog::remembered<std::vector<CountedArtist>>(
        db, storage::VerifiedKind::AlbumArtists, account, catalog::filter_scope(filter),
        [&] { return read_album_artists(db, account, filter); });
}

std::vector<CountedArtist> album_artists(const storage::Database& db, const util::Uuid& account,
                                         std::span<const util::Uuid> library_ids) {
    return *shared_album_artists(db, account, library_ids);
}

std::vector<storage::rows::AlbumItem> visible_albums(const storage::Database& db,
                                                     const util::Uuid& account,
                                                     std::span<const util::Uuid> library_ids) {
    const auto filter = catalog::library_filter(library_ids);
    return query_albums(db, account, visible_albums_sql(), [&](storage::Statement& stmt) {
        bind_scope(stmt, account.to_string(), filter);
    });
}

std::shared_ptr<const std::vector<storage::rows::SongItem>>
shared_albumless_songs(const storage::Database& db, const util::Uuid& account,
                       std::span<const util::Uuid> library_ids, std::int64_t limit) {
    if (limit < 1) {
        throw util::ServiceError::invalid();
    }
    const auto filter = catalog::library_filter(library_ids);
    return catalog::remembered<std::vector<storage::rows::SongItem>>(
        db, storage::VerifiedKind::AlbumlessSongs, account,
        catalog::filter_scope(filter) + "\nlimit " + std::to_string(limit), [&] {
            return query_songs(db, account, albumless_sql(), [&](storage::Statement& stmt) {
                bind_scope(stmt, account.to_string(), filter);
                stmt.bind(4, limit);
            });
        });
}

std::vector<storage::rows::SongItem> albumless_songs(const storage::Database& db,
                                                     const util::Uuid& account,
                                                     std::span<const util::Uuid> library_ids,
                                                     std::int64_t limit) {
    return *shared_albumless_songs(db, account, library_ids, limit);
}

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

// The starred albums' ids in the list's order with the reader's marks on each: the list's own
// conditions without the projection's counts, sums and relations, which `kept_albums` keeps.
const std::string& starred_album_marks_sql() {
    static const std::string sql =
        "SELECT al.id, us.starred_at, ur.rating AS user_rating, COALESCE((SELECT aps.play_count "
        "FROM album_play_summary aps WHERE aps.user_id=m.user_id AND aps.album_id=al.id), 0) AS "
        "play_count, (SELECT aps.last_played_at FROM album_play_summary aps WHERE "
        "aps.user_id=m.user_id AND aps.album_id=al.id) AS last_played_at FROM album al " +
        std::string(kAlbumMemberJoin.view()) +
        " LEFT JOIN user_star us ON us.user_id=m.user_id AND us.entity_type='album' AND "
        "us.entity_id=al.id LEFT JOIN user_rating ur ON ur.user_id=m.user_id AND "
        "ur.entity_type='album' AND ur.entity_id=al.id WHERE m.user_id=? AND " +
        std::string(kAlbumHasAvailableTrack.view()) +
        " AND us.starred_at IS NOT NULL AND (? IS NULL OR al.library_id IN (SELECT value FROM "
        "json_each(?))) AND al.id IN (SELECT s.entity_id FROM user_star s WHERE s.user_id=?1 AND "
        "s.entity_type='album') ORDER BY us.starred_at DESC, al.id";
    return sql;
}

// The projection of the listed albums (?4, a JSON array of ids) the account sees.
const std::string& albums_by_id_sql() {
    static const std::string sql =
        std::string(kAlbumProjection) +
        " AND (? IS NULL OR al.library_id IN (SELECT value FROM json_each(?))) AND al.id IN "
        "(SELECT value FROM json_each(?4))";
    return sql;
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

std::optional<util::Uuid> lyrics_track(const storage::Database& db, const util::Uuid& account,
                                       const std::optional<std::string>& artist,
                                       const std::optional<std::string>& title,
                                       bool with_stored_lyrics) {
    const auto text = catalog::guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(kLyricsTrackSql);
        stmt.bind(1, account.to_string()).bind(2, artist).bind(3, title);
        stmt.bind(4, with_stored_lyrics);
        return stmt.scalar_text();
    });
    if (!text) {
        return std::nullopt;
    }
    return catalog::guarded([&] { return storage::decode_uuid(*text); });
}

std::vector<std::string> artist_ids_named(const storage::Database& db, const util::Uuid& account,
                                          std::string_view canonical) {
    return catalog::guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(kArtistsNamedSql);
        stmt.bind(1, account.to_string()).bind(2, canonical);
        std::vector<std::string> out;
        for (auto row : stmt.rows()) {
            out.emplace_back(row.text(0));
        }
        return out;
    });
}

} // namespace tarnwick::catalog
