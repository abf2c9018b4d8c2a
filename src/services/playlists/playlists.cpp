#include "services/playlists/playlists.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "catalog/read_support.hpp"
#include "catalog/remembered.hpp"
#include "catalog/songs.hpp"
#include "catalog/visibility.hpp"
#include "services/playlists/playlist_order.hpp"
#include "services/user_data/journalled_write.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "storage/sqlite.hpp"
#include "storage/verified_cache.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"

namespace tarnwick::services::playlists {

namespace {

constexpr std::string_view kHeader =
    "SELECT p.id, p.owner_user_id, a.username AS owner_username, p.name, p.comment, p.public, "
    "p.created_at, p.updated_at FROM playlist p JOIN account a ON a.id=p.owner_user_id ";

std::string uuid_text(const util::Uuid& id) {
    return id.to_string();
}

void check_visible(storage::Connection& tx, const util::Uuid& account,
                   std::span<const util::Uuid> track_ids) {
    catalog::load_songs_exact(tx, track_ids, account);
}

} // namespace

// ---- Reads ----

storage::rows::PlaylistItem decode_playlist_row(const storage::Row& row, const util::Uuid& id,
                                                std::vector<storage::rows::SongItem> songs) {
    storage::rows::PlaylistItem item;
    item.id = id;
    item.owner_id = storage::decode_uuid(storage::col_text(row, "owner_user_id"));
    item.owner_username = storage::col_text(row, "owner_username");
    item.name = storage::col_text(row, "name");
    item.comment = storage::col_opt_text(row, "comment");
    item.is_public = storage::col_int(row, "public") != 0;
    item.created_at = storage::col_int(row, "created_at");
    item.updated_at = storage::col_int(row, "updated_at");
    item.songs = std::move(songs);
    return item;
}

std::vector<util::Uuid> entry_track_ids(storage::Connection& conn, const util::Uuid& reader,
                                        const util::Uuid& playlist) {
    return catalog::guarded([&] {
        auto stmt = conn.cached(
            "SELECT pt.track_id FROM playlist_track pt JOIN playlist p ON p.id=pt.playlist_id "
            "JOIN account a ON a.id=p.owner_user_id WHERE (p.owner_user_id=? OR (p.public=1 AND "
            "a.disabled=0)) AND p.id=? ORDER BY pt.position");
        stmt.bind(1, uuid_text(reader)).bind(2, uuid_text(playlist));
        return storage::collect_rows<util::Uuid>(
            stmt, [](const storage::Row& row) { return storage::col_uuid(row, "track_id"); });
    });
}

storage::rows::PlaylistItem read_playlist(storage::Connection& conn, const util::Uuid& reader,
                                          const util::Uuid& playlist, bool include_public) {
    return catalog::guarded([&] {
        static const std::string own = std::string(kHeader) + "WHERE p.owner_user_id=? AND p.id=?";
        static const std::string visible =
            std::string(kHeader) +
            "WHERE (p.owner_user_id=? OR (p.public=1 AND a.disabled=0)) AND p.id=?";
        auto header = conn.cached(include_public ? visible : own);
        header.bind(1, uuid_text(reader)).bind(2, uuid_text(playlist));
        if (!header.step()) {
            throw util::ServiceError::not_found();
        }
        const std::vector<util::Uuid> ids = entry_track_ids(conn, reader, playlist);
        std::vector<storage::rows::SongItem> songs = catalog::load_songs(conn, ids, reader);
        return decode_playlist_row(header.row(), playlist, std::move(songs));
    });
}

storage::rows::PlaylistItem load_playlist(const storage::Database& db, const util::Uuid& reader,
                                          const util::Uuid& playlist, Deadline deadline) {
    return catalog::guarded([&] {
        auto conn = db.acquire(deadline);
        return read_playlist(*conn, reader, playlist, true);
    });
}

namespace {

// The headers (no songs) of the playlists `read_playlists` lists, in its order.
std::vector<storage::rows::PlaylistItem>
read_headers(storage::Connection& conn, const util::Uuid& reader, bool include_public) {
    static const std::string own =
        std::string(kHeader) + "WHERE p.owner_user_id=? ORDER BY p.updated_at DESC, p.id";
    static const std::string visible = std::string(kHeader) +
                                       "WHERE p.owner_user_id=? OR (p.public=1 AND a.disabled=0) "
                                       "ORDER BY p.owner_user_id<>?, p.updated_at DESC, p.id";
    const std::string reader_text = uuid_text(reader);
    auto headers = conn.cached(include_public ? visible : own);
    headers.bind(1, reader_text);
    if (include_public) {
        headers.bind(2, reader_text);
    }
    std::vector<storage::rows::PlaylistItem> items;
    for (storage::Row row : headers.rows()) {
        const util::Uuid id = storage::decode_uuid(storage::col_text(row, "id"));
        items.push_back(decode_playlist_row(row, id, {}));
    }
    return items;
}

// Per playlist, the entries the reader sees and their whole seconds; one grouped statement over
// the entry index, whatever the number of playlists. A playlist with no visible entry has no row.
constexpr std::string_view kEntrySummarySql =
    util::sql<"SELECT pt.playlist_id, COUNT(*) AS song_count, SUM(t.duration_ms / 1000) AS "
              "duration_seconds FROM playlist_track pt JOIN track t ON t.id=pt.track_id ",
              catalog::kMemberJoin, " WHERE ", catalog::kVisibleToMember,
              " AND pt.playlist_id IN (SELECT value FROM json_each(?)) GROUP BY pt.playlist_id">;

} // namespace

std::vector<storage::rows::PlaylistSummary>
summarize(storage::Connection& conn, const util::Uuid& reader,
          std::vector<storage::rows::PlaylistItem> headers) {
    return catalog::guarded([&] {
        std::vector<storage::rows::PlaylistSummary> out;
        out.reserve(headers.size());
        if (headers.empty()) {
            return out;
        }
        std::vector<util::Uuid> ids;
        ids.reserve(headers.size());
        std::unordered_map<util::Uuid, std::size_t, util::UuidHash> index;
        for (storage::rows::PlaylistItem& header : headers) {
            ids.push_back(header.id);
            index.emplace(header.id, out.size());
            out.push_back(storage::rows::PlaylistSummary{std::move(header)});
        }
        auto stmt = conn.cached(kEntrySummarySql);
        stmt.bind(1, uuid_text(reader)).bind(2, catalog::id_array(ids));
        for (storage::Row row : stmt.rows()) {
            const auto found = index.find(storage::col_uuid(row, "playlist_id"));
            if (found == index.end()) {
                continue;
            }
            storage::rows::PlaylistSummary& summary = out[found->second];
            summary.song_count = storage::col_int(row, "song_count");
            summary.duration_seconds = storage::col_int(row, "duration_seconds");
        }
        return out;
    });
}

std::vector<storage::rows::PlaylistSummary> load_playlist_summaries(const storage::Database& db,
                                                                    const util::Uuid& reader,
                                                                    bool include_public,
                                                                    Deadline deadline) {
    // Kept per reader while every table the read looked at stands: the counts look up the track
    // of every entry of every listed playlist, some thousands of row reads for a large collection.
    return *catalog::remembered<std::vector<storage::rows::PlaylistSummary>>(
        db, storage::VerifiedKind::Playlist, reader,
        include_public ? "summaries with public" : "summaries own", [&] {
            return catalog::guarded([&] {
                auto conn = db.acquire(deadline);
                return summarize(*conn, reader, read_headers(*conn, reader, include_public));
            });
        });
}

namespace {

// Each entry's song by a binary search among the loaded ones in id order (or none, for a track
// the reader cannot see): `id_at(k)` is the id of the k-th of `count` songs in that order, and
// `index(k)` what the entry keeps of it.
template <class IdAt, class Index>
std::vector<std::uint32_t> entries_of(std::span<const util::Uuid> tracks, std::size_t count,
                                      IdAt&& id_at, Index&& index) {
    std::vector<std::uint32_t> entries;
    entries.reserve(tracks.size());
    for (const util::Uuid& track : tracks) {
        std::size_t low = 0;
        std::size_t high = count;
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            if (id_at(mid).bytes < track.bytes) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        if (low < count && id_at(low) == track) {
            entries.push_back(index(low));
        }
    }
    return entries;
}

// Each listed playlist's track ids in position order (`place`: a listed id's index).
std::vector<std::vector<util::Uuid>>
read_entries(storage::Connection& conn, const util::Uuid& reader,
             std::span<const util::Uuid> listed,
             const std::unordered_map<util::Uuid, std::size_t, util::UuidHash>& place) {
    std::vector<std::vector<util::Uuid>> tracks(listed.size());
    auto stmt = conn.cached(
        "SELECT pt.playlist_id, pt.track_id FROM playlist_track pt JOIN playlist p ON "
        "p.id=pt.playlist_id JOIN account a ON a.id=p.owner_user_id WHERE "
        "(p.owner_user_id=? OR (p.public=1 AND a.disabled=0)) AND p.id IN (SELECT value "
        "FROM json_each(?)) ORDER BY pt.playlist_id, pt.position");
    stmt.bind(1, uuid_text(reader)).bind(2, catalog::id_array(listed));
    for (storage::Row row : stmt.rows()) {
        const auto found = place.find(storage::col_uuid(row, "playlist_id"));
        if (found == place.end()) {
            continue;
        }
        tracks[found->second].push_back(storage::col_uuid(row, "track_id"));
    }
    return tracks;
}

// A listing's entries kept per reader and listed playlists while the change counters of the
// tables their statement read stand (in the database's store of kept answers): a star, a rating
// or a play leaves them, so a long listing read again after one does not walk every entry again.
struct KeptEntries {
    std::vector<util::Uuid> listed;
    std::vector<std::string> tables;
    std::vector<std::int64_t> serials;
    std::vector<std::vector<util::Uuid>> tracks;
    std::size_t entries = 0;
};

// `read_entries`, or the entries kept for the same listing. Read inside a transaction of the
// caller's, they are kept only under the counters it took before it began (`before`), and kept
// ones are taken only under those of them that still stand in its view, as the songs' texts
// are.
std::vector<std::vector<util::Uuid>>
kept_entries(const storage::Database& db, storage::Connection& conn, const util::Uuid& reader,
             bool include_public, std::span<const util::Uuid> listed,
             const std::unordered_map<util::Uuid, std::size_t, util::UuidHash>& place,
             const std::shared_ptr<const storage::VerifiedCache::Counters>& counters_before) {
    const storage::VerifiedCache* cache = storage::verified_cache(db);
    if (cache == nullptr) {
        return read_entries(conn, reader, listed, place);
    }
    const bool in_transaction = conn.in_transaction();
    const auto before = in_transaction && counters_before
                            ? cache->standing_in_view(conn, counters_before)
                            : cache->counters(true);
    const bool may_keep = before && (!in_transaction || counters_before);
    const std::string scope = include_public ? "with public" : "own";
    const auto kept = before ? catalog::kept_state<KeptEntries>(
                                   cache, storage::VerifiedKind::PlaylistEntries, reader, scope)
                             : nullptr;
    if (kept &&
        std::equal(kept->listed.begin(), kept->listed.end(), listed.begin(), listed.end())) {
        const auto serials = storage::VerifiedCache::serials_in(*before, kept->tables);
        if (serials && *serials == kept->serials) {
            // The answer these entries go into depends on the tables they were read from.
            if (auto* outer = storage::TablesRead::current()) {
                for (const auto& table : kept->tables) {
                    outer->add(table);
                }
            }
            return kept->tracks;
        }
    }
    auto next = std::make_shared<KeptEntries>();
    {
        storage::TablesRead seen;
        next->tracks = read_entries(conn, reader, listed, place);
        next->tables.assign(seen.names().begin(), seen.names().end());
    }
    if (!may_keep) {
        return std::move(next->tracks);
    }
    const auto then = storage::VerifiedCache::serials_in(*before, next->tables);
    const auto now = cache->serials(next->tables, true);
    if (!then || !now || *then != *now) {
        return std::move(next->tracks);
    }
    next->serials = *then;
    next->listed.assign(listed.begin(), listed.end());
    for (const auto& list : next->tracks) {
        next->entries += list.size();
    }
    const std::size_t bytes = (next->entries + next->listed.size()) * sizeof(util::Uuid) +
                              next->tracks.size() * sizeof(next->tracks[0]);
    auto tables = next->tables;
    auto serials = next->serials;
    catalog::keep_state_of(cache, storage::VerifiedKind::PlaylistEntries, reader, scope, next,
                           std::move(tables), std::move(serials), bytes);
    return next->tracks;
}

PlaylistListing read_listing(const storage::Database* db, storage::Connection& conn,
                             const util::Uuid& reader, bool include_public, bool as_texts,
                             std::shared_ptr<const storage::VerifiedCache::Counters> before) {
    return catalog::guarded([&] {
        PlaylistListing listing;
        listing.playlists = read_headers(conn, reader, include_public);
        const std::size_t count = listing.playlists.size();
        if (count == 0) {
            return listing;
        }
        std::vector<util::Uuid> listed;
        listed.reserve(count);
        std::unordered_map<util::Uuid, std::size_t, util::UuidHash> place;
        place.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            listed.push_back(listing.playlists[i].id);
            place.emplace(listing.playlists[i].id, i);
        }
        // Each listed playlist's track ids in position order, and all of them together.
        std::vector<std::vector<util::Uuid>> tracks =
            db != nullptr && as_texts
                ? kept_entries(*db, conn, reader, include_public, listed, place, before)
                : read_entries(conn, reader, listed, place);
        std::vector<util::Uuid> all_tracks;
        {
            std::size_t entries = 0;
            for (const auto& list : tracks) {
                entries += list.size();
            }
            all_tracks.reserve(entries);
            for (const auto& list : tracks) {
                all_tracks.insert(all_tracks.end(), list.begin(), list.end());
            }
        }
        const auto by_bytes = [](const util::Uuid& a, const util::Uuid& b) {
            return a.bytes < b.bytes;
        };
        std::sort(all_tracks.begin(), all_tracks.end(), by_bytes);
        all_tracks.erase(std::unique(all_tracks.begin(), all_tracks.end()), all_tracks.end());
        listing.entries.resize(count);
        if (as_texts) {
            // Written straight from the rows; the texts are in id order already.
            listing.texts = db != nullptr
                                ? catalog::load_song_texts(*db, conn, all_tracks, reader, before)
                                : catalog::load_song_texts(conn, all_tracks, reader);
            const auto& places = listing.texts.places;
            for (std::size_t i = 0; i < count; ++i) {
                listing.entries[i] = entries_of(
                    tracks[i], places.size(), [&](std::size_t k) { return places[k].id; },
                    [](std::size_t k) { return static_cast<std::uint32_t>(k); });
            }
            return listing;
        }
        listing.songs = catalog::load_distinct_songs(conn, all_tracks, reader);
        // The songs by id, for each entry to find its own.
        std::vector<std::uint32_t> by_id(listing.songs.size());
        for (std::size_t i = 0; i < by_id.size(); ++i) {
            by_id[i] = static_cast<std::uint32_t>(i);
        }
        std::sort(by_id.begin(), by_id.end(), [&](std::uint32_t a, std::uint32_t b) {
            return by_bytes(listing.songs[a].id, listing.songs[b].id);
        });
        for (std::size_t i = 0; i < count; ++i) {
            listing.entries[i] = entries_of(
                tracks[i], by_id.size(), [&](std::size_t k) { return listing.songs[by_id[k]].id; },
                [&](std::size_t k) { return by_id[k]; });
        }
        return listing;
    });
}

} // namespace

