#include "catalog/songs.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "catalog/read_support.hpp"
#include "catalog/relations.hpp"
#include "core/names.hpp"
#include "storage/decode.hpp"
#include "util/text.hpp"

namespace tarnwick::songs {

// The play columns come from the account's play summary of the track (its submitted plays:
// count and latest time), kept in step with the play log by every writer of plays.
constexpr std::string_view kSongProjection =
    "SELECT t.id, t.library_id, t.album_id, COALESCE(ovr.title, t.title) AS title, t.album_title, "
    "t.artist_display, (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id=t.id AND "
    "tp.role='artist' ORDER BY tp.position LIMIT 1) AS artist_id, t.genre_display, "
    "COALESCE(ovr.year, t.year) AS year, COALESCE(ovr.track_number, t.track_number) AS "
    "track_number, COALESCE(ovr.disc_number, t.disc_number) AS disc_number, t.duration_ms, "
    "t.bitrate, t.codec, t.relative_path, t.file_size, t.artwork_hash, t.full_hash, t.created_at, "
    "us.starred_at, ur.rating AS user_rating, t.sample_rate, t.channels, t.bit_depth, "
    "COALESCE(ps.play_count, 0) AS play_count, ps.last_played_at AS last_played_at, "
    "COALESCE(ovr.musicbrainz_recording_id, t.musicbrainz_recording_id) AS "
    "musicbrainz_recording_id, t.replay_gain_track_gain, t.replay_gain_track_peak, "
    "t.replay_gain_album_gain, t.replay_gain_album_peak, t.bpm, COALESCE(ovr.sort_title, "
    "t.sort_title) AS sort_title, COALESCE(ovr.comment, t.comment) AS comment, t.isrc, t.moods, "
    "t.explicit_status, alb.album_artist_name, alb.album_artist_id, tc.format AS clip_format, "
    "tc.byte_size AS clip_byte_size FROM track t JOIN library_member m ON "
    "m.library_id=t.library_id LEFT JOIN album alb ON alb.id=t.album_id LEFT JOIN track_clip tc "
    "ON tc.track_id=t.id LEFT JOIN track_override ovr ON ovr.track_id=t.id LEFT JOIN user_star us "
    "ON us.user_id=m.user_id AND us.entity_type='track' AND us.entity_id=t.id LEFT JOIN "
    "user_rating ur ON ur.user_id=m.user_id AND ur.entity_type='track' AND ur.entity_id=t.id LEFT "
    "JOIN play_summary ps ON ps.user_id=m.user_id AND ps.track_id=t.id";

namespace {

// The unary plus keeps the planner on the requested ids: without it, it walks every available
// track of the account's libraries testing each against the list.
const std::string& load_sql() {
    static const std::string sql =
        std::string(kSongProjection) +
        " WHERE m.user_id=? AND +t.is_available=1 AND t.id IN (SELECT value FROM json_each(?))";
    return sql;
}

// The sample is drawn over the ids first and the song row computed for the drawn songs only;
// the conditions are the song row's own (the file's year, the genre's canonical name). The unary
// plus keeps the planner on the drawn ids for the song row.
const std::string& random_sql(bool with_genre) {
    static const auto sql = [](std::string_view genre_condition) {
        return "WITH drawn AS MATERIALIZED (SELECT t.id FROM track t JOIN library_member m ON "
               "m.library_id=t.library_id WHERE m.user_id=?1 AND t.is_available=1 AND (?2 IS "
               "NULL OR t.library_id IN (SELECT value FROM json_each(?3)))" +
               std::string(genre_condition) +
               " AND (? = 0 OR (t.year IS NOT NULL AND t.year BETWEEN ? AND ?)) ORDER BY RANDOM() "
               "LIMIT ?) " +
               std::string(kSongProjection) +
               " WHERE m.user_id=?1 AND +t.is_available=1 AND t.id IN (SELECT id FROM drawn) "
               "ORDER BY RANDOM()";
    };
    static const std::string without = sql("");
    static const std::string with =
        sql(" AND t.id IN (SELECT tg.track_id FROM track_genre tg JOIN genre g ON "
            "g.id=tg.genre_id WHERE g.canonical_name=?)");
    return with_genre ? with : without;
}

const std::string& by_genre_sql() {
    static const std::string sql =
        std::string(kSongProjection) +
        " WHERE m.user_id=? AND t.is_available=1 AND (? IS NULL OR t.library_id IN (SELECT value "
        "FROM json_each(?))) AND t.id IN (SELECT tg.track_id FROM track_genre tg JOIN genre g ON "
        "g.id=tg.genre_id WHERE g.canonical_name=?) ORDER BY t.title COLLATE NOCASE, t.id LIMIT ? "
        "OFFSET ?";
    return sql;
}

constexpr std::string_view kGenresSql =
    "SELECT MIN(g.name) AS name, COUNT(DISTINCT t.id) AS song_count, COUNT(DISTINCT t.album_id) "
    "AS album_count FROM genre g JOIN library_member m ON m.library_id=g.library_id JOIN "
    "track_genre tg ON tg.genre_id=g.id JOIN track t ON t.id=tg.track_id AND t.is_available=1 "
    "WHERE m.user_id=? AND (? IS NULL OR g.library_id IN (SELECT value FROM json_each(?))) GROUP "
    "BY g.canonical_name ORDER BY name COLLATE NOCASE";

constexpr std::string_view kLyricsSql =
    "SELECT t.id, t.title, t.artist_display, tl.lang, tl.synced, tl.content FROM track t JOIN "
    "library_member m ON m.library_id=t.library_id LEFT JOIN track_lyrics tl ON tl.track_id=t.id "
    "AND tl.library_id=t.library_id WHERE m.user_id=? AND t.id=? AND t.is_available=1 ORDER BY "
    "tl.position";

// The year filter's three bound values: whether any bound was given, then the smaller and the
// larger of the bounds, an absent one standing open on its side.
struct YearBounds {
    bool any = false;
    std::int64_t low = 0;
    std::int64_t high = 0;
};

YearBounds year_bounds(std::optional<std::int64_t> from_year, std::optional<std::int64_t> to_year) {
    const std::int64_t low = from_year.value_or(std::numeric_limits<std::int64_t>::min());
    const std::int64_t high = to_year.value_or(std::numeric_limits<std::int64_t>::max());
    return {from_year.has_value() || to_year.has_value(), std::min(low, high), std::max(low, high)};
}

} // namespace

std::vector<SongItem> query_songs(const database::Database& db, const util::Uuid& account,
                                  const std::string& sql,
                                  const std::function<void(database::Statement&)>& bind) {
    return catalog::rows_then_relations<SongItem>(db, account, sql, bind, rows::collect_song_items,
                                                  relations::attach_song_relations);
}

std::vector<SongItem> load_songs(database::Connection& conn, std::span<const util::Uuid> track_ids,
                                 const util::Uuid& account) {
    if (track_ids.empty()) {
        return {};
    }
    std::vector<SongItem> loaded = catalog::guarded([&] {
        auto stmt = conn.cached(load_sql());
        stmt.bind(1, account.to_string()).bind(2, catalog::id_array(track_ids));
        return rows::collect_song_items(stmt);
    });
    // Relations go onto the decoded rows, each track once, before any song is repeated.
    relations::attach_song_relations(conn, loaded, account);
    std::unordered_map<util::Uuid, const SongItem*, util::UuidHash> by_id;
    by_id.reserve(loaded.size());
    for (const auto& song : loaded) {
        by_id.emplace(song.id, &song);
    }
    std::vector<SongItem> out;
    out.reserve(track_ids.size());
    for (const auto& id : track_ids) {
        if (auto found = by_id.find(id); found != by_id.end()) {
            out.push_back(*found->second);
        }
    }
    return out;
}

std::vector<SongItem> load_songs_exact(database::Connection& conn,
                                       std::span<const util::Uuid> track_ids,
                                       const util::Uuid& account) {
    auto songs = load_songs(conn, track_ids, account);
    if (songs.size() != track_ids.size()) {
        throw ServiceError::not_found();
    }
    return songs;
}

std::vector<SongItem> songs_by_ids(const database::Database& db,
                                   std::span<const util::Uuid> track_ids,
                                   const util::Uuid& account) {
    auto conn = catalog::guarded([&] { return db.acquire(); });
    return load_songs_exact(*conn, track_ids, account);
}

std::vector<SongItem>
random_songs(const database::Database& db, std::span<const util::Uuid> library_ids,
             const util::Uuid& account, const std::optional<std::string>& genre, std::int64_t count,
             std::optional<std::int64_t> from_year, std::optional<std::int64_t> to_year) {
    if (count < 1 || count > kMaxRandomSongs) {
        throw ServiceError::invalid();
    }
    const auto filter = catalog::library_filter(library_ids);
    const YearBounds years = year_bounds(from_year, to_year);
    return query_songs(db, account, random_sql(genre.has_value()), [&](database::Statement& stmt) {
        stmt.bind(1, account.to_string()).bind(2, filter).bind(3, filter);
        int next = 4;
        if (genre) {
            stmt.bind(next++, scanner::canonical_name(*genre));
        }
        stmt.bind(next, years.any).bind(next + 1, years.low).bind(next + 2, years.high);
        stmt.bind(next + 3, count);
    });
}

std::vector<SongItem> songs_by_genre(const database::Database& db,
                                     std::span<const util::Uuid> library_ids,
                                     const util::Uuid& account, std::string_view genre,
                                     std::int64_t offset, std::int64_t limit) {
    const auto filter = catalog::library_filter(library_ids);
    return query_songs(db, account, by_genre_sql(), [&](database::Statement& stmt) {
        stmt.bind(1, account.to_string()).bind(2, filter).bind(3, filter);
        stmt.bind(4, scanner::canonical_name(genre)).bind(5, limit).bind(6, offset);
    });
}

std::vector<GenreItem> list_genres(const database::Database& db,
                                   std::span<const util::Uuid> library_ids,
                                   const util::Uuid& account) {
    const auto filter = catalog::library_filter(library_ids);
    return catalog::guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(kGenresSql);
        stmt.bind(1, account.to_string()).bind(2, filter).bind(3, filter);
        return database::collect_rows<GenreItem>(
            stmt, [](const database::Row& row) { return GenreItem::from_row(row); });
    });
}

std::optional<StructuredLyrics> no_remote_lyrics(const database::Database&, const util::Uuid&,
                                                 const util::Uuid&) {
    return std::nullopt;
}

LyricsList song_lyrics(const database::Database& db, const util::Uuid& account,
                       const util::Uuid& track, const RemoteLyrics& remote) {
    LyricsList out;
    out.trackId = track;
    out.structuredLyrics = catalog::guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(kLyricsSql);
        stmt.bind(1, account.to_string()).bind(2, track.to_string());
        return StructuredLyrics::from_rows(stmt);
    });
    const bool has_text =
        std::any_of(out.structuredLyrics.begin(), out.structuredLyrics.end(), [](const auto& s) {
            return std::any_of(s.line.begin(), s.line.end(),
                               [](const auto& line) { return !text::trim(line.value).empty(); });
        });
    if (!has_text) {
        if (auto found = remote(db, account, track)) {
            out.structuredLyrics.clear();
            out.structuredLyrics.push_back(std::move(*found));
        }
    }
    return out;
}

} // namespace tarnwick::songs
