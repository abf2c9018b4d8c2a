#include "library/lifecycle/purge_parts.hpp"

namespace tarnwick::library::lifecycle {

namespace {

// What the attention triggers do for a step's tracks, as grouped statements for a step whose
// connection fires no triggers. The tracks' share (?1, a JSON array) comes out of their library's
// counts while their rows stand, read as the share trigger reads it (attention_track_flags is
// that reading, for available tracks).
constexpr std::string_view tracks_share =
    "UPDATE attention_count SET missing_artist = attention_count.missing_artist - "
    "x.missing_artist, missing_album = attention_count.missing_album - x.missing_album, "
    "missing_year = attention_count.missing_year - x.missing_year, missing_track_number = "
    "attention_count.missing_track_number - x.missing_track_number, missing_cover = "
    "attention_count.missing_cover - x.missing_cover, compilation_no_album_artist = "
    "attention_count.compilation_no_album_artist - x.compilation_no_album_artist, "
    "probable_fake_lossless = attention_count.probable_fake_lossless - x.probable_fake_lossless "
    "FROM (SELECT f.library_id AS lib, COUNT(*) FILTER (WHERE f.missing_artist) AS "
    "missing_artist, COUNT(*) FILTER (WHERE f.missing_album) AS missing_album, COUNT(*) FILTER "
    "(WHERE f.missing_year) AS missing_year, COUNT(*) FILTER (WHERE f.missing_track_number) AS "
    "missing_track_number, COUNT(*) FILTER (WHERE f.missing_cover) AS missing_cover, COUNT(*) "
    "FILTER (WHERE f.compilation_no_album_artist) AS compilation_no_album_artist, COUNT(*) FILTER "
    "(WHERE f.probable_fake_lossless) AS probable_fake_lossless FROM json_each(?1) j CROSS JOIN "
    "attention_track_flags f ON f.track_id = j.value GROUP BY f.library_id) AS x WHERE "
    "attention_count.library_id = x.lib";

// Once the rows are gone each album (?1) is counted again, as the album trigger counts it: its
// last share out of its library's counts, its row read again from the tracks it has left, the
// new share in.
constexpr std::string_view album_recount[] = {
    "UPDATE attention_count SET album_year_conflict = attention_count.album_year_conflict - "
    "s.album_year_conflict, duplicate_track_number = attention_count.duplicate_track_number - "
    "s.duplicate_track_number, track_number_gap = attention_count.track_number_gap - "
    "s.track_number_gap FROM attention_album s WHERE s.album_id = ?1 AND "
    "attention_count.library_id = s.library_id",
    "INSERT INTO attention_album (album_id, library_id, album_year_conflict, "
    "duplicate_track_number, track_number_gap) SELECT a.id, a.library_id, (SELECT CASE WHEN "
    "COUNT(DISTINCT CASE WHEN COALESCE(o.year, t.year) > 0 THEN COALESCE(o.year, t.year) END) > 1 "
    "THEN COUNT(*) ELSE 0 END FROM track t LEFT JOIN track_override o ON o.track_id = t.id WHERE "
    "t.album_id = ?1 AND t.is_available = 1), (SELECT COALESCE(SUM(g.n), 0) FROM (SELECT "
    "COUNT(*) AS n FROM track t LEFT JOIN track_override o ON o.track_id = t.id WHERE t.album_id "
    "= ?1 AND t.is_available = 1 AND COALESCE(o.track_number, t.track_number) > 0 GROUP BY "
    "COALESCE(o.disc_number, t.disc_number, 1), COALESCE(o.track_number, t.track_number) HAVING "
    "COUNT(*) > 1) AS g), (SELECT COUNT(*) FROM track t LEFT JOIN track_override o ON o.track_id "
    "= t.id WHERE t.album_id = ?1 AND t.is_available = 1 AND COALESCE(o.disc_number, "
    "t.disc_number, 1) IN (SELECT COALESCE(o2.disc_number, t2.disc_number, 1) FROM track t2 LEFT "
    "JOIN track_override o2 ON o2.track_id = t2.id WHERE t2.album_id = ?1 AND t2.is_available = 1 "
    "AND COALESCE(o2.track_number, t2.track_number) > 0 GROUP BY 1 HAVING "
    "MAX(COALESCE(o2.track_number, t2.track_number)) - MIN(COALESCE(o2.track_number, "
    "t2.track_number)) + 1 - COUNT(DISTINCT COALESCE(o2.track_number, t2.track_number)) > 0)) "
    "FROM album a WHERE a.id = ?1 ON CONFLICT (album_id) DO UPDATE SET album_year_conflict = "
    "excluded.album_year_conflict, duplicate_track_number = excluded.duplicate_track_number, "
    "track_number_gap = excluded.track_number_gap",
    "UPDATE attention_count SET album_year_conflict = attention_count.album_year_conflict + "
    "s.album_year_conflict, duplicate_track_number = attention_count.duplicate_track_number + "
    "s.duplicate_track_number, track_number_gap = attention_count.track_number_gap + "
    "s.track_number_gap FROM attention_album s WHERE s.album_id = ?1 AND "
    "attention_count.library_id = s.library_id",
};

// The duplicates' inputs of the library (?1) changed: the track, credit and correction
// triggers move the number once a row, the step once.
constexpr std::string_view duplicate_inputs_moved =
    "INSERT INTO duplicate_inputs (library_id, version) VALUES (?1, 1) ON CONFLICT (library_id) "
    "DO UPDATE SET version = version + 1";

} // namespace

void take_attention_shares(storage::Connection& tx, const std::string& tracks) {
    tx.cached(tracks_share).bind(1, tracks).run();
}

void recount_attention_albums(storage::Connection& tx, const std::vector<std::string>& albums) {
    for (const auto& album : albums) {
        for (const auto sql : album_recount) {
            tx.cached(sql).bind(1, album).run();
        }
    }
}

void move_duplicate_inputs(storage::Connection& tx, const std::string& library) {
    tx.cached(duplicate_inputs_moved).bind(1, library).run();
}

std::vector<std::string_view> rows_only_statements() {
    std::vector<std::string_view> out{tracks_share};
    out.insert(out.end(), std::begin(album_recount), std::end(album_recount));
    out.push_back(duplicate_inputs_moved);
    return out;
}

} // namespace tarnwick::library::lifecycle