PlaylistListing read_playlist_listing(storage::Connection& conn, const util::Uuid& reader,
                                      bool include_public) {
    return read_listing(nullptr, conn, reader, include_public, false, nullptr);
}

PlaylistListing
read_playlist_texts(const storage::Database& db, storage::Connection& conn,
                    const util::Uuid& reader, bool include_public,
                    std::shared_ptr<const storage::VerifiedCache::Counters> counters_before) {
    return read_listing(&db, conn, reader, include_public, true, std::move(counters_before));
}

PlaylistListing load_playlist_texts(const storage::Database& db, const util::Uuid& reader,
                                    bool include_public, Deadline deadline) {
    return catalog::guarded([&] {
        auto conn = db.acquire(deadline);
        return read_playlist_texts(db, *conn, reader, include_public);
    });
}

PlaylistListing load_playlist_text(const storage::Database& db, const util::Uuid& reader,
                                   const util::Uuid& playlist, Deadline deadline,
                                   const catalog::SongForm& form) {
    return catalog::guarded([&] {
        auto conn = db.acquire(deadline);
        static const std::string visible =
            std::string(kHeader) +
            "WHERE (p.owner_user_id=? OR (p.public=1 AND a.disabled=0)) AND p.id=?";
        PlaylistListing listing;
        {
            auto header = conn->cached(visible);
            header.bind(1, uuid_text(reader)).bind(2, uuid_text(playlist));
            if (!header.step()) {
                throw util::ServiceError::not_found();
            }
            listing.playlists.push_back(decode_playlist_row(header.row(), playlist, {}));
        }
        const std::vector<util::Uuid> ids = entry_track_ids(*conn, reader, playlist);
        std::vector<util::Uuid> distinct = ids;
        std::sort(distinct.begin(), distinct.end(),
                  [](const util::Uuid& a, const util::Uuid& b) { return a.bytes < b.bytes; });
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        listing.texts = catalog::load_song_texts(db, *conn, distinct, reader, nullptr, form);
        const auto& places = listing.texts.places;
        listing.entries.push_back(entries_of(
            ids, places.size(), [&](std::size_t k) { return places[k].id; },
            [](std::size_t k) { return static_cast<std::uint32_t>(k); }));
        return listing;
    });
}

