#include "services/playlists/playlist_order.hpp"

#include <boost/json/object.hpp>

#include "services/user_data/journalled_write.hpp"
#include "storage/database.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"

namespace tarnwick::services::playlists {

VisibleSet playlist_order_collect(const std::vector<storage::rows::SongItem>& songs) {
    VisibleSet out;
    out.reserve(songs.size());
    for (const storage::rows::SongItem& song : songs) {
        out.insert(song.id);
    }
    return out;
}

std::optional<std::vector<util::Uuid>> move_visible_entry(const std::vector<util::Uuid>& ids,
                                                          const VisibleSet& visible,
                                                          std::uint64_t from, std::uint64_t to) {
    if (ids.empty() || visible.empty()) {
        return std::nullopt;
    }
    std::vector<std::size_t> v;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (visible.contains(ids[i])) {
            v.push_back(i);
        }
    }
    if (from >= v.size() || to >= v.size()) {
        return std::nullopt;
    }
    const std::size_t s = v[from];
    std::vector<util::Uuid> copy = ids;
    const util::Uuid moved = copy[s];
    copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(s));
    std::vector<std::size_t> rest;
    rest.reserve(v.size() - 1);
    for (const std::size_t i : v) {
        if (i != s) {
            rest.push_back(i > s ? i - 1 : i);
        }
    }
    std::size_t d = s;
    if (to < rest.size()) {
        d = rest[to];
    } else if (!rest.empty()) {
        d = rest.back() + 1;
    }
    copy.insert(copy.begin() + static_cast<std::ptrdiff_t>(d), moved);
    return copy;
}

std::optional<std::vector<util::Uuid>> remove_visible_entry(const std::vector<util::Uuid>& ids,
                                                            const VisibleSet& visible,
                                                            std::uint64_t position) {
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!visible.contains(ids[i])) {
            continue;
        }
        if (seen == position) {
            std::vector<util::Uuid> copy = ids;
            copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(i));
            return copy;
        }
        ++seen;
    }
    return std::nullopt;
}

storage::sync::Fingerprint intent(const util::Uuid& playlist, const OrderChange& change,
                                  const std::optional<util::Uuid>& expected_track) {
    boost::json::object payload;
    if (change.move) {
        payload["from"] = change.move->from;
        payload["to"] = change.move->to;
    } else if (change.remove) {
        payload["position"] = change.remove->position;
    }
    if (expected_track) {
        payload["track_id"] = expected_track->to_string();
    }
    return storage::sync::intent_hash(change.move ? "move" : "remove-entry",
                                      "playlist:" + playlist.to_string(), payload);
}

storage::rows::PlaylistItem rewrite_order(const services::ServiceState& state,
                                          const user_data::Operation& operation,
                                          const util::Uuid& playlist, const OrderChange& change,
                                          const std::optional<util::Uuid>& expected_track,
                                          const storage::sync::Fingerprint& intent,
                                          playlists::Deadline deadline) {
    user_data::write(
        state, operation, intent, "playlist",
        [&](storage::Connection& tx) {
            const storage::rows::PlaylistItem current =
                playlists::read_playlist(tx, operation.account_id, playlist, false);
            const std::size_t n = current.songs.size();
            const std::uint64_t shown = change.move ? change.move->from : change.remove->position;
            if (shown >= n || (change.move && change.move->to >= n)) {
                throw util::ServiceError::invalid();
            }
            if (expected_track && current.songs[shown].id != *expected_track) {
                throw util::ServiceError::conflict();
            }
            const auto ids = playlists::entry_track_ids(tx, operation.account_id, playlist);
            const VisibleSet visible = playlist_order_collect(current.songs);
            const auto reordered =
                change.move ? move_visible_entry(ids, visible, change.move->from, change.move->to)
                            : remove_visible_entry(ids, visible, change.remove->position);
            if (!reordered) {
                throw util::ServiceError::invalid();
            }
            const std::int64_t now = util::now_millis();
            tx.cached("UPDATE playlist SET updated_at=? WHERE id=? AND owner_user_id=?")
                .bind(1, now)
                .bind(2, playlist.to_string())
                .bind(3, operation.account_id.to_string())
                .run();
            tx.cached("DELETE FROM playlist_track WHERE playlist_id=?")
                .bind(1, playlist.to_string())
                .run();
            playlists::insert_entry(tx, playlist, *reordered, now);

            boost::json::object event;
            event["id"] = playlist.to_string();
            event["name"] = current.name;
            event["comment"] = user_data::text_or_null(current.comment);
            event["public"] = current.is_public;
            event["track_ids"] = user_data::id_array(*reordered);
            return user_data::Event{playlist, "upsert", std::move(event)};
        },
        deadline);
    return playlists::load_playlist(*state.db, operation.account_id, playlist, deadline);
}

} // namespace tarnwick::services::playlists
