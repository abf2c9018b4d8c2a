#include "storage/plays/play_rollups.hpp"

#include <vector>

namespace tarnwick::storage::plays {

namespace {

// The album rows of ?1 (a JSON array of album ids), every account, from the per-track summary:
// the album's tracks by track_album_available_idx, each looked up by play_summary_track_delete_idx.
constexpr const char* kAlbumsFromTracks =
    "INSERT INTO album_play_summary (user_id, album_id, play_count, last_played_at, title) "
    "SELECT ps.user_id, t.album_id, SUM(ps.play_count), MAX(ps.last_played_at), (SELECT al.title "
    "FROM album al WHERE al.id=t.album_id) FROM json_each(?1) j CROSS JOIN track t ON "
    "t.album_id=j.value CROSS JOIN play_summary ps ON ps.track_id=t.id GROUP BY ps.user_id, "
    "t.album_id";

void set_albums(storage::Connection& transaction, std::string_view albums) {
    {
        auto stmt = transaction.cached(
            "DELETE FROM album_play_summary WHERE album_id IN (SELECT value FROM json_each(?1))");
        stmt.bind(1, albums);
        stmt.run();
    }
    auto stmt = transaction.cached(kAlbumsFromTracks);
    stmt.bind(1, albums);
    stmt.run();
}

std::string json_texts(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (const auto& text : texts) {
        if (out.size() > 1) {
            out += ',';
        }
        // Ids are the server's own (hex digits and dashes): nothing to escape.
        out += '"';
        out += text;
        out += '"';
    }
    out += ']';
    return out;
}

} // namespace

void count_album_play(storage::Connection& transaction, std::string_view account,
                      std::string_view track, std::int64_t played_at) {
    auto stmt = transaction.cached(
        "INSERT INTO album_play_summary (user_id, album_id, play_count, last_played_at, title) "
        "SELECT ?1, t.album_id, 1, ?3, al.title FROM track t CROSS JOIN album al ON "
        "al.id=t.album_id WHERE t.id=?2 ON CONFLICT (user_id, album_id) DO UPDATE SET "
        "play_count = play_count + 1, last_played_at = MAX(last_played_at, "
        "excluded.last_played_at)");
    stmt.bind(1, account).bind(2, track).bind(3, played_at);
    stmt.run();
}

void recount_album_plays(storage::Connection& transaction, std::string_view account,
                         std::string_view track) {
    std::optional<std::string> album;
    {
        auto stmt = transaction.cached("SELECT album_id FROM track WHERE id=?1");
        stmt.bind(1, track);
        if (stmt.step() && !stmt.row().is_null(0)) {
            album.emplace(stmt.row().text(0));
        }
    }
    if (!album) {
        return;
    }
    {
        auto stmt =
            transaction.cached("DELETE FROM album_play_summary WHERE user_id=?1 AND album_id=?2");
        stmt.bind(1, account).bind(2, *album);
        stmt.run();
    }
    auto stmt = transaction.cached(
        "INSERT INTO album_play_summary (user_id, album_id, play_count, last_played_at, title) "
        "SELECT ps.user_id, t.album_id, SUM(ps.play_count), MAX(ps.last_played_at), (SELECT "
        "al.title FROM album al WHERE al.id=t.album_id) FROM track t CROSS JOIN play_summary ps ON "
        "ps.user_id=?1 AND ps.track_id=t.id WHERE t.album_id=?2 GROUP BY ps.user_id, t.album_id");
    stmt.bind(1, account).bind(2, *album);
    stmt.run();
}

std::optional<std::string> album_of_track(storage::Connection& transaction,
                                          std::string_view track) {
    auto stmt = transaction.cached(
        "SELECT t.album_id FROM track t WHERE t.id=?1 AND t.album_id IS NOT NULL AND EXISTS "
        "(SELECT 1 FROM play_summary ps WHERE ps.track_id=t.id)");
    stmt.bind(1, track);
    if (stmt.step()) {
        return std::string(stmt.row().text(0));
    }
    return std::nullopt;
}

void track_moved(storage::Connection& transaction, std::string_view track,
                 const std::optional<std::string>& old_album) {
    std::optional<std::string> now;
    {
        auto stmt = transaction.cached("SELECT album_id FROM track WHERE id=?1");
        stmt.bind(1, track);
        if (stmt.step() && !stmt.row().is_null(0)) {
            now.emplace(stmt.row().text(0));
        }
    }
    if (now == old_album) {
        return;
    }
    std::vector<std::string> albums;
    if (old_album) {
        albums.push_back(*old_album);
    }
    if (now) {
        // A track that had no album (or whose plays came after: none) is looked up too.
        auto stmt = transaction.cached("SELECT 1 FROM play_summary WHERE track_id=?1 LIMIT 1");
        stmt.bind(1, track);
        if (stmt.step()) {
            albums.push_back(*now);
        }
    }
    if (!albums.empty()) {
        set_albums(transaction, json_texts(albums));
    }
}

void album_retitled(storage::Connection& transaction, std::string_view album) {
    auto stmt = transaction.cached(
        "UPDATE album_play_summary SET title=(SELECT al.title FROM album al WHERE al.id=?1) WHERE "
        "album_id=?1");
    stmt.bind(1, album);
    stmt.run();
}

void recount_albums(storage::Connection& transaction, std::string_view albums) {
    set_albums(transaction, albums);
}

} // namespace tarnwick::storage::plays
