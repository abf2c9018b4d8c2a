// The listening summaries and the same sums made from the rows they are kept from, for the
// tests that compare them after writes of every kind (statistics, deletions).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "storage/database.hpp"

namespace tarnwick::listening_summaries_test {

// Every row a statement gives, its columns joined by '|' (NULL as "NULL"), in sorted order, so
// that two statements giving the same rows in any order compare equal.
inline std::vector<std::string> sorted_rows(const storage::Database& db, const std::string& sql) {
    std::vector<std::string> out;
    auto conn = db.acquire();
    auto stmt = conn->prepare(sql);
    for (storage::Row row : stmt.rows()) {
        std::string line;
        for (int i = 0; i < row.column_count(); ++i) {
            line += row.is_null(i) ? std::string("NULL") : std::string(row.text(i));
            line += '|';
        }
        out.push_back(std::move(line));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Each summary and the same sums from the rows it is kept from, both in one canonical order.
struct Pair {
    const char* name;
    const char* summary;
    const char* from_rows;
};
inline const Pair kPairs[] = {
    {"library", "SELECT user_id, library_id, tracks, plays, listening_ms FROM listening_library",
     "SELECT ps.user_id, t.library_id, COUNT(*), SUM(ps.play_count), SUM(ps.play_count * "
     "COALESCE(t.duration_ms, 0)) FROM play_summary ps JOIN track t ON t.id = ps.track_id WHERE "
     "t.is_available = 1 GROUP BY ps.user_id, t.library_id"},
    {"album", "SELECT user_id, album_id, library_id, plays, latest FROM listening_album",
     "SELECT ps.user_id, t.album_id, t.library_id, SUM(ps.play_count), MAX(ps.last_played_at) "
     "FROM play_summary ps JOIN track t ON t.id = ps.track_id WHERE t.is_available = 1 AND "
     "t.album_id IS NOT NULL GROUP BY ps.user_id, t.album_id"},
    {"artist", "SELECT user_id, artist_id, library_id, plays, latest FROM listening_artist",
     "SELECT ps.user_id, ar.id, ar.library_id, SUM(ps.play_count), MAX(ps.last_played_at) FROM "
     "play_summary ps JOIN track t ON t.id = ps.track_id JOIN artist ar ON ar.id = (SELECT "
     "tp.artist_id FROM track_participant tp WHERE tp.track_id = t.id AND tp.role = 'artist' "
     "ORDER BY tp.position LIMIT 1) WHERE t.is_available = 1 GROUP BY ps.user_id, ar.id"},
    {"genre", "SELECT user_id, genre_id, library_id, plays, latest FROM listening_genre",
     "SELECT ps.user_id, tg.genre_id, t.library_id, SUM(ps.play_count), MAX(ps.last_played_at) "
     "FROM play_summary ps JOIN track t ON t.id = ps.track_id JOIN track_genre tg ON tg.track_id "
     "= t.id WHERE t.is_available = 1 GROUP BY ps.user_id, tg.genre_id"},
    {"slot", "SELECT user_id, slot, library_id, plays, listening_ms FROM listening_slot",
     "SELECT e.user_id, (e.played_at - ((e.played_at % 900000) + 900000) % 900000) / 900000, "
     "t.library_id, COUNT(*), SUM(COALESCE(t.duration_ms, 0)) FROM play_event e JOIN track t ON "
     "t.id = e.track_id WHERE e.submission = 1 AND t.is_available = 1 GROUP BY 1, 2, 3"},
    {"day", "SELECT user_id, day, library_id, plays, listening_ms FROM listening_day",
     "SELECT e.user_id, (e.played_at - ((e.played_at % 86400000) + 86400000) % 86400000) / "
     "86400000, t.library_id, COUNT(*), SUM(COALESCE(t.duration_ms, 0)) FROM play_event e JOIN "
     "track t ON t.id = e.track_id WHERE e.submission = 1 AND t.is_available = 1 GROUP BY 1, 2, 3"},
};

} // namespace tarnwick::listening_summaries_test