PlaylistListing load_playlist_listing(const storage::Database& db, const util::Uuid& reader,
                                      bool include_public, Deadline deadline) {
    return catalog::guarded([&] {
        auto conn = db.acquire(deadline);
        return read_playlist_listing(*conn, reader, include_public);
    });
}

std::vector<storage::rows::PlaylistItem>
read_playlists(storage::Connection& conn, const util::Uuid& reader, bool include_public) {
    PlaylistListing listing = read_playlist_listing(conn, reader, include_public);
    // Each song with the number of entries still to take it: the last one takes it by move.
    std::vector<std::uint32_t> uses(listing.songs.size(), 0);
    for (const auto& entries : listing.entries) {
        for (const std::uint32_t song : entries) {
            ++uses[song];
        }
    }
    for (std::size_t i = 0; i < listing.playlists.size(); ++i) {
        std::vector<storage::rows::SongItem>& songs = listing.playlists[i].songs;
        songs.reserve(listing.entries[i].size());
        for (const std::uint32_t song : listing.entries[i]) {
            if (--uses[song] == 0) {
                songs.push_back(std::move(listing.songs[song]));
            } else {
                songs.push_back(listing.songs[song]);
            }
        }
    }
    return std::move(listing.playlists);
}

std::vector<storage::rows::PlaylistItem> load_playlists(const storage::Database& db,
                                                        const util::Uuid& reader,
                                                        bool include_public, Deadline deadline) {
    return catalog::guarded([&] {
        auto conn = db.acquire(deadline);
        return read_playlists(*conn, reader, include_public);
    });
}

