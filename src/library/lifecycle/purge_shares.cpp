#include "library/lifecycle/library_purge.hpp"
#include "library/lifecycle/purge_parts.hpp"

#include <algorithm>

#include "storage/batch_pause.hpp"
#include "util/assert.hpp"
#include "json/writer.hpp"

namespace tarnwick::library::lifecycle {

namespace {

// The tracks a batch deletes that the listening summaries count: the available ones.
#define TW_GONE_TRACKS                                                                             \
    "(SELECT id, album_id, duration_ms FROM track WHERE id IN (SELECT value FROM json_each(?1)) "  \
    "AND library_id = ?2 AND is_available = 1) t"
// The same tracks with their year, sought one by one from the list (left to the planner, the
// grouped deletes below read every available track of the library to find them).
#define TW_GONE_BY_ID                                                                              \
    "(SELECT t0.id, t0.year FROM json_each(?1) j CROSS JOIN track t0 ON t0.id = j.value WHERE "    \
    "t0.library_id = ?2 AND t0.is_available = 1) t"
#define TW_QUARTER(e) "((" e ") - (((" e ") % 900000) + 900000) % 900000) / 900000"
#define TW_DAY(e) "((" e ") - (((" e ") % 86400000) + 86400000) % 86400000) / 86400000"

// The listening summaries' and the mixes' day rows' share of the batch's tracks, taken out once
// per summary row by a grouped statement before the rows go (the track triggers, told to leave
// this library's rows to the batch, would run their nineteen statements for every track). ?1
// the tracks, ?2 their library, ?3 every album and ?4 every artist they name. A latest play is
// found again, among the tracks that stay, only where one that goes may have held it (from the
// album's, the artist's or the genre's tracks: CROSS JOIN keeps the planner from walking every
// play summary of the account instead); a row left with no plays goes.
constexpr std::string_view listening_shares[] = {
    "UPDATE listening_library SET tracks = listening_library.tracks - x.n, plays = "
    "listening_library.plays - x.p, listening_ms = listening_library.listening_ms - x.ms FROM "
    "(SELECT ps.user_id, COUNT(*) AS n, SUM(ps.play_count) AS p, SUM(ps.play_count * "
    "COALESCE(t.duration_ms, 0)) AS ms FROM " TW_GONE_TRACKS
    " JOIN play_summary ps ON ps.track_id = t.id GROUP BY ps.user_id) x WHERE "
    "listening_library.user_id = x.user_id AND listening_library.library_id = ?2",
    "DELETE FROM listening_library WHERE library_id = ?2 AND tracks <= 0",
    "UPDATE listening_album SET plays = listening_album.plays - x.p, latest = CASE WHEN "
    "listening_album.plays > x.p AND listening_album.latest <= x.l THEN (SELECT "
    "MAX(p2.last_played_at) FROM track t2 CROSS JOIN play_summary p2 ON p2.user_id = "
    "listening_album.user_id AND p2.track_id = t2.id WHERE t2.album_id = listening_album.album_id "
    "AND t2.is_available = 1 AND t2.id NOT IN (SELECT value FROM json_each(?1))) ELSE "
    "listening_album.latest END FROM (SELECT ps.user_id, t.album_id, SUM(ps.play_count) AS p, "
    "MAX(ps.last_played_at) AS l FROM " TW_GONE_TRACKS
    " JOIN play_summary ps ON ps.track_id = t.id WHERE t.album_id IS NOT NULL GROUP BY "
    "ps.user_id, t.album_id) x WHERE listening_album.user_id = x.user_id AND "
    "listening_album.album_id = "
    "x.album_id",
    "DELETE FROM listening_album WHERE plays <= 0 AND album_id IN (SELECT value FROM "
    "json_each(?3))",
    "UPDATE listening_artist SET plays = listening_artist.plays - x.p, latest = CASE WHEN "
    "listening_artist.plays > x.p AND listening_artist.latest <= x.l THEN (SELECT "
    "MAX(p2.last_played_at) FROM track_participant tp CROSS JOIN track t2 ON t2.id = tp.track_id "
    "CROSS JOIN play_summary p2 ON p2.user_id = listening_artist.user_id AND p2.track_id = "
    "tp.track_id WHERE "
    "tp.artist_id = listening_artist.artist_id AND tp.role = 'artist' AND t2.is_available = 1 AND "
    "tp.track_id NOT IN (SELECT value FROM json_each(?1)) AND tp.position = (SELECT "
    "MIN(p3.position) FROM track_participant p3 WHERE p3.track_id = tp.track_id AND p3.role = "
    "'artist')) ELSE listening_artist.latest END FROM (SELECT ps.user_id, f.artist_id, "
    "SUM(ps.play_count) AS p, MAX(ps.last_played_at) AS l FROM (SELECT t.id, (SELECT "
    "tp.artist_id FROM track_participant tp WHERE tp.track_id = t.id AND tp.role = 'artist' "
    "ORDER BY tp.position LIMIT 1) AS artist_id FROM " TW_GONE_TRACKS
    ") f JOIN play_summary ps ON ps.track_id = f.id WHERE f.artist_id IS NOT NULL GROUP BY "
    "ps.user_id, f.artist_id) x WHERE listening_artist.user_id = x.user_id AND "
    "listening_artist.artist_id = x.artist_id",
    "DELETE FROM listening_artist WHERE plays <= 0 AND artist_id IN (SELECT value FROM "
    "json_each(?4))",
    "UPDATE listening_genre SET plays = listening_genre.plays - x.p, latest = CASE WHEN "
    "listening_genre.plays > x.p AND listening_genre.latest <= x.l THEN (SELECT "
    "MAX(p2.last_played_at) FROM track_genre g2 CROSS JOIN track t2 ON t2.id = g2.track_id "
    "CROSS JOIN play_summary p2 ON p2.user_id = listening_genre.user_id AND p2.track_id = "
    "g2.track_id WHERE "
    "g2.genre_id = listening_genre.genre_id AND t2.is_available = 1 AND g2.track_id NOT IN "
    "(SELECT value FROM json_each(?1))) ELSE listening_genre.latest END FROM (SELECT ps.user_id, "
    "tg.genre_id, SUM(ps.play_count) AS p, MAX(ps.last_played_at) AS l FROM " TW_GONE_TRACKS
    " JOIN track_genre tg ON tg.track_id = t.id JOIN play_summary ps ON ps.track_id = t.id GROUP "
    "BY ps.user_id, tg.genre_id) x WHERE listening_genre.user_id = x.user_id AND "
    "listening_genre.genre_id = x.genre_id",
    "DELETE FROM listening_genre WHERE plays <= 0 AND genre_id IN (SELECT genre_id FROM "
    "track_genre WHERE track_id IN (SELECT value FROM json_each(?1)))",
    "UPDATE listening_slot SET plays = listening_slot.plays - x.n, listening_ms = "
    "listening_slot.listening_ms - x.ms FROM (SELECT e.user_id, " TW_QUARTER(
        "e.played_at") " AS k, COUNT(*) AS n, SUM(COALESCE(t.duration_ms, 0)) AS ms "
                       "FROM " TW_GONE_TRACKS " JOIN play_event e ON e.track_id = t.id AND "
                       "e.submission = 1 GROUP BY e.user_id, k) x WHERE "
                       "listening_slot.user_id = x.user_id AND listening_slot.slot = x.k AND "
                       "listening_slot.library_id = ?2 RETURNING listening_slot.user_id, "
                       "listening_slot.slot, "
                       "listening_slot.library_id, listening_slot.plays",
    "UPDATE listening_day SET plays = listening_day.plays - x.n, listening_ms = "
    "listening_day.listening_ms - x.ms FROM (SELECT e.user_id, " TW_DAY(
        "e.played_at") " AS k, COUNT(*) AS n, SUM(COALESCE(t.duration_ms, 0)) AS ms "
                       "FROM " TW_GONE_TRACKS " JOIN play_event e ON e.track_id = t.id AND "
                       "e.submission = 1 GROUP BY e.user_id, k) x WHERE "
                       "listening_day.user_id = x.user_id AND listening_day.day = x.k AND "
                       "listening_day.library_id = ?2 RETURNING listening_day.user_id, "
                       "listening_day.day, "
                       "listening_day.library_id, listening_day.plays",
    // The mixes' per-day plays, per library and year of the track and per genre linked to it.
    "UPDATE mix_year_day SET plays = mix_year_day.plays - x.n FROM (SELECT e.user_id, " TW_DAY(
        "e.played_at") " AS k, t.year, COUNT(*) AS n FROM " TW_GONE_BY_ID
                       " JOIN play_event e ON e.track_id = t.id AND e.submission = 1 WHERE t.year "
                       "IS NOT NULL GROUP "
                       "BY e.user_id, k, t.year) x WHERE mix_year_day.user_id = x.user_id AND "
                       "mix_year_day.day = x.k "
                       "AND mix_year_day.library_id = ?2 AND mix_year_day.year = x.year RETURNING "
                       "mix_year_day.user_id, "
                       "mix_year_day.day, mix_year_day.library_id, mix_year_day.year, "
                       "mix_year_day.plays",
    "UPDATE mix_genre_day SET plays = mix_genre_day.plays - x.n FROM (SELECT e.user_id, " TW_DAY(
        "e.played_at") " AS k, tg.genre_id, COUNT(*) AS n FROM " TW_GONE_BY_ID
                       " JOIN play_event e ON e.track_id = t.id AND e.submission = 1 JOIN "
                       "track_genre tg ON "
                       "tg.track_id = t.id GROUP BY e.user_id, k, tg.genre_id) x WHERE "
                       "mix_genre_day.user_id = "
                       "x.user_id AND mix_genre_day.day = x.k AND mix_genre_day.genre_id = "
                       "x.genre_id RETURNING "
                       "mix_genre_day.user_id, mix_genre_day.day, mix_genre_day.genre_id, "
                       "mix_genre_day.plays",
};

// The per-play summaries' rows a batch's subtraction left at zero go by their keys, as its
// UPDATE returns them (key columns, then the plays left), all of a step's in one statement: a
// second grouped statement to find them read the batch's plays again and cost more than the
// subtraction itself, and one statement per key ran about 300,000 times in a 100,000-track
// library. The keys come as one JSON array of arrays; each is cast to its column's type, without
// which the planner matched the key list on its first column alone and walked the listener's
// rows.
struct ZeroRows {
    std::string_view update; // the start of the subtraction's text
    std::string_view drop;   // the rows of the listed keys (?1) still at zero
};
constexpr ZeroRows zero_rows[] = {
    {"UPDATE listening_slot ",
     "DELETE FROM listening_slot WHERE (user_id, slot, library_id) IN (SELECT CAST(j.value->>0 "
     "AS TEXT), CAST(j.value->>1 AS INTEGER), CAST(j.value->>2 AS TEXT) FROM json_each(?1) j) AND "
     "plays <= 0"},
    {"UPDATE listening_day ",
     "DELETE FROM listening_day WHERE (user_id, day, library_id) IN (SELECT CAST(j.value->>0 AS "
     "TEXT), CAST(j.value->>1 AS INTEGER), CAST(j.value->>2 AS TEXT) FROM json_each(?1) j) AND "
     "plays <= 0"},
    {"UPDATE mix_year_day ",
     "DELETE FROM mix_year_day WHERE (user_id, day, library_id, year) IN (SELECT CAST(j.value->>0 "
     "AS TEXT), CAST(j.value->>1 AS INTEGER), CAST(j.value->>2 AS TEXT), CAST(j.value->>3 AS "
     "INTEGER) FROM json_each(?1) j) AND plays <= 0"},
    {"UPDATE mix_genre_day ",
     "DELETE FROM mix_genre_day WHERE (user_id, day, genre_id) IN (SELECT CAST(j.value->>0 AS "
     "TEXT), CAST(j.value->>1 AS INTEGER), CAST(j.value->>2 AS TEXT) FROM json_each(?1) j) AND "
     "plays <= 0"},
};

constexpr std::string_view zero_row_drops[] = {zero_rows[0].drop, zero_rows[1].drop,
                                               zero_rows[2].drop, zero_rows[3].drop};
static_assert(std::size(zero_row_drops) == std::size(zero_rows));

#undef TW_GONE_TRACKS
#undef TW_GONE_BY_ID
#undef TW_QUARTER
#undef TW_DAY

// A library's summary rows of every account, up to ?2 of them (?1 the library), each table read in
// the order of its library index and each row deleted by its key: the listening summaries, the
// mixes' per-day plays, the album play summary of its albums.
constexpr std::string_view library_summaries[] = {
    // Keyed by account first, and accounts are few: sought under each.
    "DELETE FROM listening_library WHERE user_id IN (SELECT id FROM account) AND library_id = ?1 "
    "AND ?2 > 0",
    "DELETE FROM listening_slot WHERE (user_id, slot, library_id) IN (SELECT user_id, slot, "
    "library_id FROM listening_slot WHERE library_id = ?1 LIMIT ?2)",
    "DELETE FROM listening_day WHERE (user_id, day, library_id) IN (SELECT user_id, day, "
    "library_id FROM listening_day WHERE library_id = ?1 LIMIT ?2)",
    "DELETE FROM mix_year_day WHERE (user_id, day, library_id, year) IN (SELECT user_id, day, "
    "library_id, year FROM mix_year_day WHERE library_id = ?1 LIMIT ?2)",
    "DELETE FROM mix_genre_day WHERE (user_id, day, genre_id) IN (SELECT user_id, day, genre_id "
    "FROM mix_genre_day WHERE library_id = ?1 LIMIT ?2)",
    "DELETE FROM listening_album WHERE (user_id, album_id) IN (SELECT user_id, album_id FROM "
    "listening_album WHERE library_id = ?1 LIMIT ?2)",
    "DELETE FROM listening_artist WHERE (user_id, artist_id) IN (SELECT user_id, artist_id FROM "
    "listening_artist WHERE library_id = ?1 LIMIT ?2)",
    "DELETE FROM listening_genre WHERE (user_id, genre_id) IN (SELECT user_id, genre_id FROM "
    "listening_genre WHERE library_id = ?1 LIMIT ?2)",
    "DELETE FROM album_play_summary WHERE (user_id, album_id) IN (SELECT a.user_id, a.album_id "
    "FROM album al CROSS JOIN album_play_summary a ON a.album_id = al.id WHERE al.library_id = ?1 "
    "LIMIT ?2)",
};

} // namespace

std::span<const std::string_view> listening_share_statements() noexcept {
    return listening_shares;
}

std::span<const std::string_view> zero_row_statements() noexcept {
    return zero_row_drops;
}

std::span<const std::string_view> library_summary_statements() noexcept {
    return library_summaries;
}

std::int64_t drop_library_summaries(storage::Connection& tx, const util::Uuid& library_id,
                                    std::int64_t limit) {
    TW_ASSERT(tx.in_transaction(), "a library's summaries are dropped on the batch's transaction");
    TW_ASSERT(limit > 0, "a step drops at least one row");
    const std::string library = library_id.to_string();
    tx.cached("INSERT INTO summary_batch_deletion (library_id) VALUES (?) ON CONFLICT DO NOTHING")
        .bind(1, library)
        .run();
    return storage::delete_up_to(tx, library_summaries, library, limit);
}

void take_listening_shares(storage::Connection& tx, const std::string& tracks,
                           const std::string& library, const std::string& albums,
                           const std::string& artists) {
    const std::string* values[] = {&tracks, &library, &albums, &artists};
    for (const auto sql : listening_shares) {
        const auto* drop =
            std::find_if(std::begin(zero_rows), std::end(zero_rows),
                         [&](const ZeroRows& z) { return sql.starts_with(z.update); });
        auto stmt = tx.cached(sql);
        for (int i = 1; i <= stmt.parameter_count(); ++i) {
            stmt.bind(i, *values[i - 1]);
        }
        if (drop == std::end(zero_rows)) {
            stmt.run();
            continue;
        }
        std::string keys = json::new_buffer();
        bool any = false;
        {
            auto list = json::begin_array(keys, 1);
            for (storage::Row row : stmt.rows()) {
                const int plays = row.column_count() - 1;
                if (row.integer(plays) > 0) {
                    continue;
                }
                any = true;
                list.next();
                auto key = json::begin_array(keys, static_cast<std::size_t>(plays));
                for (int i = 0; i < plays; ++i) {
                    if (row.storage_class(i) == storage::StorageClass::Integer) {
                        json::element_i64(key, row.integer(i));
                    } else {
                        json::element_str(key, row.text(i));
                    }
                }
                json::end_array(key);
            }
            json::end_array(list);
        }
        if (any) {
            tx.cached(drop->drop).bind(1, keys).run();
        }
    }
}

} // namespace tarnwick::library::lifecycle
