#include "library/lifecycle/library_purge.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "catalog/derivations.hpp"
#include "catalog/read_support.hpp"
#include "library/lifecycle/library_lifecycle.hpp"
#include "library/scan/scanner.hpp"
#include "services/artwork/canvas_placement.hpp"
#include "storage/batch_pause.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "storage/play_rollups.hpp"
#include "storage/sync_signals.hpp"
#include "util/assert.hpp"
#include "util/clock.hpp"
#include "util/step_pacer.hpp"
#include "json/writer.hpp"

namespace tarnwick::library::lifecycle {

namespace {

using Kind = PurgeSelection::Kind;

// The selection's condition, appended to "library_id = ? AND is_available = 0".
std::string_view condition(const PurgeSelection& selection) {
    switch (selection.kind) {
    case Kind::All:
    case Kind::Library:
        return "";
    case Kind::Listed:
        return " AND id IN (SELECT value FROM json_each(?))";
    case Kind::UnavailableBefore:
        return " AND COALESCE(unavailable_since, updated_at) < ?";
    case Kind::PurgedBefore:
        return " AND purged_at IS NOT NULL AND purged_at <= ?";
    }
    return "";
}

void bind_selection(storage::Statement& stmt, int index, const PurgeSelection& selection) {
    if (selection.kind == Kind::Listed) {
        stmt.bind(index, selection.ids_json);
    } else if (selection.kind != Kind::All && selection.kind != Kind::Library) {
        stmt.bind(index, selection.cutoff);
    }
}

std::string json_array(const std::vector<std::string>& values) {
    std::string out = json::json_out::new_buffer();
    auto array = json::json_out::begin_array(out, values.size());
    for (const auto& value : values) {
        json::json_out::element_str(array, value);
    }
    json::json_out::end_array(array);
    return out;
}

const boost::json::value& removal_intent() {
    static const boost::json::value payload = boost::json::object{{"removed_from_catalogue", true}};
    return payload;
}

std::string tracks_details(std::int64_t tracks, std::optional<std::int64_t> restorable_until) {
    std::string out = json::json_out::new_buffer();
    auto object = json::json_out::begin_object(out, restorable_until ? 2 : 1);
    if (restorable_until) {
        json::json_out::field_i64(object, "restorable_until", *restorable_until);
    }
    json::json_out::field_i64(object, "tracks", tracks);
    json::json_out::end_object(object);
    return out;
}

} // namespace

std::vector<std::string> column_texts(storage::Connection& tx, std::string_view sql,
                                      const std::string& bound) {
    auto stmt = tx.cached(sql);
    stmt.bind(1, bound);
    std::vector<std::string> out;
    for (storage::Row row : stmt.rows()) {
        out.push_back(storage::col_text(row, "v"));
    }
    return out;
}

void collect_lost(storage::Connection& tx, std::string_view sql, const std::string& bound,
                  std::vector<LostUserEntry>& out) {
    auto stmt = tx.cached(sql);
    stmt.bind(1, bound);
    for (storage::Row row : stmt.rows()) {
        out.push_back({storage::col_text(row, "user_id"), storage::col_text(row, "entity_type"),
                       storage::col_text(row, "entity_id")});
    }
}

namespace {

// Takes the stars or ratings (`table`) of the listed entities of one type. Both tables are keyed
// by account first and have no index on the entity, so the rows are sought under each account
// (there are few) by their key instead of by reading every star or rating, once per step of a
// deletion; they are listed in the order of that key, as a read of the table gives them.
void take_entries(storage::Connection& tx, std::string_view table, std::string_view type,
                  const std::string& ids_json, std::vector<LostUserEntry>& out) {
    const auto first = out.size();
    collect_lost(tx,
                 "DELETE FROM " + std::string(table) +
                     " WHERE user_id IN (SELECT id FROM account) AND entity_type = '" +
                     std::string(type) +
                     "' AND entity_id IN (SELECT value FROM json_each(?)) RETURNING user_id, "
                     "entity_type, entity_id",
                 ids_json, out);
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
              [](const LostUserEntry& a, const LostUserEntry& b) {
                  return std::tie(a.user_id, a.entity_type, a.entity_id) <
                         std::tie(b.user_id, b.entity_type, b.entity_id);
              });
}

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

} // namespace

std::span<const std::string_view> listening_share_statements() noexcept {
    return listening_shares;
}