// ---- Shared pieces ----

void validate_name(std::string_view name) {
    const std::string_view trimmed = util::trim(name);
    const std::size_t count = util::char_count(trimmed);
    if (count < 1 || count > 200 || util::has_control_char(trimmed)) {
        throw util::ServiceError::invalid();
    }
}

void insert_entry(storage::Connection& transaction, const util::Uuid& playlist,
                  std::span<const util::Uuid> track_ids, std::int64_t added_at) {
    auto stmt = transaction.cached(
        "INSERT INTO playlist_track (playlist_id, track_id, position, added_at) VALUES (?, ?, ?, "
        "?)");
    const std::string playlist_text = uuid_text(playlist);
    for (std::size_t i = 0; i < track_ids.size(); ++i) {
        stmt.reset();
        stmt.bind(1, playlist_text)
            .bind(2, uuid_text(track_ids[i]))
            .bind(3, static_cast<std::int64_t>(i))
            .bind(4, added_at);
        stmt.run();
    }
}

// ---- Writes ----

storage::rows::PlaylistItem
insert_playlist(const services::ServiceState& state, const user_data::Operation& operation,
                std::string_view name, std::span<const util::Uuid> track_ids, Deadline deadline) {
    const std::string trimmed(util::trim(name));
    boost::json::object intent;
    intent["name"] = trimmed;
    intent["track_ids"] = user_data::id_array(track_ids);
    const auto fingerprint = storage::sync::intent_hash("create", "playlist", intent);

    const auto outcome = user_data::write(
        state, operation, fingerprint, "playlist",
        [&](storage::Connection& tx) {
            if (track_ids.size() > kMaxEntries) {
                throw util::ServiceError::invalid();
            }
            validate_name(trimmed);
            check_visible(tx, operation.account_id, track_ids);
            const util::Uuid id = util::Uuid::v4();
            const std::int64_t now = util::now_millis();
            auto insert = tx.cached("INSERT INTO playlist (id, owner_user_id, name, created_at, "
                                    "updated_at) VALUES (?, ?, ?, ?, ?)");
            insert.bind(1, uuid_text(id))
                .bind(2, uuid_text(operation.account_id))
                .bind(3, trimmed)
                .bind(4, now)
                .bind(5, now)
                .run();
            insert_entry(tx, id, track_ids, now);
            boost::json::object event;
            event["id"] = id.to_string();
            event["name"] = trimmed;
            event["track_ids"] = user_data::id_array(track_ids);
            return user_data::Event{id, "upsert", std::move(event)};
        },
        deadline);
    if (!outcome.result_entity_id) {
        throw util::ServiceError::conflict();
    }
    return load_playlist(*state.db, operation.account_id, *outcome.result_entity_id, deadline);
}

