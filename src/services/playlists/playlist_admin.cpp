#include "services/playlists/playlist_admin.hpp"

#include "catalog/read_support.hpp"
#include "services/playlists/playlists.hpp"
#include "storage/decode.hpp"
#include "util/service_error.hpp"

namespace tarnwick::services::playlists {

namespace {

constexpr std::string_view kTargetAccount =
    "SELECT target.id FROM account target WHERE target.username=? COLLATE NOCASE AND EXISTS "
    "(SELECT 1 FROM account admin WHERE admin.id=? AND admin.role='admin' AND admin.disabled=0)";

constexpr std::string_view kHeaderColumns =
    "SELECT p.id, p.owner_user_id, a.username AS owner_username, p.name, p.comment, p.public, "
    "p.created_at, p.updated_at FROM playlist p JOIN account a ON a.id=p.owner_user_id WHERE "
    "EXISTS (SELECT 1 FROM account admin WHERE admin.id=? AND admin.role='admin' AND "
    "admin.disabled=0) ";

const std::string& owner_playlists_sql() {
    static const std::string sql =
        std::string(kHeaderColumns) + "AND p.owner_user_id=? ORDER BY p.updated_at DESC";
    return sql;
}

const std::string& any_playlist_sql() {
    static const std::string sql = std::string(kHeaderColumns) + "AND p.id=?";
    return sql;
}

} // namespace

std::vector<storage::rows::PlaylistSummary> playlists_of_account(const storage::Database& db,
                                                                 const util::Uuid& administrator,
                                                                 std::string_view username) {
    return catalog::guarded([&] {
        auto conn = db.acquire();
        std::string target;
        {
            auto stmt = conn->cached(kTargetAccount);
            stmt.bind(1, username).bind(2, administrator.to_string());
            const auto found = stmt.scalar_text();
            if (!found) {
                throw util::ServiceError::not_found();
            }
            target = *found;
        }
        auto stmt = conn->cached(owner_playlists_sql());
        stmt.bind(1, administrator.to_string()).bind(2, target);
        std::vector<storage::rows::PlaylistItem> headers;
        for (const auto row : stmt.rows()) {
            headers.push_back(decode_playlist_row(row, storage::decode_uuid(row.text("id")), {}));
        }
        return summarize(*conn, administrator, std::move(headers));
    });
}

std::optional<storage::rows::PlaylistItem>
any_playlist(const storage::Database& db, const util::Uuid& administrator, const util::Uuid& id) {
    return catalog::guarded([&]() -> std::optional<storage::rows::PlaylistItem> {
        auto conn = db.acquire();
        auto stmt = conn->cached(any_playlist_sql());
        stmt.bind(1, administrator.to_string()).bind(2, id.to_string());
        std::vector<storage::rows::PlaylistItem> found;
        for (const auto row : stmt.rows()) {
            const util::Uuid playlist = storage::decode_uuid(row.text("id"));
            found.push_back(decode_playlist_row(
                row, playlist, playlist_track_ids(*conn, administrator, playlist)));
        }
        if (found.empty()) {
            return std::nullopt;
        }
        return std::move(found.front());
    });
}

} // namespace tarnwick::services::playlists
