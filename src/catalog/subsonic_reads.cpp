#include "catalog/subsonic_reads.hpp"
#include "catalog/subsonic_reads_parts.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "catalog/albums.hpp"
#include "catalog/artists.hpp"
#include "catalog/read_support.hpp"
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

} // namespace

// The starred lists' statements, run by subsonic_starred.cpp.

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