storage::rows::PlaylistItem apply_playlist_update(const services::ServiceState& state,
                                                  const user_data::Operation& operation,
                                                  const util::Uuid& playlist,
                                                  const PlaylistUpdate& update, Deadline deadline) {
    std::optional<std::string> new_name;
    if (update.name) {
        new_name = std::string(util::trim(*update.name));
    }
    std::vector<std::uint64_t> removals = update.remove_indexes;
    std::sort(removals.begin(), removals.end(), std::greater<>());
    removals.erase(std::unique(removals.begin(), removals.end()), removals.end());

    boost::json::object intent;
    intent["name"] = user_data::text_or_null(new_name);
    intent["comment"] = user_data::text_or_null(update.comment);
    intent["public"] =
        update.is_public ? boost::json::value(*update.is_public) : boost::json::value();
    intent["add"] = user_data::id_array(update.add);
    boost::json::array removal_values;
    for (const std::uint64_t r : removals) {
        removal_values.emplace_back(r);
    }
    intent["remove_indexes"] = std::move(removal_values);
    intent["clear_comment"] = update.clear_comment;
    if (update.clear_tracks) {
        intent["clear_tracks"] = true;
    }
    const std::string key = "playlist:" + playlist.to_string();
    const auto fingerprint = storage::sync::intent_hash("update", key, intent);

    user_data::write(
        state, operation, fingerprint, "playlist",
        [&](storage::Connection& tx) {
            if (update.add.size() > kMaxEntries) {
                throw util::ServiceError::invalid();
            }
            const storage::rows::PlaylistItem current =
                read_playlist(tx, operation.account_id, playlist, false);
            if (new_name) {
                validate_name(*new_name);
            }
            check_visible(tx, operation.account_id, update.add);
            std::vector<util::Uuid> working;
            if (!update.clear_tracks) {
                working = entry_track_ids(tx, operation.account_id, playlist);
            }
            const auto visible = playlist_order_collect(current.songs);
            std::vector<std::size_t> positions;
            for (std::size_t i = 0; i < working.size(); ++i) {
                if (visible.contains(working[i])) {
                    positions.push_back(i);
                }
            }
            for (const std::uint64_t r : removals) {
                if (r >= positions.size()) {
                    throw util::ServiceError::invalid();
                }
                working.erase(working.begin() + static_cast<std::ptrdiff_t>(positions[r]));
            }
            working.insert(working.end(), update.add.begin(), update.add.end());
            if (working.size() > kMaxEntries) {
                throw util::ServiceError::invalid();
            }
            const std::int64_t now = util::now_millis();
            auto change = tx.cached(
                "UPDATE playlist SET name=COALESCE(?, name), comment=CASE WHEN ? THEN NULL ELSE "
                "COALESCE(?, comment) END, public=COALESCE(?, public), updated_at=? WHERE id=? AND "
                "owner_user_id=?");
            change.bind(1, new_name)
                .bind(2, update.clear_comment)
                .bind(3, update.comment)
                .bind(4, update.is_public)
                .bind(5, now)
                .bind(6, uuid_text(playlist))
                .bind(7, uuid_text(operation.account_id))
                .run();
            tx.cached("DELETE FROM playlist_track WHERE playlist_id=?")
                .bind(1, uuid_text(playlist))
                .run();
            insert_entry(tx, playlist, working, now);

            std::optional<std::string> comment = current.comment;
            if (update.clear_comment) {
                comment.reset();
            } else if (update.comment) {
                comment = update.comment;
            }
            boost::json::object event;
            event["id"] = playlist.to_string();
            event["name"] = new_name ? *new_name : current.name;
            event["comment"] = user_data::text_or_null(comment);
            event["public"] = update.is_public.value_or(current.is_public);
            event["track_ids"] = user_data::id_array(working);
            return user_data::Event{playlist, "upsert", std::move(event)};
        },
        deadline);
    return load_playlist(*state.db, operation.account_id, playlist, deadline);
}

