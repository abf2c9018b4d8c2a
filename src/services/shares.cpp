#include "services/shares.hpp"

#include <unordered_map>

#include "catalog/songs.hpp"
#include "services/app_state.hpp"
#include "storage/decode.hpp"

namespace tarnwick::shares {

std::vector<ShareRecord> load_shares(database::Connection& conn, const util::Uuid& owner) {
    const std::string account = owner.to_string();
    std::vector<ShareRecord> shares;
    std::unordered_map<util::Uuid, std::size_t, util::UuidHash> index;
    {
        auto stmt = conn.cached("SELECT id, description, expires_at, created_at, visit_count, "
                                "max_visits FROM share WHERE owner_user_id=? ORDER BY created_at "
                                "DESC");
        stmt.bind(1, account);
        for (database::Row row : stmt.rows()) {
            ShareRecord record;
            record.id = database::decode_uuid(database::col_text(row, "id"));
            record.description = database::col_opt_text(row, "description");
            record.expires_at = database::col_opt_int(row, "expires_at");
            record.created_at = database::col_int(row, "created_at");
            record.visit_count = database::col_int(row, "visit_count");
            record.max_visits = database::col_opt_int(row, "max_visits");
            index.emplace(record.id, shares.size());
            shares.push_back(std::move(record));
        }
    }
    if (shares.empty()) {
        return shares;
    }
    std::vector<std::pair<std::size_t, util::Uuid>> entries;
    std::vector<util::Uuid> track_ids;
    {
        auto stmt = conn.cached("SELECT st.share_id, st.track_id FROM share_track st JOIN share s "
                                "ON s.id = st.share_id WHERE s.owner_user_id = ? ORDER BY "
                                "st.share_id, st.position");
        stmt.bind(1, account);
        for (database::Row row : stmt.rows()) {
            const auto share = database::decode_uuid(database::col_text(row, "share_id"));
            const auto track = database::decode_uuid(database::col_text(row, "track_id"));
            entries.emplace_back(index.at(share), track);
            track_ids.push_back(track);
        }
    }
    // One read of the songs for every share; a track the owner can no longer see is left out.
    std::unordered_map<util::Uuid, SongItem, util::UuidHash> songs;
    for (auto& song : songs::load_songs(conn, track_ids, owner)) {
        const auto id = song.id;
        songs.emplace(id, std::move(song));
    }
    for (const auto& [share, track] : entries) {
        if (const auto found = songs.find(track); found != songs.end()) {
            shares[share].songs.push_back(found->second);
        }
    }
    return shares;
}

ShareResponse share_url(const services::AppState& state, bool through_ingress, ShareRecord record) {
    ShareResponse response;
    response.id = record.id;
    if (record.token) {
        const std::string path = "/share/" + *record.token;
        if (state.public_url) {
            response.url = *state.public_url + path;
        } else if (!through_ingress) {
            response.url = path;
        }
    }
    response.description = std::move(record.description);
    response.expires_at = record.expires_at;
    response.created_at = record.created_at;
    response.visit_count = record.visit_count;
    response.max_visits = record.max_visits;
    response.track_ids.reserve(record.songs.size());
    for (const auto& song : record.songs) {
        response.track_ids.push_back(song.id);
    }
    return response;
}

} // namespace tarnwick::shares
