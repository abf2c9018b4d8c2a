#include "services/user_data/episodes.hpp"

#include "catalog/read_support.hpp"
#include "util/clock.hpp"

namespace tarnwick::services::user_data::episodes {

bool episode_exists(const storage::Database& db, const util::Uuid& id) {
    return catalog::guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached("SELECT 1 FROM podcast_episode WHERE id=? AND status<>'deleted'");
        stmt.bind(1, id.to_string());
        return stmt.step();
    });
}

void save_episode_bookmark(const storage::Database& db, const util::Uuid& account,
                           const util::Uuid& episode, std::int64_t position_ms,
                           const std::optional<std::string>& comment, Deadline deadline) {
    const std::int64_t now = util::clock::now_millis();
    catalog::guarded([&] {
        auto guard = storage::write_lock(db, deadline);
        auto conn = db.acquire();
        auto stmt = conn->cached(
            "INSERT INTO podcast_bookmark (user_id, episode_id, position_ms, comment, created_at, "
            "updated_at) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (user_id, episode_id) DO UPDATE SET "
            "position_ms=excluded.position_ms, comment=excluded.comment, "
            "updated_at=excluded.updated_at");
        stmt.bind(1, account.to_string()).bind(2, episode.to_string()).bind(3, position_ms);
        if (comment) {
            stmt.bind(4, *comment);
        } else {
            stmt.bind(4, std::nullopt);
        }
        stmt.bind(5, now).bind(6, now).run();
    });
}

void remove_episode_bookmark(const storage::Database& db, const util::Uuid& account,
                             const util::Uuid& episode, Deadline deadline) {
    catalog::guarded([&] {
        auto guard = storage::write_lock(db, deadline);
        auto conn = db.acquire();
        auto stmt = conn->cached("DELETE FROM podcast_bookmark WHERE user_id=? AND episode_id=?");
        stmt.bind(1, account.to_string()).bind(2, episode.to_string()).run();
    });
}

} // namespace tarnwick::episodes
