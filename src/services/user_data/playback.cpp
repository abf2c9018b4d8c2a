#include "services/user_data/playback.hpp"

#include <span>
#include <unordered_map>
#include <unordered_set>

#include <boost/json/object.hpp>

#include "catalog/read_support.hpp"
#include "catalog/songs.hpp"
#include "catalog/visibility.hpp"
#include "storage/decode.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"

namespace tarnwick::services::user_data {

namespace {

constexpr std::string_view kNowPlayingSql =
    "SELECT a.username, np.track_id, np.started_at, np.player_name FROM now_playing np JOIN "
    "account a ON "
    "a.id=np.user_id WHERE a.disabled=0 ORDER BY np.started_at DESC, np.user_id";

constexpr std::string_view kHistorySql =
    util::sql<"SELECT p.track_id, p.submission, p.played_at FROM play_event p JOIN track t ON "
              "t.id=p.track_id ",
              catalog::kMemberJoin,
              " WHERE p.user_id=? AND m.user_id=? ORDER BY p.played_at DESC, p.id DESC LIMIT ?">;
constexpr std::string_view kQueueSql =
    "SELECT current_track_id, position_ms, changed_by, updated_at FROM play_queue WHERE user_id=?";
constexpr std::string_view kQueueTracksSql =
    "SELECT track_id FROM play_queue_track WHERE user_id=? ORDER BY position";

constexpr std::string_view kQueueVisibilitySql =
    util::sql<"SELECT t.id, t.is_available FROM track t ", catalog::kMemberJoin,
              " WHERE m.user_id=? AND t.id IN (SELECT DISTINCT value FROM json_each(?))">;
constexpr std::string_view kQueueUpsertSql =
    "INSERT INTO play_queue (user_id, current_track_id, position_ms, changed_by, updated_at) "
    "VALUES (?, ?, ?, ?, ?) ON CONFLICT (user_id) DO UPDATE SET "
    "current_track_id=excluded.current_track_id, position_ms=excluded.position_ms, "
    "changed_by=excluded.changed_by, updated_at=excluded.updated_at";
constexpr std::string_view kQueueClearSql = "DELETE FROM play_queue_track WHERE user_id=?";
constexpr std::string_view kQueueEntriesSql =
    "INSERT INTO play_queue_track (user_id, track_id, position) SELECT ?, value, CAST(key AS "
    "INTEGER) FROM json_each(?)";

using UuidSet = std::unordered_set<util::Uuid, util::UuidHash>;

// The queue's four members as the journal writes them (its canonical form orders the names).
boost::json::object queue_payload(std::span<const util::Uuid> track_ids,
                                  const std::optional<util::Uuid>& current,
                                  std::int64_t position_ms,
                                  const std::optional<std::string>& client) {
    boost::json::object payload;
    payload["track_ids"] = id_array(track_ids);
    payload["current"] = current ? boost::json::value(current->to_string()) : nullptr;
    payload["position_ms"] = position_ms;
    payload["client"] = text_or_null(client);
    return payload;
}

// The requested ids the account may queue now: NotFound unless every distinct id is a track of
// one of its libraries; of those, the available ones.
UuidSet usable_ids(storage::Connection& tx, const util::Uuid& account,
                   std::span<const util::Uuid> requested) {
    const UuidSet distinct(requested.begin(), requested.end());
    auto stmt = tx.cached(kQueueVisibilitySql);
    stmt.bind(1, account.to_string()).bind(2, catalog::id_array(requested));
    std::size_t seen = 0;
    UuidSet usable;
    for (auto row : stmt.rows()) {
        ++seen;
        if (storage::col_int(row, "is_available") == 1) {
            usable.insert(storage::col_uuid(row, "id"));
        }
    }
    if (seen != distinct.size()) {
        throw util::ServiceError::not_found();
    }
    return usable;
}

struct Row {
    std::string username;
    util::Uuid track;
    std::int64_t started_at = 0;
    std::optional<std::string> player_name;
};

} // namespace

std::vector<NowPlayingEntry> read_now_playing(const storage::Database& db,
                                              const util::Uuid& reader) {
    return catalog::guarded([&] {
        auto conn = db.acquire();
        std::vector<Row> rows;
        {
            auto stmt = conn->cached(kNowPlayingSql);
            for (auto row : stmt.rows()) {
                rows.push_back(
                    {std::string(row.text(0)), storage::col_uuid(row, "track_id"), row.integer(2),
                     row.is_null(3) ? std::nullopt : std::optional<std::string>(row.text(3))});
            }
        }
        std::vector<util::Uuid> ids;
        ids.reserve(rows.size());
        for (const auto& row : rows) {
            ids.push_back(row.track);
        }
        // Songs the reader cannot see are not loaded, and their listeners are left out.
        auto songs = catalog::load_songs(*conn, ids, reader);
        std::unordered_map<util::Uuid, storage::rows::SongItem*, util::UuidHash> by_id;
        for (auto& song : songs) {
            by_id.emplace(song.id, &song);
        }
        std::vector<NowPlayingEntry> out;
        for (auto& row : rows) {
            if (auto found = by_id.find(row.track); found != by_id.end()) {
                out.push_back({std::move(row.username), *found->second, row.started_at,
                               std::move(row.player_name)});
            }
        }
        return out;
    });
}

std::vector<storage::rows::HistoryItem>
read_history(storage::Connection& conn, const util::Uuid& account, std::uint64_t limit) {
    if (limit > kMaxHistory) {
        throw util::ServiceError::invalid();
    }
    return catalog::guarded([&] {
        auto stmt = conn.cached(kHistorySql);
        stmt.bind(1, account.to_string())
            .bind(2, account.to_string())
            .bind(3, static_cast<std::int64_t>(limit));
        return storage::collect_rows<storage::rows::HistoryItem>(stmt, [](const storage::Row& row) {
            return storage::rows::HistoryItem{storage::col_uuid(row, "track_id"),
                                              storage::col_int(row, "submission") != 0,
                                              storage::col_int(row, "played_at")};
        });
    });
}

std::optional<QueueEntries> read_play_queue_entries(storage::Connection& conn,
                                                    const util::Uuid& account) {
    return catalog::guarded([&]() -> std::optional<QueueEntries> {
        QueueEntries entries;
        {
            auto stmt = conn.cached(kQueueSql);
            stmt.bind(1, account.to_string());
            if (!stmt.step()) {
                return std::nullopt;
            }
            const storage::Row row = stmt.row();
            entries.stored_current = storage::col_opt_uuid(row, "current_track_id");
            entries.queue.position_ms = storage::col_int(row, "position_ms");
            entries.queue.changed_by = storage::col_opt_text(row, "changed_by");
            entries.queue.updated_at = storage::col_int(row, "updated_at");
        }
        auto stmt = conn.cached(kQueueTracksSql);
        stmt.bind(1, account.to_string());
        entries.track_ids = storage::collect_rows<util::Uuid>(
            stmt, [](const storage::Row& row) { return storage::col_uuid(row, "track_id"); });
        return entries;
    });
}

std::optional<storage::rows::QueueItem> read_play_queue(storage::Connection& conn,
                                                        const util::Uuid& account) {
    return catalog::guarded([&]() -> std::optional<storage::rows::QueueItem> {
        auto entries = read_play_queue_entries(conn, account);
        if (!entries) {
            return std::nullopt;
        }
        storage::rows::QueueItem queue = std::move(entries->queue);
        queue.songs = catalog::load_songs(conn, entries->track_ids, account);
        if (const auto& current = entries->stored_current) {
            for (const storage::rows::SongItem& song : queue.songs) {
                if (song.id == *current) {
                    queue.current = current;
                    break;
                }
            }
        }
        return queue;
    });
}

QueueTexts
read_play_queue_texts(const storage::Database& db, storage::Connection& conn,
                      const util::Uuid& account,
                      const std::shared_ptr<const storage::VerifiedCache::Counters>& counters,
                      const catalog::SongForm& form) {
    QueueTexts out;
    auto entries = read_play_queue_entries(conn, account);
    if (!entries) {
        return out;
    }
    out.texts = catalog::load_song_texts(db, conn, entries->track_ids, account, counters, form);
    out.songs = out.texts.places_in_order(entries->track_ids);
    if (entries->stored_current && out.texts.place_of(*entries->stored_current) != nullptr) {
        entries->queue.current = entries->stored_current;
    }
    out.queue = std::move(entries->queue);
    return out;
}

QueueTexts load_play_queue_texts(const storage::Database& db, const util::Uuid& account,
                                 std::optional<std::chrono::steady_clock::time_point> deadline,
                                 const catalog::SongForm& form) {
    return catalog::guarded([&] {
        auto conn = db.acquire(deadline);
        // Taken before the transaction's view is fixed, so that the songs read in it may be
        // kept under them.
        const storage::VerifiedCache* cache = storage::verified_cache(db);
        const auto counters = cache != nullptr ? cache->counters(true) : nullptr;
        const storage::ReadTransaction snapshot(*conn);
        return read_play_queue_texts(db, *conn, account, counters, form);
    });
}

std::optional<storage::rows::QueueItem>
load_play_queue(const storage::Database& db, const util::Uuid& account,
                std::optional<std::chrono::steady_clock::time_point> deadline) {
    return catalog::guarded([&] {
        auto conn = db.acquire(deadline);
        const storage::ReadTransaction snapshot(*conn);
        return read_play_queue(*conn, account);
    });
}

void save_play_queue(const services::ServiceState& state, const Operation& operation,
                     const std::vector<util::Uuid>& track_ids,
                     const std::optional<util::Uuid>& current, std::int64_t position_ms,
                     const std::optional<std::string>& client, Deadline deadline) {
    const util::Uuid& account = operation.account_id;
    const auto intent =
        storage::sync::intent_hash("save", "queue:" + account.to_string(),
                                   queue_payload(track_ids, current, position_ms, client));
    write(
        state, operation, intent, "queue",
        [&](storage::Connection& tx) {
            // Limits come after the claim, so a replay of an oversized request still succeeds.
            if (track_ids.size() > kMaxQueueEntries || position_ms < 0) {
                throw util::ServiceError::invalid();
            }
            std::vector<util::Uuid> requested;
            requested.reserve(track_ids.size() + 1);
            if (current) {
                requested.push_back(*current);
            }
            requested.insert(requested.end(), track_ids.begin(), track_ids.end());
            const UuidSet usable =
                requested.empty() ? UuidSet{} : usable_ids(tx, account, requested);

            std::vector<util::Uuid> kept;
            kept.reserve(track_ids.size());
            for (const auto& id : track_ids) {
                if (usable.contains(id)) {
                    kept.push_back(id);
                }
            }
            std::optional<util::Uuid> kept_current = current;
            std::int64_t kept_position = position_ms;
            if (current && !usable.contains(*current)) {
                kept_current.reset();
                kept_position = 0;
            }

            {
                auto stmt = tx.cached(kQueueUpsertSql);
                stmt.bind(1, account.to_string());
                if (kept_current) {
                    stmt.bind(2, kept_current->to_string());
                } else {
                    stmt.bind(2, std::nullopt);
                }
                stmt.bind(3, kept_position).bind(4, client).bind(5, util::now_millis()).run();
            }
            tx.cached(kQueueClearSql).bind(1, account.to_string()).run();
            if (!kept.empty()) {
                tx.cached(kQueueEntriesSql)
                    .bind(1, account.to_string())
                    .bind(2, catalog::id_array(kept))
                    .run();
            }
            return Event{account, "upsert",
                         queue_payload(kept, kept_current, kept_position, client)};
        },
        deadline);
}

} // namespace tarnwick::services::user_data
