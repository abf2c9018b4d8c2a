#include "media/media_source.hpp"

#include "catalog/media_sources.hpp"
#include "catalog/read_support.hpp"
#include "storage/database.hpp"

namespace tarnwick::media {

std::optional<storage::rows::TrackMediaSource>
stored_episode_file(const services::ServiceState& state, const util::Uuid& account,
                    const util::Uuid& id) {
    if (auto track = catalog::media_source(*state.db, account, id)) {
        return track;
    }
    return catalog::guarded([&]() -> std::optional<storage::rows::TrackMediaSource> {
        auto conn = state.db->acquire();
        auto stmt = conn->cached("SELECT file_name, content_hash, suffix, duration_ms FROM "
                                 "podcast_episode WHERE id=? AND status='completed'");
        stmt.bind(1, id.to_string());
        if (!stmt.step()) {
            return std::nullopt;
        }
        const auto row = stmt.row();
        storage::rows::TrackMediaSource source;
        source.id = id;
        if (state.services && state.services->podcasts) {
            source.root_path = state.services->podcasts->settings.folder;
        } else if (state.config) {
            source.root_path = state.config->podcasts.folder;
        }
        source.relative_path = std::string(row.text(0));
        if (!row.is_null(1)) {
            source.full_hash = std::string(row.text(1));
        }
        if (!row.is_null(2)) {
            source.codec = std::string(row.text(2));
        }
        source.duration_ms = row.is_null(3) ? 0 : row.integer(3);
        source.is_available = true;
        return source;
    });
}

} // namespace tarnwick::media