void remove_playlist(const services::ServiceState& state, const user_data::Operation& operation,
                     const util::Uuid& playlist, Deadline deadline) {
    const auto fingerprint = storage::sync::intent_hash(
        "delete", "playlist:" + playlist.to_string(), boost::json::object());
    user_data::write(
        state, operation, fingerprint, "playlist",
        [&](storage::Connection& tx) {
            const auto deleted = tx.cached("DELETE FROM playlist WHERE id=? AND owner_user_id=?")
                                     .bind(1, uuid_text(playlist))
                                     .bind(2, uuid_text(operation.account_id))
                                     .run();
            if (deleted == 0) {
                throw util::ServiceError::not_found();
            }
            return user_data::Event{playlist, "delete", boost::json::object()};
        },
        deadline);
}

storage::rows::PlaylistItem update_without_operation_id(const services::ServiceState& state,
                                                        const util::Uuid& account,
                                                        const util::Uuid& playlist,
                                                        const PlaylistUpdate& update) {
    return apply_playlist_update(
        state, user_data::Operation{account, util::Uuid::v4(), std::nullopt}, playlist, update);
}

std::vector<std::pair<util::Uuid, std::int64_t>>
own_track_marks(storage::Connection& conn, const util::Uuid& reader, OwnMark mark,
                const std::vector<util::Uuid>& songs) {
    const auto by_bytes = [](const util::Uuid& a, const util::Uuid& b) {
        return a.bytes < b.bytes;
    };
    std::vector<std::pair<util::Uuid, std::int64_t>> out;
    auto stmt = conn.cached(
        mark == OwnMark::Star
            ? "SELECT entity_id, starred_at FROM user_star WHERE user_id=? AND entity_type='track'"
            : "SELECT entity_id, rating FROM user_rating WHERE user_id=? AND entity_type='track'");
    stmt.bind(1, uuid_text(reader));
    for (storage::Row row : stmt.rows()) {
        const auto id = util::Uuid::parse_any(row.text(0));
        if (id && std::binary_search(songs.begin(), songs.end(), *id, by_bytes)) {
            out.emplace_back(*id, row.integer(1));
        }
    }
    std::sort(out.begin(), out.end(),
              [&](const auto& a, const auto& b) { return by_bytes(a.first, b.first); });
    return out;
}

std::vector<storage::rows::SongItem> playlist_track_ids(storage::Connection& conn,
                                                        const util::Uuid& account,
                                                        const util::Uuid& playlist) {
    return catalog::guarded([&] {
        auto stmt = conn.cached(
            "SELECT track_id FROM playlist_track WHERE playlist_id=? ORDER BY position");
        stmt.bind(1, playlist.to_string());
        const auto ids = storage::collect_rows<util::Uuid>(
            stmt, [](const storage::Row& row) { return storage::col_uuid(row, "track_id"); });
        return catalog::load_songs(conn, ids, account);
    });
}

} // namespace tarnwick::services::playlists
