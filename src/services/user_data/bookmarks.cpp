#include "services/user_data/bookmarks.hpp"

#include <boost/json/object.hpp>

#include "catalog/access.hpp"
#include "catalog/read_support.hpp"
#include "catalog/relations.hpp"
#include "catalog/songs.hpp"
#include "catalog/visibility.hpp"
#include "services/user_data/episodes.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"

namespace tarnwick::services::user_data {

namespace {

// The bookmark's own columns under aliases beside the song projection, whose `comment` and
// `created_at` are the track's. Both placeholders take the account.
const std::string& list_sql() {
    static const std::string sql = [] {
        constexpr std::string_view select = "SELECT ";
        std::string_view projection = catalog::kSongProjection;
        projection.remove_prefix(select.size());
        return std::string("SELECT b.position_ms, b.comment AS bookmark_comment, b.created_at AS "
                           "bookmark_created_at, b.updated_at AS bookmark_updated_at, ") +
               std::string(projection) +
               " JOIN bookmark b ON b.track_id=t.id AND b.user_id=m.user_id WHERE " +
               std::string(catalog::kVisibleToMember.view()) +
               " AND b.user_id=? ORDER BY b.updated_at DESC, b.track_id";
    }();
    return sql;
}

// The bookmarks' own columns in the list's order, for songs loaded by id: only those whose
// song the account sees are listed, as the join above lists them.
constexpr std::string_view kBookmarkRowsSql =
    "SELECT b.track_id, b.position_ms, b.comment AS bookmark_comment, b.created_at AS "
    "bookmark_created_at, b.updated_at AS bookmark_updated_at FROM bookmark b WHERE b.user_id=? "
    "ORDER BY b.updated_at DESC, b.track_id";

constexpr std::string_view kSaveSql =
    "INSERT INTO bookmark (user_id, track_id, position_ms, comment, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (user_id, track_id) DO UPDATE SET "
    "position_ms=excluded.position_ms, comment=excluded.comment, updated_at=excluded.updated_at";
constexpr std::string_view kRemoveSql = "DELETE FROM bookmark WHERE user_id=? AND track_id=?";

std::string bookmark_entity_key(const util::Uuid& track) {
    return "bookmark:" + track.to_string();
}

} // namespace

std::vector<storage::rows::BookmarkItem> read_bookmarks(storage::Connection& conn,
                                                        const util::Uuid& account) {
    return catalog::guarded([&] {
        std::vector<storage::rows::BookmarkItem> items;
        {
            auto stmt = conn.cached(list_sql());
            stmt.bind(1, account.to_string()).bind(2, account.to_string());
            items = storage::collect_rows<storage::rows::BookmarkItem>(
                stmt,
                [](const storage::Row& row) { return storage::rows::BookmarkItem::from_row(row); });
        }
        if (items.empty()) {
            return items;
        }
        // One batch for every song; each track stands once (one bookmark per track).
        std::vector<storage::rows::SongItem> songs;
        songs.reserve(items.size());
        for (storage::rows::BookmarkItem& item : items) {
            songs.push_back(std::move(item.song));
        }
        catalog::attach_song_relations(conn, songs, account);
        for (std::size_t i = 0; i < items.size(); ++i) {
            items[i].song = std::move(songs[i]);
        }
        return items;
    });
}

BookmarkTexts read_bookmark_texts(
    const storage::Database& db, storage::Connection& conn, const util::Uuid& account,
    const std::shared_ptr<const storage::VerifiedCache::Counters>& counters_before) {
    return catalog::guarded([&] {
        struct Row {
            util::Uuid track;
            BookmarkText bookmark;
        };
        std::vector<Row> rows;
        {
            auto stmt = conn.cached(kBookmarkRowsSql);
            stmt.bind(1, account.to_string());
            rows = storage::collect_rows<Row>(stmt, [](const storage::Row& row) {
                Row r;
                r.track = storage::col_uuid(row, "track_id");
                r.bookmark.position_ms = storage::col_int(row, "position_ms");
                r.bookmark.comment = storage::col_opt_text(row, "bookmark_comment");
                r.bookmark.created_at = storage::col_int(row, "bookmark_created_at");
                r.bookmark.updated_at = storage::col_int(row, "bookmark_updated_at");
                return r;
            });
        }
        BookmarkTexts texts;
        if (rows.empty()) {
            return texts;
        }
        std::vector<util::Uuid> ids;
        ids.reserve(rows.size());
        for (const Row& row : rows) {
            ids.push_back(row.track);
        }
        texts.songs = catalog::load_song_texts(db, conn, ids, account, counters_before);
        texts.bookmarks.reserve(rows.size());
        for (Row& row : rows) {
            if (const auto* place = texts.songs.place_of(row.track)) {
                row.bookmark.song = static_cast<std::uint32_t>(place - texts.songs.places.data());
                texts.bookmarks.push_back(std::move(row.bookmark));
            }
        }
        return texts;
    });
}

std::vector<storage::rows::BookmarkItem>
load_bookmarks(const storage::Database& db, const util::Uuid& account, Deadline deadline) {
    auto conn = catalog::guarded([&] { return db.acquire(deadline); });
    return read_bookmarks(*conn, account);
}

void save_bookmark(const services::ServiceState& state, const Operation& operation,
                   const util::Uuid& item_id, std::int64_t position_ms,
                   const std::optional<std::string>& comment, Deadline deadline) {
    if (position_ms < 0) {
        throw util::ServiceError::invalid();
    }
    if (episode_exists(*state.db, item_id)) {
        save_episode_bookmark(*state.db, operation.account_id, item_id, position_ms, comment,
                              deadline);
        return;
    }
    boost::json::object intent;
    intent["position_ms"] = position_ms;
    intent["comment"] = text_or_null(comment);
    const auto fingerprint =
        storage::sync::intent_hash("set-bookmark", bookmark_entity_key(item_id), intent);
    write(
        state, operation, fingerprint, "bookmark",
        [&](storage::Connection& tx) {
            catalog::can_see_entity(tx, "track", item_id, operation.account_id);
            const std::int64_t now = util::now_millis();
            auto stmt = tx.cached(kSaveSql);
            stmt.bind(1, operation.account_id.to_string())
                .bind(2, item_id.to_string())
                .bind(3, position_ms);
            if (comment) {
                stmt.bind(4, *comment);
            } else {
                stmt.bind(4, std::nullopt);
            }
            stmt.bind(5, now).bind(6, now).run();
            boost::json::object payload;
            payload["comment"] = text_or_null(comment);
            payload["position_ms"] = position_ms;
            payload["track_id"] = item_id.to_string();
            return Event{item_id, "upsert", std::move(payload)};
        },
        deadline);
}

void remove_bookmark(const services::ServiceState& state, const Operation& operation,
                     const util::Uuid& item_id, Deadline deadline) {
    if (episode_exists(*state.db, item_id)) {
        remove_episode_bookmark(*state.db, operation.account_id, item_id, deadline);
        return;
    }
    const auto fingerprint = storage::sync::intent_hash(
        "delete-bookmark", bookmark_entity_key(item_id), boost::json::object());
    write(
        state, operation, fingerprint, "bookmark",
        [&](storage::Connection& tx) {
            catalog::can_see_entity(tx, "track", item_id, operation.account_id);
            auto stmt = tx.cached(kRemoveSql);
            stmt.bind(1, operation.account_id.to_string()).bind(2, item_id.to_string()).run();
            boost::json::object payload;
            payload["track_id"] = item_id.to_string();
            return Event{item_id, "delete", std::move(payload)};
        },
        deadline);
}

} // namespace tarnwick::services::user_data
