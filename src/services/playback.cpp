#include "services/playback.hpp"

#include <unordered_map>

#include "catalog/read_support.hpp"
#include "catalog/songs.hpp"
#include "storage/decode.hpp"

namespace tarnwick::playback {

namespace {

constexpr std::string_view kNowPlayingSql =
    "SELECT a.username, np.track_id, np.started_at FROM now_playing np JOIN account a ON "
    "a.id=np.user_id WHERE a.disabled=0 ORDER BY np.started_at DESC, np.user_id";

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

} // namespace tarnwick::playback
