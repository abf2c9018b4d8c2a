#include "services/playlists/smart_playlists.hpp"

#include "catalog/songs.hpp"
#include "services/playlists/smart_evaluation.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "storage/service_call.hpp"
#include "storage/text_columns.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"

namespace tarnwick::services::playlists {

namespace {

constexpr std::string_view kPlaylistsLogTarget =
    "tarnwick_server::services::smart_playlists::playlists";

constexpr std::string_view kSelect =
    "SELECT sp.id, sp.owner_user_id, a.username AS owner_username, sp.name, sp.comment, "
    "sp.public, sp.rules_json, sp.created_at, sp.updated_at "
    "FROM smart_playlist sp JOIN account a ON a.id=sp.owner_user_id ";

constexpr std::int64_t kMaxOwnedPlaylists = 100;

// Runs `work`, turning the storage layer's failures into the Database service error.
// A name trimmed, 1 to 200 characters; Invalid otherwise.
std::string checked_name(std::string_view name) {
    const std::string_view trimmed = util::trim(name);
    if (trimmed.empty() || util::char_count(trimmed) > 200 || util::has_control_char(trimmed)) {
        throw util::ServiceError::invalid();
    }
    return std::string(trimmed);
}

std::int64_t total_duration(const std::vector<storage::rows::SongItem>& songs) {
    std::int64_t total = 0;
    for (const storage::rows::SongItem& song : songs) {
        total += song.duration_ms;
    }
    return total;
}

std::vector<storage::rows::SongItem> load_for(const services::ServiceState& state,
                                              const util::Uuid& reader,
                                              const std::vector<util::Uuid>& ids,
                                              Deadline deadline) {
    if (ids.empty()) {
        return {};
    }
    auto conn = storage::service_call([&] { return state.db->acquire(deadline); });
    return catalog::load_songs(*conn, ids, reader);
}

} // namespace

std::optional<SmartPlaylistItem> SmartPlaylistItem::from_row(const storage::Row& row) {
    const std::string rules_text = storage::col_text(row, "rules_json");
    auto parsed = SmartRules::parse(rules_text);
    if (std::holds_alternative<RuleRefusal>(parsed)) {
        util::log_warn(kPlaylistsLogTarget,
                       "a smart playlist carries rules this server cannot read; it "
                       "is skipped");
        return std::nullopt;
    }
    SmartPlaylistItem item;
    item.id = storage::decode_uuid(storage::col_text(row, "id"));
    item.owner_id = storage::decode_uuid(storage::col_text(row, "owner_user_id"));
    item.owner_username = storage::col_text(row, "owner_username");
    item.name = storage::col_text(row, "name");
    item.comment = storage::col_opt_text(row, "comment");
    item.is_public = storage::col_int(row, "public") != 0;
    item.rules = std::move(std::get<SmartRules>(parsed));
    item.created_at = storage::col_int(row, "created_at");
    item.updated_at = storage::col_int(row, "updated_at");
    return item;
}

SmartPlaylistItem read_smart_playlist(const services::ServiceState& state, const util::Uuid& reader,
                                      const util::Uuid& playlist, Deadline deadline) {
    std::optional<SmartPlaylistItem> item = storage::service_call([&] {
        auto conn = state.db->acquire(deadline);
        auto stmt = conn->cached(std::string(kSelect) +
                                 "WHERE sp.id=? AND (sp.owner_user_id=? OR (sp.public=1 AND "
                                 "a.disabled=0))");
        stmt.bind(1, playlist.to_string());
        stmt.bind(2, reader.to_string());
        if (!stmt.step()) {
            return std::optional<SmartPlaylistItem>();
        }
        return SmartPlaylistItem::from_row(stmt.row());
    });
    if (!item) {
        throw util::ServiceError::not_found();
    }
    const auto ids = evaluate(state, item->owner_id, item->rules, deadline);
    auto songs = storage::service_call([&] { return load_for(state, reader, ids, deadline); });
    item->evaluated_at = util::now_millis();
    item->song_count = static_cast<std::int64_t>(songs.size());
    item->duration_ms = total_duration(songs);
    item->songs = std::move(songs);
    state.services->smart_playlists->summaries.record(
        item->id, reader,
        SmartSummary{item->updated_at, *item->evaluated_at, *item->song_count, *item->duration_ms});
    return std::move(*item);
}

std::vector<SmartPlaylistItem> read_smart_playlists(const services::ServiceState& state,
                                                    const util::Uuid& reader, bool include_public) {
    std::vector<SmartPlaylistItem> items = storage::service_call([&] {
        auto conn = state.db->acquire();
        auto stmt = conn->cached(std::string(kSelect) +
                                 "WHERE sp.owner_user_id=? OR (? = 1 AND sp.public=1 AND "
                                 "a.disabled=0) ORDER BY sp.owner_user_id<>?, sp.updated_at "
                                 "DESC, sp.id");
        const std::string id = reader.to_string();
        stmt.bind(1, id);
        stmt.bind(2, include_public ? 1 : 0);
        stmt.bind(3, id);
        std::vector<SmartPlaylistItem> out;
        while (stmt.step()) {
            if (auto item = SmartPlaylistItem::from_row(stmt.row())) {
                out.push_back(std::move(*item));
            }
        }
        return out;
    });
    const auto& cache = state.services->smart_playlists->summaries;
    for (SmartPlaylistItem& item : items) {
        if (const auto summary = cache.lookup(item.id, reader, item.updated_at)) {
            item.evaluated_at = summary->evaluated_at;
            item.song_count = summary->song_count;
            item.duration_ms = summary->duration_ms;
        }
    }
    return items;
}

SmartPlaylistItem create_smart_playlist(const services::ServiceState& state,
                                        const util::Uuid& owner, const SmartRules& rules,
                                        const NewSmartPlaylist& fields, Deadline deadline) {
    const std::string name = checked_name(fields.name);
    const auto comment = storage::normalize_smart_playlist_comment(fields.comment);
    const util::Uuid id = util::Uuid::v4();
    const std::int64_t now = util::now_millis();
    const std::string rules_json = rules.to_canonical_json();
    storage::service_call([&] {
        const auto guard = storage::write_lock(*state.db, deadline);
        auto tx = storage::begin_immediate(*state.db);
        auto count = tx->prepare("SELECT COUNT(*) FROM smart_playlist WHERE owner_user_id=?");
        count.bind(1, owner.to_string());
        count.step();
        if (count.row().integer(0) > kMaxOwnedPlaylists - 1) {
            tx.rollback();
            throw util::ServiceError::conflict();
        }
        auto insert = tx->prepare(
            "INSERT INTO smart_playlist (id, owner_user_id, name, comment, public, rules_json, "
            "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        insert.bind(1, id.to_string());
        insert.bind(2, owner.to_string());
        insert.bind(3, name);
        insert.bind(4, comment);
        insert.bind(5, fields.is_public ? 1 : 0);
        insert.bind(6, rules_json);
        insert.bind(7, now);
        insert.bind(8, now);
        insert.run();
        tx.commit();
    });
    return read_smart_playlist(state, owner, id, deadline);
}

SmartPlaylistItem update_smart_playlist(const services::ServiceState& state,
                                        const util::Uuid& owner, const util::Uuid& playlist,
                                        const SmartPlaylistChanges& changes, Deadline deadline) {
    const bool clear_comment = changes.comment && util::trim(*changes.comment).empty();
    std::optional<std::string> name;
    if (changes.name) {
        name = checked_name(*changes.name);
    }
    const auto comment = storage::normalize_smart_playlist_comment(changes.comment);
    std::optional<std::string> rules_json;
    if (changes.rules) {
        rules_json = changes.rules->to_canonical_json();
    }
    const std::int64_t now = util::now_millis();
    const std::int64_t changed = storage::service_call([&] {
        const auto guard = storage::write_lock(*state.db, deadline);
        auto conn = state.db->acquire(deadline);
        auto stmt = conn->cached(
            "UPDATE smart_playlist SET name=COALESCE(?, name), comment=CASE WHEN ? = 1 THEN NULL "
            "ELSE COALESCE(?, comment) END, public=COALESCE(?, public), "
            "rules_json=COALESCE(?, rules_json), updated_at=? WHERE owner_user_id=? AND id=?");
        stmt.bind(1, name);
        stmt.bind(2, clear_comment ? 1 : 0);
        stmt.bind(3, comment);
        if (changes.is_public) {
            stmt.bind(4, *changes.is_public ? 1 : 0);
        } else {
            stmt.bind_null(4);
        }
        stmt.bind(5, rules_json);
        stmt.bind(6, now);
        stmt.bind(7, owner.to_string());
        stmt.bind(8, playlist.to_string());
        return stmt.run();
    });
    if (changed == 0) {
        throw util::ServiceError::not_found();
    }
    return read_smart_playlist(state, owner, playlist, deadline);
}

SmartPlaylistPreview preview_rules(const services::ServiceState& state, const util::Uuid& caller,
                                   const SmartRules& rules, Deadline deadline) {
    const auto ids = evaluate(state, caller, rules, deadline);
    SmartPlaylistPreview preview;
    preview.songs = storage::service_call([&] { return load_for(state, caller, ids, deadline); });
    preview.song_count = static_cast<std::int64_t>(preview.songs.size());
    preview.duration_ms = total_duration(preview.songs);
    return preview;
}

void remove_smart_playlist(const services::ServiceState& state, const util::Uuid& caller,
                           const util::Uuid& playlist, Deadline deadline) {
    const std::int64_t removed = storage::service_call([&] {
        const auto guard = storage::write_lock(*state.db, deadline);
        auto conn = state.db->acquire(deadline);
        auto stmt = conn->cached("DELETE FROM smart_playlist WHERE owner_user_id=? AND id=?");
        stmt.bind(1, caller.to_string());
        stmt.bind(2, playlist.to_string());
        return stmt.run();
    });
    if (removed == 0) {
        throw util::ServiceError::not_found();
    }
}

} // namespace tarnwick::services::playlists
