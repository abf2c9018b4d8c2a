#include "services/user_data/favorites.hpp"

#include "catalog/remembered.hpp"

#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <boost/json/object.hpp>

#include "catalog/access.hpp"
#include "catalog/read_support.hpp"
#include "util/assert.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"

namespace tarnwick::services::user_data {

namespace {

constexpr std::string_view kStarSql =
    "INSERT INTO user_star (user_id, entity_type, entity_id, starred_at) VALUES (?, ?, ?, ?) ON "
    "CONFLICT DO UPDATE SET starred_at=excluded.starred_at";
constexpr std::string_view kUnstarSql =
    "DELETE FROM user_star WHERE user_id=? AND entity_type=? AND entity_id=?";

// Each entity is looked for in the reader's libraries one by one, by its (id, library) key: that
// key's index holds all the check needs, where a look-up by the id alone read the entity's whole
// row (a track's is wide) for its library.
constexpr std::string_view kStarredSql =
    "SELECT s.entity_type, s.entity_id, s.starred_at FROM user_star s WHERE s.user_id=? AND ( "
    "(s.entity_type='track' AND EXISTS (SELECT 1 FROM library_member m CROSS JOIN track e ON "
    "e.id=s.entity_id AND e.library_id=m.library_id WHERE m.user_id=s.user_id)) OR "
    "(s.entity_type='album' AND EXISTS (SELECT 1 FROM library_member m CROSS JOIN album e ON "
    "e.id=s.entity_id AND e.library_id=m.library_id WHERE m.user_id=s.user_id)) OR "
    "(s.entity_type='artist' AND EXISTS (SELECT 1 FROM library_member m CROSS JOIN artist e ON "
    "e.id=s.entity_id AND e.library_id=m.library_id WHERE m.user_id=s.user_id)) ) ORDER BY "
    "s.starred_at DESC";

constexpr std::string_view kResolveSql =
    "SELECT entity_type FROM (SELECT 'track' AS entity_type FROM track t JOIN library_member m ON "
    "m.library_id=t.library_id WHERE t.id=? AND m.user_id=? UNION ALL SELECT 'album' FROM album "
    "a JOIN library_member m ON m.library_id=a.library_id WHERE a.id=? AND m.user_id=? UNION ALL "
    "SELECT 'artist' FROM artist ar JOIN library_member m ON m.library_id=ar.library_id WHERE "
    "ar.id=? AND m.user_id=? )";

constexpr std::string_view kRateSql =
    "INSERT INTO user_rating (user_id, entity_type, entity_id, rating, updated_at) VALUES (?, ?, "
    "?, ?, ?) ON CONFLICT DO UPDATE SET rating=excluded.rating, updated_at=excluded.updated_at";
constexpr std::string_view kUnrateSql =
    "DELETE FROM user_rating WHERE user_id=? AND entity_type=? AND entity_id=?";

// As the stars, each entity by its (id, library) key.
constexpr std::string_view kRatingsSql =
    "SELECT r.entity_type, r.entity_id, r.rating, r.updated_at FROM user_rating r WHERE "
    "r.user_id=? AND ( (r.entity_type='track' AND EXISTS (SELECT 1 FROM library_member m CROSS "
    "JOIN track e ON e.id=r.entity_id AND e.library_id=m.library_id WHERE m.user_id=r.user_id)) "
    "OR (r.entity_type='album' AND EXISTS (SELECT 1 FROM library_member m CROSS JOIN album e ON "
    "e.id=r.entity_id AND e.library_id=m.library_id WHERE m.user_id=r.user_id)) OR "
    "(r.entity_type='artist' AND EXISTS (SELECT 1 FROM library_member m CROSS JOIN artist e ON "
    "e.id=r.entity_id AND e.library_id=m.library_id WHERE m.user_id=r.user_id)) ) ORDER BY "
    "r.updated_at DESC, r.entity_type, r.entity_id";

// Every star of the account in the order of `kStarredSql`: the same scan of the stars' key
// and the same sort (which keeps the order of its input among equal times), so that with the
// stars outside the account's libraries left out it is that list, stars of one moment included.
constexpr std::string_view kOwnStarsSql =
    "SELECT s.entity_type, s.entity_id, s.starred_at FROM user_star s WHERE s.user_id=? ORDER BY "
    "s.starred_at DESC";

// Whether one starred entity lies in one of the account's libraries, as `kStarredSql` asks it.
constexpr std::string_view kTrackStandsSql =
    "SELECT EXISTS (SELECT 1 FROM library_member m CROSS JOIN track e ON e.id=?2 AND "
    "e.library_id=m.library_id WHERE m.user_id=?1)";
constexpr std::string_view kAlbumStandsSql =
    "SELECT EXISTS (SELECT 1 FROM library_member m CROSS JOIN album e ON e.id=?2 AND "
    "e.library_id=m.library_id WHERE m.user_id=?1)";
constexpr std::string_view kArtistStandsSql =
    "SELECT EXISTS (SELECT 1 FROM library_member m CROSS JOIN artist e ON e.id=?2 AND "
    "e.library_id=m.library_id WHERE m.user_id=?1)";

// The tables whose rows decide whether a star is listed (all but the stars' own).
const std::vector<std::string>& standing_tables() {
    static const std::vector<std::string> tables = {"album", "artist", "library_member", "track"};
    return tables;
}

// Whether each star of an account is listed, by entity id: for each kind (`kind_bit`), a bit
// that it was looked up and one that it is listed. Under the counters of `standing_tables` it
// was found with.
struct KeptStanding {
    std::vector<std::int64_t> serials;
    std::unordered_map<util::Uuid, std::uint8_t, util::UuidHash> listed;
};

// An account with more stars than this is not kept (about 60 bytes each).
constexpr std::size_t kKeptStars = 250000;

// The two bits of a kind's standing (looked up, listed); none for a kind never listed.
std::uint8_t kind_bits(std::string_view kind) {
    return kind == "track" ? 0x03 : kind == "album" ? 0x0c : kind == "artist" ? 0x30 : 0;
}

bool star_listed(storage::Connection& conn, const std::string& account,
                 const storage::rows::StarredEntry& star) {
    const std::string_view sql = star.entity_type == "track"    ? kTrackStandsSql
                                 : star.entity_type == "album"  ? kAlbumStandsSql
                                 : star.entity_type == "artist" ? kArtistStandsSql
                                                                : std::string_view();
    if (sql.empty()) {
        return false;
    }
    auto stmt = conn.cached(sql);
    stmt.bind(1, account).bind(2, star.entity_id.to_string());
    return stmt.step() && stmt.row().integer(0) != 0;
}

// "<kind>:<id>": the entity enters the fingerprint through its key.
std::string entity_key(std::string_view entity_type, const util::Uuid& entity_id) {
    return std::string(entity_type) + ":" + entity_id.to_string();
}

// The one statement that changes a user-data row keyed by (account, kind, id).
void change_row(storage::Connection& tx, std::string_view sql, const util::Uuid& account,
                std::string_view entity_type, const util::Uuid& entity_id,
                std::optional<std::int64_t> value) {
    auto stmt = tx.cached(sql);
    stmt.bind(1, account.to_string()).bind(2, entity_type).bind(3, entity_id.to_string());
    if (value) {
        stmt.bind(4, *value);
    }
    stmt.run();
}

} // namespace

storage::sync::SyncEventReceipt set_starred(storage::Connection& transaction,
                                            const Operation& operation,
                                            std::string_view entity_type,
                                            const util::Uuid& entity_id, bool starred) {
    TW_ASSERT(transaction.in_transaction(),
              "a star or unstar runs inside the caller's open transaction");
    boost::json::object intent;
    intent["starred"] = starred;
    const auto fingerprint = storage::sync::intent_hash(starred ? "star" : "unstar",
                                                        entity_key(entity_type, entity_id), intent);
    return step(transaction, operation, fingerprint, "favorite", [&](storage::Connection& tx) {
        catalog::can_see_entity(tx, entity_type, entity_id, operation.account_id);
        if (starred) {
            change_row(tx, kStarSql, operation.account_id, entity_type, entity_id,
                       util::now_millis());
        } else {
            change_row(tx, kUnstarSql, operation.account_id, entity_type, entity_id, std::nullopt);
        }
        boost::json::object payload;
        payload["entity_id"] = entity_id.to_string();
        payload["entity_type"] = entity_type;
        payload["starred"] = starred;
        return Event{entity_id, starred ? "upsert" : "delete", std::move(payload)};
    });
}

std::vector<storage::rows::StarredEntry> read_starred(storage::Connection& conn,
                                                      const util::Uuid& account) {
    return catalog::guarded([&] {
        auto stmt = conn.cached(kStarredSql);
        stmt.bind(1, account.to_string());
        return storage::collect_rows<storage::rows::StarredEntry>(
            stmt,
            [](const storage::Row& row) { return storage::rows::StarredEntry::from_row(row); });
    });
}

std::vector<storage::rows::StarredEntry>
read_starred_kept(const storage::VerifiedCache* cache, storage::Connection& conn,
                  const util::Uuid& account,
                  const std::shared_ptr<const storage::VerifiedCache::Counters>& before) {
    if (cache == nullptr || !before) {
        return read_starred(conn, account);
    }
    return catalog::guarded([&] {
        const std::string user = account.to_string();
        auto kept = catalog::kept_state<KeptStanding>(
            cache, storage::VerifiedKind::FavoritesStanding, account, "stars");
        const auto& tables = standing_tables();
        const auto then = storage::VerifiedCache::serials_in(*before, tables);
        // Taken only when the tables stood from before the transaction began: its view is
        // then theirs as the standings were found.
        if (!(kept && then && *then == kept->serials)) {
            kept.reset();
        }
        std::vector<storage::rows::StarredEntry> listed;
        std::shared_ptr<KeptStanding> next; // made at the first star not looked up before
        {
            auto stmt = conn.cached(kOwnStarsSql);
            stmt.bind(1, user);
            for (storage::Row row : stmt.rows()) {
                storage::rows::StarredEntry star;
                star.entity_type = std::string(row.text(0));
                star.entity_id = storage::decode_uuid(row.text(1));
                star.starred_at = row.integer(2);
                const std::uint8_t bits = kind_bits(star.entity_type);
                const std::uint8_t looked_up = bits & 0x15;
                std::uint8_t standing = 0;
                const auto* listing = next ? next.get() : kept.get();
                if (listing != nullptr) {
                    if (const auto at = listing->listed.find(star.entity_id);
                        at != listing->listed.end()) {
                        standing = at->second;
                    }
                }
                if (bits != 0 && (standing & looked_up) == 0) {
                    if (!next) {
                        next = kept ? std::make_shared<KeptStanding>(*kept)
                                    : std::make_shared<KeptStanding>();
                    }
                    standing |= looked_up;
                    if (star_listed(conn, user, star)) {
                        standing |= bits;
                    }
                    next->listed.insert_or_assign(star.entity_id, standing);
                }
                if ((standing & bits & 0x2a) != 0) {
                    listed.push_back(std::move(star));
                }
            }
        }
        // The answer depends on these tables whether or not a look-up read them now.
        if (auto* outer = storage::TablesRead::current()) {
            for (const auto& table : tables) {
                outer->add(table);
            }
        }
        const auto now = cache->serials(tables, true);
        if (!then || !now || *then != *now) {
            // A commit to them came beside this read: the transaction's view may hold it, and
            // the kept standings may not; the list is read whole.
            return read_starred(conn, account);
        }
        if (next && next->listed.size() <= kKeptStars) {
            next->serials = *then;
            const std::size_t bytes = next->listed.size() * 60;
            catalog::keep_state_of(cache, storage::VerifiedKind::FavoritesStanding, account,
                                   "stars", std::move(next), tables, *then, bytes);
        }
        return listed;
    });
}

std::optional<std::string> resolve_entity_type(storage::Connection& conn,
                                               const util::Uuid& entity_id,
                                               const util::Uuid& account) {
    return catalog::guarded([&]() -> std::optional<std::string> {
        auto stmt = conn.cached(kResolveSql);
        const std::string id = entity_id.to_string();
        const std::string user = account.to_string();
        for (int i = 0; i < 3; ++i) {
            stmt.bind(2 * i + 1, id).bind(2 * i + 2, user);
        }
        std::vector<std::string> kinds;
        for (storage::Row row : stmt.rows()) {
            kinds.push_back(storage::col_text(row, "entity_type"));
        }
        // Two kinds of one id is ambiguous: like an id that names nothing.
        if (kinds.size() != 1) {
            return std::nullopt;
        }
        return std::move(kinds.front());
    });
}

void save_rating(const services::ServiceState& state, const Operation& operation,
                 std::string_view entity_type, const util::Uuid& entity_id, std::int64_t rating,
                 Deadline deadline) {
    // As unsigned, a negative rating is far above the bound too.
    if (static_cast<std::uint64_t>(rating) >= 6) {
        throw util::ServiceError::invalid();
    }
    boost::json::object intent;
    intent["rating"] = rating;
    const auto fingerprint =
        storage::sync::intent_hash("set-rating", entity_key(entity_type, entity_id), intent);
    write(
        state, operation, fingerprint, "rating",
        [&](storage::Connection& tx) {
            catalog::can_see_entity(tx, entity_type, entity_id, operation.account_id);
            if (rating == 0) {
                change_row(tx, kUnrateSql, operation.account_id, entity_type, entity_id,
                           std::nullopt);
            } else {
                auto stmt = tx.cached(kRateSql);
                stmt.bind(1, operation.account_id.to_string())
                    .bind(2, entity_type)
                    .bind(3, entity_id.to_string())
                    .bind(4, rating)
                    .bind(5, util::now_millis())
                    .run();
            }
            boost::json::object payload;
            payload["entity_id"] = entity_id.to_string();
            payload["entity_type"] = entity_type;
            payload["rating"] = rating;
            return Event{entity_id, rating == 0 ? "delete" : "upsert", std::move(payload)};
        },
        deadline);
}

std::vector<storage::rows::RatingItem> read_ratings(storage::Connection& conn,
                                                    const util::Uuid& account) {
    return catalog::guarded([&] {
        auto stmt = conn.cached(kRatingsSql);
        stmt.bind(1, account.to_string());
        return storage::collect_rows<storage::rows::RatingItem>(
            stmt, [](const storage::Row& row) { return storage::rows::RatingItem::from_row(row); });
    });
}

} // namespace tarnwick::services::user_data