namespace {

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

// The plays of a step's tracks (?1), and their play summaries, go before the track rows in one
// grouped statement each: left to the track rows' cascade, each track sought its plays and summary
// rows on its own and every row deleted ran the play triggers' tests, a fifth of the time of the
// track rows' deletion. Their listeners are marked first, inside the step, so that the play
// triggers, which would find the tracks still there, leave these rows to the shares the step
// took out already; the marks go with the plays, all but those of listeners whose own deletion
// has marked them (and keeps its mark until it ends).
constexpr std::string_view batch_plays[] = {
    "INSERT INTO summary_batch_play_deletion (user_id) SELECT DISTINCT ps.user_id FROM "
    "json_each(?1) j CROSS JOIN play_summary ps ON ps.track_id = j.value WHERE true ON CONFLICT "
    "DO NOTHING RETURNING user_id",
    "DELETE FROM play_event WHERE track_id IN (SELECT value FROM json_each(?1))",
    "DELETE FROM play_summary WHERE track_id IN (SELECT value FROM json_each(?1))",
    "DELETE FROM summary_batch_play_deletion WHERE user_id IN (SELECT value FROM json_each(?1))",
};

// The genre links, participants and credits of a step's tracks (?1) go before the track rows, one
// grouped statement each, in the order of the tables' keys (the list becomes a sorted set), while
// the step's mark (summary_batch_deletion) tells the links' triggers that the step took their
// share already. Left to the track rows' cascade, the links went a track at a time, sought by
// each track's own foreign-key actions, and their triggers ran for each only to find the track
// gone: with the plays' triggers, which now test the step's mark first, a quarter of the time of
// the plays' and the track rows' deletion. The tables whose triggers count a row against its
// track as it stands (corrections, quality) are left to the cascade, which deletes them once the
// track is gone, as before.
constexpr std::string_view batch_links[] = {
    "DELETE FROM track_genre WHERE track_id IN (SELECT value FROM json_each(?1))",
    "DELETE FROM track_participant WHERE track_id IN (SELECT value FROM json_each(?1))",
    "DELETE FROM track_credit WHERE track_id IN (SELECT value FROM json_each(?1))",
};

void delete_plays(storage::Connection& tx, const std::string& tracks) {
    std::vector<std::string> marked;
    {
        auto stmt = tx.cached(batch_plays[0]);
        stmt.bind(1, tracks);
        for (storage::Row row : stmt.rows()) {
            marked.emplace_back(row.text(0));
        }
    }
    // A submitted play always has its summary row: a track with none has no play a trigger
    // counts, and its plays (if any, not submitted) pass the triggers' first test.
    tx.cached(batch_plays[1]).bind(1, tracks).run();
    tx.cached(batch_plays[2]).bind(1, tracks).run();
    if (!marked.empty()) {
        tx.cached(batch_plays[3]).bind(1, json_array(marked)).run();
    }
}

// Deletes the listed tracks of the library, their share of the listening summaries (unless the
// library's deletion dropped them whole: `counted` false) and of the attention counts taken out
// for all of them at once.
std::int64_t delete_track_rows(storage::Connection& tx, const std::string& library,
                               const std::string& tracks, const std::string& albums,
                               const std::string& artists, bool counted) {
    const std::string* values[] = {&tracks, &library, &albums, &artists};
    const auto shares = counted ? std::span<const std::string_view>(listening_shares)
                                : std::span<const std::string_view>();
    for (const auto sql : shares) {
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
        std::string keys = json::json_out::new_buffer();
        bool any = false;
        {
            auto list = json::json_out::begin_array(keys, 1);
            for (storage::Row row : stmt.rows()) {
                const int plays = row.column_count() - 1;
                if (row.integer(plays) > 0) {
                    continue;
                }
                any = true;
                list.next();
                auto key = json::json_out::begin_array(keys, static_cast<std::size_t>(plays));
                for (int i = 0; i < plays; ++i) {
                    if (row.storage_class(i) == storage::StorageClass::Integer) {
                        json::json_out::element_i64(key, row.integer(i));
                    } else {
                        json::json_out::element_str(key, row.text(i));
                    }
                }
                json::json_out::end_array(key);
            }
            json::json_out::end_array(list);
        }
        if (any) {
            tx.cached(drop->drop).bind(1, keys).run();
        }
    }
    // The attention counts: the tracks' own share now, while their rows stand, and each album's
    // counted again once they are gone (the track trigger counted an album again per track).
    tx.cached("INSERT INTO attention_touch (tracks, sign) VALUES (?, -1)").bind(1, tracks).run();
    // The library's deletion keeps its own mark from its first summary drop to its end.
    if (counted) {
        tx.cached("INSERT INTO summary_batch_deletion (library_id) VALUES (?)")
            .bind(1, library)
            .run();
    }
    delete_plays(tx, tracks);
    for (const auto sql : batch_links) {
        tx.cached(sql).bind(1, tracks).run();
    }
    auto stmt = tx.cached(
        "DELETE FROM track WHERE library_id = ? AND id IN (SELECT value FROM json_each(?))");
    stmt.bind(1, library).bind(2, tracks);
    const std::int64_t deleted = stmt.run();
    if (counted) {
        tx.cached("DELETE FROM summary_batch_deletion WHERE library_id = ?").bind(1, library).run();
    }
    tx.cached("INSERT INTO attention_touch (album_id, sign) SELECT value, 1 FROM json_each(?)")
        .bind(1, albums)
        .run();
    return deleted;
}

} // namespace

