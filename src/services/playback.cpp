#include "services/playback.hpp"

#include <unordered_map>

#include "catalog/read_support.hpp"
#include "catalog/songs.hpp"
#include "storage/decode.hpp"
#include "util/service_error.hpp"

namespace tarnwick::playback {

namespace {

constexpr std::string_view kNowPlayingSql =
    "SELECT a.username, np.track_id, np.started_at FROM now_playing np JOIN account a ON "
    "a.id=np.user_id WHERE a.disabled=0 ORDER BY np.started_at DESC, np.user_id";

constexpr std::string_view kHistorySql =
    "SELECT p.track_id, p.submission, p.played_at FROM play_event p JOIN track t ON "
    "t.id=p.track_id JOIN library_member m ON m.library_id=t.library_id WHERE p.user_id=? AND "
    "m.user_id=? ORDER BY p.played_at DESC, p.id DESC LIMIT ?";
constexpr std::string_view kQueueSql =
    "SELECT current_track_id, position_ms, changed_by, updated_at FROM play_queue WHERE user_id=?";
constexpr std::string_view kQueueTracksSql =
    "SELECT track_id FROM play_queue_track WHERE user_id=? ORDER BY position";

struct Row {
    std::string username;
    util::Uuid track;
    std::int64_t started_at = 0;
};

} // namespace

std::vector<NowPlayingEntry> read_now_playing(const database::Database& db,
                                              const util::Uuid& reader) {
    return catalog::guarded([&] {
        auto conn = db.acquire();
        std::vector<Row> rows;
        {
            auto stmt = conn->cached(kNowPlayingSql);
            for (auto row : stmt.rows()) {
                rows.push_back({std::string(row.text(0)), database::col_uuid(row, "track_id"),
                                row.integer(2)});
            }
        }
        std::vector<util::Uuid> ids;
        ids.reserve(rows.size());
        for (const auto& row : rows) {
            ids.push_back(row.track);
        }
        // Songs the reader cannot see are not loaded, and their listeners are left out.
        auto songs = songs::load_songs(*conn, ids, reader);
        std::unordered_map<util::Uuid, SongItem*, util::UuidHash> by_id;
        for (auto& song : songs) {
            by_id.emplace(song.id, &song);
        }
        std::vector<NowPlayingEntry> out;
        for (auto& row : rows) {
            if (auto found = by_id.find(row.track); found != by_id.end()) {
                out.push_back({std::move(row.username), *found->second, row.started_at});
            }
        }
        return out;
    });
}

std::vector<HistoryItem> read_history(database::Connection& conn, const util::Uuid& account,
                                      std::uint64_t limit) {
    if (limit > kMaxHistory) {
        throw ServiceError::invalid();
    }
    return catalog::guarded([&] {
        auto stmt = conn.cached(kHistorySql);
        stmt.bind(1, account.to_string())
            .bind(2, account.to_string())
            .bind(3, static_cast<std::int64_t>(limit));
        return database::collect_rows<HistoryItem>(stmt, [](const database::Row& row) {
            return HistoryItem{database::col_uuid(row, "track_id"),
                               database::col_int(row, "submission") != 0,
                               database::col_int(row, "played_at")};
        });
    });
}

std::optional<QueueItem> read_play_queue(database::Connection& conn, const util::Uuid& account) {
    return catalog::guarded([&]() -> std::optional<QueueItem> {
        QueueItem queue;
        std::optional<util::Uuid> current;
        {
            auto stmt = conn.cached(kQueueSql);
            stmt.bind(1, account.to_string());
            if (!stmt.step()) {
                return std::nullopt;
            }
            const database::Row row = stmt.row();
            current = database::col_opt_uuid(row, "current_track_id");
            queue.position_ms = database::col_int(row, "position_ms");
            queue.changed_by = database::col_opt_text(row, "changed_by");
            queue.updated_at = database::col_int(row, "updated_at");
        }
        std::vector<util::Uuid> ids;
        {
            auto stmt = conn.cached(kQueueTracksSql);
            stmt.bind(1, account.to_string());
            ids = database::collect_rows<util::Uuid>(
                stmt, [](const database::Row& row) { return database::col_uuid(row, "track_id"); });
        }
        queue.songs = songs::load_songs(conn, ids, account);
        if (current) {
            for (const SongItem& song : queue.songs) {
                if (song.id == *current) {
                    queue.current = current;
                    break;
                }
            }
        }
        return queue;
    });
}

std::optional<QueueItem>
load_play_queue(const database::Database& db, const util::Uuid& account,
                std::optional<std::chrono::steady_clock::time_point> deadline) {
    return catalog::guarded([&] {
        auto conn = db.acquire(deadline);
        const database::ReadTransaction snapshot(*conn);
        return read_play_queue(*conn, account);
    });
}

} // namespace tarnwick::playback
