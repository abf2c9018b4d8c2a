#include "services/user_data/episodes.hpp"

#include <unordered_map>

#include "catalog/read_support.hpp"
#include "storage/decode.hpp"
#include "util/clock.hpp"

namespace tarnwick::services::user_data {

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
    const std::int64_t now = util::now_millis();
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

namespace {

constexpr std::string_view kBookmarkedEpisodes =
    "SELECT e.id, e.channel_id, c.title AS channel_title, c.artwork_hash, e.title, "
    "e.description, e.published_at, e.duration_ms, e.status, e.error_code, e.file_size, "
    "e.suffix, e.created_at, b.position_ms FROM podcast_episode e JOIN podcast_channel c ON "
    "c.id=e.channel_id LEFT JOIN podcast_bookmark b ON b.episode_id=e.id AND b.user_id=? WHERE "
    "b.position_ms IS NOT NULL AND e.status<>'deleted' ORDER BY b.updated_at DESC, e.id";

constexpr std::string_view kEpisodeBookmarkDetails =
    "SELECT episode_id, comment, created_at, updated_at FROM podcast_bookmark WHERE user_id=?";

} // namespace

std::vector<EpisodeBookmark> episode_bookmarks(const storage::Database& db,
                                               const util::Uuid& account) {
    return catalog::guarded([&] {
        auto conn = db.acquire();
        std::vector<EpisodeBookmark> out;
        {
            auto stmt = conn->cached(kBookmarkedEpisodes);
            stmt.bind(1, account.to_string());
            for (const auto row : stmt.rows()) {
                out.push_back({storage::rows::decode_episode_row(row), std::nullopt, 0, 0});
            }
        }
        if (out.empty()) {
            return out;
        }
        std::unordered_map<std::string, std::size_t> by_id;
        for (std::size_t i = 0; i < out.size(); ++i) {
            by_id.emplace(out[i].episode.id.to_string(), i);
        }
        auto stmt = conn->cached(kEpisodeBookmarkDetails);
        stmt.bind(1, account.to_string());
        for (const auto row : stmt.rows()) {
            const auto found = by_id.find(std::string(row.text(0)));
            if (found == by_id.end()) {
                continue;
            }
            EpisodeBookmark& bookmark = out[found->second];
            bookmark.comment = storage::col_opt_text(row, "comment");
            bookmark.created_at = storage::col_int(row, "created_at");
            bookmark.updated_at = storage::col_int(row, "updated_at");
        }
        return out;
    });
}

} // namespace tarnwick::services::user_data