namespace {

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

std::span<const std::string_view> zero_row_statements() noexcept {
    return zero_row_drops;
}

std::span<const std::string_view> batch_play_statements() noexcept {
    return batch_plays;
}

std::span<const std::string_view> batch_link_statements() noexcept {
    return batch_links;
}

PurgeSelection PurgeSelection::listed(const std::vector<util::Uuid>& ids) {
    std::vector<std::string> texts;
    texts.reserve(ids.size());
    for (const auto& id : ids) {
        texts.push_back(id.to_string());
    }
    return {Kind::Listed, json_array(texts), 0};
}

std::int64_t window_millis(services::Millis window) noexcept {
    const auto count = window.count();
    return count < 0 ? 0 : static_cast<std::int64_t>(count);
}

std::int64_t mark_purged(storage::Connection& transaction, const util::Uuid& library_id,
                         const PurgeSelection& selection, std::int64_t now) {
    if (selection.kind == Kind::PurgedBefore) {
        return 0;
    }
    auto stmt = transaction.cached(std::string("UPDATE track SET purged_at = ? WHERE library_id = "
                                               "? AND is_available = 0 AND purged_at IS NULL") +
                                   std::string(condition(selection)));
    stmt.bind(1, now).bind(2, library_id.to_string());
    bind_selection(stmt, 3, selection);
    return stmt.run();
}

std::int64_t mark_for_deletion(storage::Connection& transaction, const util::Uuid& library_id,
                               const PurgeSelection& selection, std::int64_t now) {
    auto stmt = transaction.cached(std::string("UPDATE track SET purged_at = ? WHERE library_id = "
                                               "? AND is_available = 0") +
                                   std::string(condition(selection)));
    stmt.bind(1, now).bind(2, library_id.to_string());
    bind_selection(stmt, 3, selection);
    return stmt.run();
}

TrackDeletion delete_tracks(storage::Connection& tx, const util::Uuid& library_id,
                            const PurgeSelection& selection, std::int64_t limit) {
    const std::string library = library_id.to_string();
    std::vector<std::string> track_ids;
    std::vector<std::string> album_ids;
    std::string rowids = json::json_out::new_buffer();
    {
        // A purge's missing tracks in no particular order, so that a batch reads only the index
        // entries of the rows it takes (an order would sort every remaining row of the
        // selection, every batch). A whole library goes album by album, in the order of its
        // album index: a step then takes an album's tracks together and the album with them, in
        // place of one track of each of a dozen albums that all stay (each recounted, each
        // tested again by every later step).
        auto stmt = tx.cached(
            std::string("SELECT rowid, id, album_id FROM track WHERE library_id = ?") +
            (selection.kind == Kind::Library ? " ORDER BY album_id" : " AND is_available = 0") +
            std::string(condition(selection)) + " LIMIT ?");
        stmt.bind(1, library);
        bind_selection(stmt, 2, selection);
        stmt.bind(selection.kind == Kind::Library || selection.kind == Kind::All ? 2 : 3, limit);
        auto array = json::json_out::begin_array(rowids, 1);
        for (storage::Row row : stmt.rows()) {
            array.next();
            json::json_out::write_i64(rowids, storage::col_int(row, "rowid"));
            track_ids.push_back(storage::col_text(row, "id"));
            if (auto album = storage::col_opt_text(row, "album_id")) {
                album_ids.push_back(std::move(*album));
            }
        }
        json::json_out::end_array(array);
    }
    TrackDeletion deletion;
    if (track_ids.empty()) {
        return deletion;
    }
    std::sort(album_ids.begin(), album_ids.end());
    album_ids.erase(std::unique(album_ids.begin(), album_ids.end()), album_ids.end());
    const std::string tracks = json_array(track_ids);
    const std::string albums = json_array(album_ids);
    std::string artists;
    {
        // Every artist the deleted rows may have been the last reference to: credited on a
        // track, album artist or participant of an album.
        auto stmt = tx.cached(
            "SELECT artist_id AS v FROM track_participant WHERE track_id IN (SELECT value FROM "
            "json_each(?1)) UNION SELECT album_artist_id FROM album WHERE id IN (SELECT value "
            "FROM json_each(?2)) AND album_artist_id IS NOT NULL UNION SELECT artist_id FROM "
            "album_participant WHERE album_id IN (SELECT value FROM json_each(?2)) ORDER BY 1");
        stmt.bind(1, tracks).bind(2, albums);
        std::vector<std::string> ids;
        for (storage::Row row : stmt.rows()) {
            ids.push_back(storage::col_text(row, "v"));
        }
        artists = json_array(ids);
    }
    deletion.canvas_hashes =
        column_texts(tx,
                     "SELECT DISTINCT canvas_hash AS v FROM track_canvas WHERE "
                     "track_id IN (SELECT value FROM json_each(?))",
                     tracks);
    deletion.playlist_ids =
        column_texts(tx,
                     "SELECT DISTINCT playlist_id AS v FROM playlist_track WHERE "
                     "track_id IN (SELECT value FROM json_each(?))",
                     tracks);
    take_entries(tx, "user_star", "track", tracks, deletion.lost_stars);
    take_entries(tx, "user_rating", "track", tracks, deletion.lost_ratings);
    tx.cached("DELETE FROM track_fts WHERE rowid IN (SELECT value FROM json_each(?))")
        .bind(1, rowids)
        .run();
    // A whole library whose deletion has dropped its summaries (its mark stands) has no share left
    // to take out of them.
    bool counted = true;
    if (selection.kind == Kind::Library) {
        auto stmt = tx.cached("SELECT 1 FROM summary_batch_deletion WHERE library_id = ?");
        stmt.bind(1, library);
        counted = !stmt.step();
    }
    deletion.deleted = static_cast<std::uint64_t>(
        delete_track_rows(tx, library, tracks, albums, artists, counted));
    catalog::mark_derivations_owed(tx, library_id);
    // What only lived through the deleted tracks goes with them. The library's derived rows
    // (participants, role counts, sort names) are made from its available tracks alone, so a
    // purge of missing tracks leaves them as they are; a library's deletion drops them last.
    std::vector<std::string> gone_albums;
    {
        auto stmt = tx.cached(
            "DELETE FROM album WHERE library_id = ?1 AND id IN (SELECT value FROM json_each(?2)) "
            "AND NOT EXISTS (SELECT 1 FROM track t WHERE t.album_id = album.id) RETURNING id");
        stmt.bind(1, library).bind(2, albums);
        for (storage::Row row : stmt.rows()) {
            gone_albums.emplace_back(row.text(0));
        }
        std::sort(gone_albums.begin(), gone_albums.end());
    }
    // The play summary of a deleted album went with it; the albums that stay are recounted.
    {
        std::vector<std::string> kept;
        std::set_difference(album_ids.begin(), album_ids.end(), gone_albums.begin(),
                            gone_albums.end(), std::back_inserter(kept));
        if (!kept.empty() && counted) {
            storage::play_rollups::recount_albums(tx, json_array(kept));
        }
    }
    std::vector<std::string> gone_artists;
    {
        // An album names its album artist together with its own library (the foreign key holds
        // both), so the album test looks in that library's part of the album index only, not in
        // every album of every library.
        std::string rowids = json::json_out::new_buffer();
        {
            auto stmt = tx.cached(
                "DELETE FROM artist WHERE id IN (SELECT value FROM json_each(?)) AND NOT EXISTS "
                "(SELECT 1 FROM track_participant tp WHERE tp.artist_id = artist.id) AND NOT "
                "EXISTS (SELECT 1 FROM album_participant ap WHERE ap.artist_id = artist.id) AND "
                "NOT EXISTS (SELECT 1 FROM album al WHERE al.library_id = artist.library_id AND "
                "al.album_artist_id = artist.id) RETURNING id, rowid");
            stmt.bind(1, artists);
            auto array = json::json_out::begin_array(rowids, 1);
            for (storage::Row row : stmt.rows()) {
                gone_artists.emplace_back(row.text(0));
                array.next();
                json::json_out::write_i64(rowids, row.integer(1));
            }
            json::json_out::end_array(array);
        }
        if (!gone_artists.empty()) {
            // An artist's search row is numbered as its artist row is: sought by that number,
            // not by its stored columns, which the index can only read row by row (all of the
            // search rows, once for each step that deleted an artist).
            tx.cached("DELETE FROM artist_fts WHERE rowid IN (SELECT value FROM json_each(?1)) "
                      "AND library_id = ?2 AND artist_id IN (SELECT value FROM json_each(?3))")
                .bind(1, rowids)
                .bind(2, library)
                .bind(3, json_array(gone_artists))
                .run();
        }
    }
    // The stars and ratings of the albums and artists this step deleted (mostly none).
    if (!gone_albums.empty()) {
        const std::string gone = json_array(gone_albums);
        take_entries(tx, "user_star", "album", gone, deletion.lost_stars);
        take_entries(tx, "user_rating", "album", gone, deletion.lost_ratings);
    }
    if (!gone_artists.empty()) {
        const std::string gone = json_array(gone_artists);
        take_entries(tx, "user_star", "artist", gone, deletion.lost_stars);
        take_entries(tx, "user_rating", "artist", gone, deletion.lost_ratings);
    }
    tx.cached("DELETE FROM genre WHERE library_id = ? AND NOT EXISTS (SELECT 1 FROM track_genre "
              "WHERE track_genre.genre_id = genre.id)")
        .bind(1, library)
        .run();
    return deletion;
}

namespace {

// One batch: paced steps of at most `deletion_step` tracks until the batch holds
// `deletion_batch`, has had its `deletion_time` or the selection is exhausted (a step shorter than
// it asked for: `exhausted` is then set). What the steps lost is merged; a playlist or a canvas met
// by several steps is listed once.
TrackDeletion delete_batch(storage::Connection& tx, const util::Uuid& library_id,
                           const PurgeSelection& selection, util::StepPacer& pacer,
                           bool& exhausted) {
    pacer.open();
    TrackDeletion batch;
    while (const std::int64_t take = std::min<std::int64_t>(
               pacer.next(), deletion_batch - static_cast<std::int64_t>(batch.deleted))) {
        TrackDeletion step = delete_tracks(tx, library_id, selection, take);
        pacer.done(static_cast<std::int64_t>(step.deleted));
        batch.deleted += step.deleted;
        const auto append = [](auto& into, auto& from) {
            into.insert(into.end(), std::make_move_iterator(from.begin()),
                        std::make_move_iterator(from.end()));
        };
        append(batch.canvas_hashes, step.canvas_hashes);
        append(batch.lost_stars, step.lost_stars);
        append(batch.lost_ratings, step.lost_ratings);
        append(batch.playlist_ids, step.playlist_ids);
        exhausted = step.deleted < static_cast<std::uint64_t>(take);
        if (exhausted) {
            break;
        }
    }
    for (auto* list : {&batch.canvas_hashes, &batch.playlist_ids}) {
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    return batch;
}

// A batch changes pages of the track table's two dozen indexes, its plays and links: more than
// SQLite's default 2 MB page cache holds, so dirty pages were written to the log before the
// commit and again as the next step changed them. The connection gets a larger cache for the
// batch, put back before it returns to the pool.
class LargerCache {
public:
    static constexpr std::int64_t cache_kib = 65536;

    explicit LargerCache(storage::Connection& connection) : connection_(connection) {
        prior_ = connection.cached("PRAGMA cache_size").scalar_int().value_or(-2000);
        connection.exec("PRAGMA cache_size = " + std::to_string(-cache_kib));
    }
    LargerCache(const LargerCache&) = delete;
    LargerCache& operator=(const LargerCache&) = delete;
    ~LargerCache() {
        try {
            connection_.exec("PRAGMA cache_size = " + std::to_string(prior_));
        } catch (const std::exception&) {
            // The connection keeps the larger cache: more memory, nothing wrong.
        }
    }

private:
    storage::Connection& connection_;
    std::int64_t prior_ = -2000;
};

} // namespace

std::uint64_t delete_in_batches(const services::AppState& state, const util::Uuid& library_id,
                                const PurgeSelection& selection,
                                std::chrono::steady_clock::time_point until) {
    const storage::Database& db = *state.db;
    std::uint64_t total = 0;
    util::StepPacer pacer(deletion_step, deletion_time);
    for (bool first = true;; first = false) {
        if (!first && std::chrono::steady_clock::now() >= until) {
            return total;
        }
        TrackDeletion deletion;
        bool exhausted = false;
        const auto began = std::chrono::steady_clock::now();
        {
            auto write = storage::write_lock(db);
            const auto receipts = service_step([&] {
                auto tx = storage::begin_immediate(db);
                const LargerCache cache(*tx);
                deletion = delete_batch(*tx, library_id, selection, pacer, exhausted);
                auto written = publish_user_changes(*tx, deletion);
                tx.commit();
                return written;
            });
            announce(state, receipts);
        }
        drop_canvases(state, deletion.canvas_hashes);
        total += deletion.deleted;
        if (exhausted) {
            return total;
        }
        storage::after_batch(db, began);
    }
}

namespace {

std::string_view selection_name(Kind kind) {
    switch (kind) {
    case Kind::Listed:
        return "listed";
    case Kind::UnavailableBefore:
        return "unavailable_before";
    default:
        return "all";
    }
}

std::string record_details(const PurgeRecord& record) {
    if (record.by_retention) {
        return "{\"retention\":true,\"tracks\":" + std::to_string(record.marked) + "}";
    }
    return tracks_details(record.marked, record.restorable_until);
}

std::optional<PurgeRecord> load_record(storage::Connection& tx, const std::string& library) {
    auto stmt = tx.cached("SELECT actor_user_id, by_retention, selection, track_ids_json, cutoff, "
                          "purged_at, restorable_until, deletes, deleting, marked, last_rowid "
                          "FROM pending_purge WHERE library_id = ?");
    stmt.bind(1, library);
    if (!stmt.step()) {
        return std::nullopt;
    }
    const storage::Row row = stmt.row();
    PurgeRecord record;
    if (auto actor = storage::col_opt_text(row, "actor_user_id")) {
        record.actor = storage::decode_uuid(*actor);
    }
    record.by_retention = storage::col_int(row, "by_retention") != 0;
    const std::string selection = storage::col_text(row, "selection");
    if (selection == "listed") {
        record.selection = {Kind::Listed,
                            storage::col_opt_text(row, "track_ids_json").value_or("[]"), 0};
    } else if (selection == "unavailable_before") {
        record.selection =
            PurgeSelection::unavailable_before(storage::col_opt_int(row, "cutoff").value_or(0));
    }
    record.purged_at = storage::col_int(row, "purged_at");
    record.restorable_until = storage::col_opt_int(row, "restorable_until");
    record.deletes = storage::col_int(row, "deletes") != 0;
    record.deleting = storage::col_int(row, "deleting") != 0;
    record.marked = storage::col_int(row, "marked");
    record.last_rowid = storage::col_int(row, "last_rowid");
    return record;
}

// The marks of one transaction: steps of `limits.step` tracks in row order from where the last
// mark stopped, until the transaction holds `limits.batch` marks, has been open `limits.time`, or
// a short step shows the selection exhausted. Then either the record's progress is saved or, at
// the end, the audit row is written and the record dropped (or, when marked tracks are to be
// deleted, kept as `deleting` until they are). Row order, and marks only past the
// last one, are what keep a restore made between two transactions from being undone.
MarkProgress mark_steps(storage::Connection& tx, const std::string& library, PurgeRecord& record,
                        const MarkLimits& limits) {
    const auto opened = std::chrono::steady_clock::now();
    std::string sql = "UPDATE track SET purged_at = ?1 WHERE rowid IN (SELECT rowid FROM track "
                      "WHERE library_id = ?2 AND is_available = 0 AND rowid > ?3";
    if (!record.deletes) {
        sql += " AND purged_at IS NULL";
    }
    switch (record.selection.kind) {
    case Kind::Listed:
        sql += " AND id IN (SELECT value FROM json_each(?5))";
        break;
    case Kind::UnavailableBefore:
        sql += " AND COALESCE(unavailable_since, updated_at) < ?5";
        break;
    default:
        break;
    }
    sql += " ORDER BY rowid LIMIT ?4) RETURNING rowid";
    std::int64_t in_transaction = 0;
    for (;;) {
        auto stmt = tx.cached(sql);
        stmt.bind(1, record.purged_at).bind(2, library).bind(3, record.last_rowid);
        stmt.bind(4, limits.step);
        if (record.selection.kind == Kind::Listed) {
            stmt.bind(5, record.selection.ids_json);
        } else if (record.selection.kind == Kind::UnavailableBefore) {
            stmt.bind(5, record.selection.cutoff);
        }
        std::int64_t count = 0;
        for (storage::Row row : stmt.rows()) {
            ++count;
            record.last_rowid = std::max(record.last_rowid, row.integer(0));
        }
        record.marked += count;
        in_transaction += count;
        if (count < limits.step) {
            if (record.marked > 0) {
                library_lifecycle::record_audit(tx, record.actor, "library.tracks_purged",
                                                storage::decode_uuid(library),
                                                record_details(record));
            }
            if (record.deletes && record.marked > 0) {
                tx.cached("UPDATE pending_purge SET deleting = 1, marked = ?, last_rowid = ? "
                          "WHERE library_id = ?")
                    .bind(1, record.marked)
                    .bind(2, record.last_rowid)
                    .bind(3, library)
                    .run();
                record.deleting = true;
            } else {
                tx.cached("DELETE FROM pending_purge WHERE library_id = ?").bind(1, library).run();
            }
            return {false, record.marked};
        }
        if (in_transaction >= limits.batch ||
            std::chrono::steady_clock::now() - opened >= limits.time) {
            tx.cached("UPDATE pending_purge SET marked = ?, last_rowid = ? WHERE library_id = ?")
                .bind(1, record.marked)
                .bind(2, record.last_rowid)
                .bind(3, library)
                .run();
            return {true, record.marked};
        }
    }
}

} // namespace

MarkProgress begin_marks(storage::Connection& tx, const util::Uuid& library_id, PurgeRecord record,
                         const MarkLimits& limits) {
    TW_ASSERT(tx.in_transaction(),
              "a purge's first marks are written on the caller's immediate transaction");
    const std::string library = library_id.to_string();
    auto stmt = tx.cached(
        "INSERT INTO pending_purge (library_id, actor_user_id, by_retention, selection, "
        "track_ids_json, cutoff, purged_at, restorable_until, deletes, marked, last_rowid) VALUES "
        "(?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0)");
    stmt.bind(1, library);
    stmt.bind(2,
              record.actor ? std::optional<std::string>(record.actor->to_string()) : std::nullopt);
    stmt.bind(3, static_cast<std::int64_t>(record.by_retention));
    stmt.bind(4, std::string(selection_name(record.selection.kind)));
    stmt.bind(5, record.selection.kind == Kind::Listed
                     ? std::optional<std::string>(record.selection.ids_json)
                     : std::nullopt);
    stmt.bind(6, record.selection.kind == Kind::UnavailableBefore
                     ? std::optional<std::int64_t>(record.selection.cutoff)
                     : std::nullopt);
    stmt.bind(7, record.purged_at).bind(8, record.restorable_until);
    stmt.bind(9, static_cast<std::int64_t>(record.deletes));
    stmt.run();
    record.marked = 0;
    record.last_rowid = 0;
    return mark_steps(tx, library, record, limits);
}

MarkProgress continue_marks(const storage::Database& db, const util::Uuid& library_id,
                            const MarkLimits& limits) {
    const std::string library = library_id.to_string();
    auto write = storage::write_lock(db);
    return service_step([&] {
        auto tx = storage::begin_immediate(db);
        auto record = load_record(*tx, library);
        if (!record) {
            return MarkProgress{};
        }
        if (record->deleting) {
            return MarkProgress{false, record->marked}; // marked already
        }
        const MarkProgress progress = mark_steps(*tx, library, *record, limits);
        tx.commit();
        return progress;
    });
}

bool finish_pending_purge(const services::AppState& state, const util::Uuid& library_id) {
    std::optional<PurgeRecord> record;
    {
        auto conn = catalog::guarded([&] { return state.db->acquire(); });
        record = catalog::guarded([&] { return load_record(*conn, library_id.to_string()); });
    }
    if (!record) {
        return false;
    }
    MarkProgress progress = continue_marks(*state.db, library_id);
    while (progress.pending) {
        storage::between_batches(*state.db);
        progress = continue_marks(*state.db, library_id);
    }
    if (record->deletes && progress.marked > 0) {
        finish_deletion(state, library_id, record->purged_at);
    }
    return true;
}

void finish_deletion(const services::AppState& state, const util::Uuid& library_id,
                     std::int64_t purged_at) {
    delete_in_batches(state, library_id, PurgeSelection::purged_before(purged_at));
    auto write = storage::write_lock(*state.db);
    service_step([&] {
        auto tx = storage::begin_immediate(*state.db);
        tx->cached("DELETE FROM pending_purge WHERE library_id = ? AND deleting = 1")
            .bind(1, library_id.to_string())
            .run();
        tx.commit();
    });
}

std::int64_t run_marks(const services::AppState& state, const util::Uuid& library_id,
                       PurgeRecord record, const std::function<void(storage::Connection&)>& check) {
    const storage::Database& db = *state.db;
    MarkProgress progress;
    {
        auto write = storage::write_lock(db);
        progress = service_step([&] {
            auto tx = storage::begin_immediate(db);
            if (check) {
                check(*tx);
            }
            const MarkProgress first = begin_marks(*tx, library_id, std::move(record));
            tx.commit();
            return first;
        });
    }
    while (progress.pending) {
        storage::between_batches(db);
        progress = continue_marks(db, library_id);
    }
    return progress.marked;
}

util::Uuid reserve_fresh_operation(storage::Connection& transaction, const util::Uuid& account,
                                   std::string_view operation, std::string_view entity_key) {
    const util::Uuid operation_id = util::Uuid::v4();
    const auto fingerprint = storage::sync::intent_hash(operation, entity_key, removal_intent());
    const auto reservation = storage::sync::reserve_operation(transaction, account, operation_id,
                                                              std::nullopt, fingerprint);
    if (!reservation.fresh()) {
        // A new random id cannot have been used before: a replay here means a broken journal.
        throw util::ServiceError::conflict();
    }
    return operation_id;
}

std::vector<AccountReceipt> publish_user_changes(storage::Connection& tx,
                                                 const TrackDeletion& deletion) {
    std::vector<AccountReceipt> out;
    const auto lost = [&](const std::vector<LostUserEntry>& entries, bool stars) {
        for (const auto& entry : entries) {
            const util::Uuid user = storage::decode_uuid(entry.user_id);
            const util::Uuid entity = storage::decode_uuid(entry.entity_id);
            const std::string key = entry.entity_type + ":" + entity.to_string();
            const util::Uuid operation =
                reserve_fresh_operation(tx, user, stars ? "unstar" : "set-rating", key);
            boost::json::object payload{{"entity_type", entry.entity_type},
                                        {"entity_id", entity.to_string()}};
            if (stars) {
                payload["starred"] = false;
            } else {
                payload["rating"] = 0;
            }
            const boost::json::value value(std::move(payload));
            out.push_back({user, storage::sync::append_event(tx, {user, operation, std::nullopt,
                                                                  stars ? "favorite" : "rating",
                                                                  entity, "delete", value})});
        }
    };
    lost(deletion.lost_stars, true);
    lost(deletion.lost_ratings, false);
    const std::int64_t now = util::clock::now_millis();
    for (const auto& playlist_text : deletion.playlist_ids) {
        std::string owner_text;
        boost::json::object payload;
        {
            auto stmt = tx.cached("UPDATE playlist SET updated_at = ? WHERE id = ? RETURNING "
                                  "owner_user_id, name, comment, public");
            stmt.bind(1, now).bind(2, playlist_text);
            if (!stmt.step()) {
                continue;
            }
            const storage::Row row = stmt.row();
            owner_text = storage::col_text(row, "owner_user_id");
            payload["name"] = storage::col_text(row, "name");
            const auto comment = storage::col_opt_text(row, "comment");
            payload["comment"] = comment ? boost::json::value(*comment) : boost::json::value();
            payload["public"] = storage::col_int(row, "public") != 0;
        }
        const util::Uuid owner = storage::decode_uuid(owner_text);
        const util::Uuid playlist = storage::decode_uuid(playlist_text);
        payload["id"] = playlist.to_string();
        boost::json::array remaining;
        {
            auto stmt = tx.cached(
                "SELECT track_id FROM playlist_track WHERE playlist_id = ? ORDER BY position");
            stmt.bind(1, playlist_text);
            for (storage::Row row : stmt.rows()) {
                remaining.emplace_back(storage::col_text(row, "track_id"));
            }
        }
        payload["track_ids"] = std::move(remaining);
        const std::string key = "playlist:" + playlist.to_string();
        const util::Uuid operation = reserve_fresh_operation(tx, owner, "update", key);
        const boost::json::value value(std::move(payload));
        out.push_back(
            {owner, storage::sync::append_event(tx, {owner, operation, std::nullopt, "playlist",
                                                     playlist, "upsert", value})});
    }
    return out;
}

void announce(const services::AppState& state, const std::vector<AccountReceipt>& receipts) {
    for (const auto& entry : receipts) {
        storage::sync::publish_signal(state.sync_notices.get(), entry.account_id, entry.receipt);
    }
}

void drop_canvases(const services::AppState& state, const std::vector<std::string>& hashes) {
    for (const auto& hash : hashes) {
        services::artwork::placement::drop_canvas_if_unreferenced(*state.db,
                                                                  state.services->canvas_dir, hash);
    }
}

void require_maintainer(storage::Connection& connection, const util::Uuid& library_id,
                        const util::Uuid& actor, bool admin_authority) {
    if (library_lifecycle::library_standing(connection, library_id, actor, admin_authority) ==
        library_lifecycle::LibraryStanding::Listener) {
        throw util::ServiceError::forbidden();
    }
}

std::int64_t restore_tracks(const services::AppState& state, const util::Uuid& actor,
                            bool admin_authority, const util::Uuid& library_id,
                            const PurgeSelection& selection, services::Millis grace) {
    const storage::Database& db = *state.db;
    // No library lock: a restore only clears marks, and serialises with purges on the write
    // lock. So the standing is read once, inside the transaction.
    auto write = storage::write_lock(db);
    return service_step([&] {
        auto tx = storage::begin_immediate(db);
        require_maintainer(*tx, library_id, actor, admin_authority);
        const std::int64_t cutoff = saturating_sub(util::clock::now_millis(), window_millis(grace));
        // Restorable is purged inside the window, whatever the file's availability since.
        auto stmt = tx->cached(
            "UPDATE track SET purged_at = NULL WHERE library_id = ?1 AND purged_at IS NOT NULL "
            "AND purged_at > ?2 AND (?3 IS NULL OR id IN (SELECT value FROM json_each(?3)))");
        stmt.bind(1, library_id.to_string()).bind(2, cutoff);
        if (selection.kind == Kind::Listed) {
            stmt.bind(3, selection.ids_json);
        }
        stmt.run();
        const std::int64_t restored = tx->changes();
        stmt.reset();
        if (restored > 0) {
            library_lifecycle::record_audit(*tx, actor, "library.purge_restored", library_id,
                                            tracks_details(restored, std::nullopt));
        }
        tx.commit();
        return restored;
    });
}

PurgeOutcome purge_tracks(const services::AppState& state, const util::Uuid& actor,
                          bool admin_authority, const util::Uuid& library_id,
                          const PurgeSelection& selection, services::Millis grace) {
    const storage::Database& db = *state.db;
    const auto check_standing = [&](storage::Connection& connection) {
        require_maintainer(connection, library_id, actor, admin_authority);
    };
    {
        auto conn = catalog::guarded([&] { return db.acquire(); });
        check_standing(*conn);
    }
    auto library_lock = state.scanner->try_library_lock(library_id);
    if (!library_lock) {
        throw util::ServiceError::conflict();
    }
    // A purge that a stop (its request's deadline, a crash) left behind is finished first, as
    // it would have ended: this one's marks must not mix with its rest.
    finish_pending_purge(state, library_id);
    // The selection is marked a transaction of a few hundred tracks at a time, the audit row
    // with the last; with no window the marked tracks are then deleted a batch per transaction.
    // So the write lock is never held long. The pending record is the purge's record until
    // the end: what a stop leaves is finished by the next purge of the library or by the
    // deletion task.
    const std::int64_t window = window_millis(grace);
    PurgeRecord record;
    record.actor = actor;
    record.selection = selection;
    record.purged_at = util::clock::now_millis();
    record.deletes = window == 0;
    if (window > 0) {
        record.restorable_until = saturating_add(record.purged_at, window);
    }
    if (selection.kind == Kind::PurgedBefore) {
        return {0, record.restorable_until}; // marks nothing
    }
    const std::int64_t marked = run_marks(state, library_id, record, check_standing);
    if (record.deletes && marked > 0) {
        finish_deletion(state, library_id, record.purged_at);
    }
    return {marked, record.restorable_until};
}

} // namespace tarnwick::library::lifecycle

namespace tarnwick::library::lifecycle::missing {

UnavailableTracks list_missing_tracks(storage::Connection& connection, const util::Uuid& library_id,
                                      bool purged, std::int64_t grace_ms, std::int64_t limit,
                                      std::int64_t offset) {
    return catalog::guarded([&] {
        std::optional<std::int64_t> cutoff;
        if (purged) {
            cutoff = library::lifecycle::saturating_sub(util::clock::now_millis(), grace_ms);
        }
        const std::string library = library_id.to_string();
        UnavailableTracks out;
        {
            auto stmt = connection.cached(
                "SELECT COUNT(*) FROM track WHERE library_id = ? AND is_available = 0 AND "
                "(purged_at IS NOT NULL) = ? AND (? IS NULL OR purged_at > ?)");
            stmt.bind(1, library).bind(2, purged).bind(3, cutoff).bind(4, cutoff);
            out.total = stmt.scalar_int().value_or(0);
        }
        // The page is cut first and only its rows get the three counts.
        auto stmt = connection.cached(
            "SELECT t.id, t.relative_path, COALESCE(o.title, t.title) AS title, t.artist_display, "
            "t.album_title, t.duration_ms, t.since, (SELECT COUNT(*) FROM playlist_track p WHERE "
            "p.track_id = t.id) AS playlist_entries, (SELECT COUNT(*) FROM user_star s WHERE "
            "s.entity_type = 'track' AND s.entity_id = t.id) AS favorites, (SELECT COUNT(*) FROM "
            "play_event e WHERE e.track_id = t.id) AS plays, t.purged_at FROM (SELECT id, "
            "relative_path, title, artist_display, album_title, duration_ms, purged_at, "
            "COALESCE(unavailable_since, updated_at) AS since FROM track WHERE library_id = ? AND "
            "is_available = 0 AND (purged_at IS NOT NULL) = ? AND (? IS NULL OR purged_at > ?) "
            "ORDER BY purged_at, since, relative_path, id LIMIT ? OFFSET ?) t LEFT JOIN "
            "track_override o ON o.track_id = t.id ORDER BY t.purged_at, t.since, "
            "t.relative_path, t.id");
        stmt.bind(1, library).bind(2, purged).bind(3, cutoff).bind(4, cutoff);
        stmt.bind(5, limit).bind(6, offset);
        const std::optional<std::int64_t> window =
            purged ? std::optional<std::int64_t>(grace_ms) : std::nullopt;
        for (storage::Row row : stmt.rows()) {
            out.tracks.push_back(storage::UnavailableTrack::from_row(row, window));
        }
        return out;
    });
}

} // namespace tarnwick::library::lifecycle::missing
