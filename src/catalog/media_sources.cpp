#include "catalog/media_sources.hpp"

#include "catalog/read_support.hpp"
#include "storage/readers.hpp"

namespace tarnwick::tracks {

namespace {

constexpr std::string_view kMediaSourceSql =
    "SELECT t.id, t.library_id, l.root_path, t.relative_path, t.full_hash, t.codec, t.bitrate, "
    "t.duration_ms, t.is_available, t.replay_gain_track_gain, t.replay_gain_track_peak, "
    "t.replay_gain_album_gain, t.replay_gain_album_peak, l.follow_links, (SELECT "
    "json_group_array(o.root_path) FROM library o WHERE o.id <> l.id) AS other_roots FROM track t "
    "JOIN library l ON l.id = t.library_id JOIN library_member m ON m.library_id = t.library_id "
    "JOIN account a ON a.id = m.user_id WHERE t.id = ? AND m.user_id = ? AND a.disabled = 0";

} // namespace

std::optional<TrackMediaSource>
media_source(const database::Database& db, const util::Uuid& account, const util::Uuid& track_id) {
    return catalog::guarded([&] {
        // Every stream, ticket and range asks this one statement: it reads beside the
        // writers' pool, so it never queues behind what the workers hold there.
        auto conn = database::read_connection(db);
        auto stmt = conn->cached(kMediaSourceSql);
        stmt.bind(1, track_id.to_string()).bind(2, account.to_string());
        return catalog::first_row<TrackMediaSource>(stmt);
    });
}

} // namespace tarnwick::tracks
