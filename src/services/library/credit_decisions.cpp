#include "services/library/credit_decisions.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "catalog/credits.hpp"
#include "catalog/derivations.hpp"
#include "catalog/reapply.hpp"
#include "services/library/folder_store.hpp"
#include "services/service_state.hpp"
#include "storage/catalog/credit_parts.hpp"
#include "storage/catalog/library_events.hpp"
#include "storage/decode.hpp"
#include "storage/service_call.hpp"
#include "storage/sync/sync_signals.hpp"
#include "util/assert.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"

namespace tarnwick::services::library {

namespace {

// Artists whose name holds one of the four commas, with their available tracks as artist or
// album artist (each track once).
constexpr std::string_view kCommaArtistsSql =
    "SELECT a.id, a.name, COUNT(DISTINCT tp.track_id) FROM artist a "
    "JOIN track_participant tp ON tp.artist_id = a.id AND tp.role IN ('artist', 'albumartist') "
    "JOIN track t ON t.id = tp.track_id AND t.is_available = 1 "
    "WHERE a.library_id = ?1 AND (a.name LIKE '%,%' OR a.name LIKE '%\xEF\xBC\x8C%' "
    "OR a.name LIKE '%\xE3\x80\x81%' OR a.name LIKE '%\xEF\xBD\xA4%') GROUP BY a.id";
constexpr std::string_view kDecidedKeysSql =
    "SELECT credit_key FROM artist_credit_decision WHERE library_id = ?1";
constexpr std::string_view kFragmentSql =
    "SELECT COALESCE((SELECT s.album_count FROM artist_role_stats s WHERE s.artist_id = a.id "
    "AND s.role = 'albumartist'), 0) FROM artist a WHERE a.id = ?1 AND a.library_id = ?2";
constexpr std::string_view kListSql =
    "SELECT d.id, d.credit, d.decision, d.parts, a.username, d.decided_at "
    "FROM artist_credit_decision d LEFT JOIN account a ON a.id = d.decided_by "
    "WHERE d.library_id = ? ORDER BY d.decided_at DESC, d.id";
constexpr std::string_view kInUseSql =
    "SELECT EXISTS (SELECT 1 FROM track_participant WHERE artist_id = ?1) "
    "OR EXISTS (SELECT 1 FROM album WHERE album_artist_id = ?1)";
constexpr std::string_view kStarsSql =
    "SELECT user_id, starred_at FROM user_star WHERE entity_type = 'artist' AND entity_id = ?";
constexpr std::string_view kStarPartSql =
    "INSERT INTO user_star (user_id, entity_type, entity_id, starred_at) "
    "VALUES (?, 'artist', ?, ?) ON CONFLICT DO NOTHING";
constexpr std::string_view kUnstarSql =
    "DELETE FROM user_star WHERE user_id = ? AND entity_type = 'artist' AND entity_id = ?";
constexpr std::string_view kRatingsSql =
    "SELECT user_id, rating FROM user_rating WHERE entity_type = 'artist' AND entity_id = ?";
constexpr std::string_view kRatedSql =
    "SELECT 1 FROM user_rating WHERE user_id = ? AND entity_type = 'artist' AND entity_id = ?";
constexpr std::string_view kRatePartSql =
    "INSERT INTO user_rating (user_id, entity_type, entity_id, rating, updated_at) "
    "VALUES (?, 'artist', ?, ?, ?)";
constexpr std::string_view kUnrateSql =
    "DELETE FROM user_rating WHERE user_id = ? AND entity_type = 'artist' AND entity_id = ?";
constexpr std::string_view kArtistNameSql =
    "SELECT name FROM artist WHERE id = ? AND library_id = ?";
constexpr std::string_view kDecidedSql =
    "SELECT 1 FROM artist_credit_decision WHERE library_id = ? AND credit_key = ?";
constexpr std::string_view kInsertSql =
    "INSERT INTO artist_credit_decision (id, library_id, credit_key, credit, decision, parts, "
    "decided_by, decided_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kCreditTracksSql =
    "SELECT DISTINCT track_id FROM track_participant WHERE artist_id = ?";
constexpr std::string_view kUsernameSql = "SELECT username FROM account WHERE id = ?";
constexpr std::string_view kDecisionRowSql =
    "SELECT credit, decision, parts FROM artist_credit_decision WHERE id = ? AND library_id = ?";
constexpr std::string_view kDeleteSql = "DELETE FROM artist_credit_decision WHERE id = ?";

constexpr std::string_view kStarBackSql =
    "INSERT INTO user_star (user_id, entity_type, entity_id, starred_at) "
    "VALUES (?, 'artist', ?, ?) ON CONFLICT DO UPDATE SET "
    "starred_at = max(starred_at, excluded.starred_at)";
constexpr std::string_view kPartRatingsSql =
    "SELECT user_id, rating, updated_at FROM user_rating WHERE entity_type = 'artist' "
    "AND entity_id = ?";
constexpr std::string_view kRatedAtSql =
    "SELECT updated_at FROM user_rating WHERE user_id = ? AND entity_type = 'artist' "
    "AND entity_id = ?";
constexpr std::string_view kRateBackSql =
    "INSERT INTO user_rating (user_id, entity_type, entity_id, rating, updated_at) "
    "VALUES (?, 'artist', ?, ?, ?) ON CONFLICT DO UPDATE SET rating = excluded.rating, "
    "updated_at = excluded.updated_at";

constexpr std::string_view kEmptyPayload = "{}";

std::vector<std::string> texts_of(storage::Statement& stmt) {
    std::vector<std::string> out;
    while (stmt.step()) {
        out.emplace_back(stmt.row().text(0));
    }
    return out;
}

std::string json_text_array(const std::vector<std::string>& items) {
    boost::json::array array;
    for (const auto& item : items) {
        array.emplace_back(item);
    }
    return boost::json::serialize(array);
}

void record_artist_event(storage::Connection& tx, const util::Uuid& library,
                         const util::Uuid& artist, std::string_view action, std::int64_t now) {
    storage::catalog::record_library_event(tx, library, "artist", artist, action, kEmptyPayload,
                                           now, std::nullopt);
}

boost::json::object move_payload(const util::Uuid& artist, std::string_view member,
                                 boost::json::value value) {
    boost::json::object payload;
    payload["entity_id"] = artist.to_string();
    payload["entity_type"] = "artist";
    payload[member] = std::move(value);
    return payload;
}

MovedFavorite append_move(storage::Connection& tx, const util::Uuid& account,
                          const util::Uuid& operation, std::string_view entity_type,
                          const util::Uuid& artist, std::string_view action,
                          const boost::json::object& payload) {
    const boost::json::value value(payload);
    return {account,
            storage::sync::append_event(
                tx, storage::sync::NewSyncEvent{account, operation, std::nullopt, entity_type,
                                                artist, action, value, artist})};
}

} // namespace

void require_owner_or_manager(storage::Connection& conn, const util::Uuid& account,
                              const util::Uuid& library) {
    switch (member_role(conn, account, library)) {
    case storage::rows::LibraryRole::Owner:
    case storage::rows::LibraryRole::Manager:
        return;
    case storage::rows::LibraryRole::Listener:
        break;
    }
    throw util::ServiceError::forbidden();
}

std::vector<CreditCandidate> candidates(const storage::Database& db, const catalog::PidRules& rules,
                                        const util::Uuid& account, const util::Uuid& library) {
    std::vector<CreditCandidate> list = storage::service_call([&] {
        auto conn = db.acquire();
        storage::ReadTransaction tx(*conn);
        require_owner_or_manager(*conn, account, library);
        struct Row {
            std::string id;
            std::string name;
            std::int64_t tracks;
        };
        std::vector<Row> rows;
        {
            auto stmt = conn->cached(kCommaArtistsSql);
            stmt.bind(1, library.to_string());
            while (stmt.step()) {
                const auto& row = stmt.row();
                rows.push_back(
                    {std::string(row.text(0)), std::string(row.text(1)), row.integer(2)});
            }
        }
        std::unordered_set<std::string> decided;
        {
            auto stmt = conn->cached(kDecidedKeysSql);
            stmt.bind(1, library.to_string());
            for (auto& key : texts_of(stmt)) {
                decided.insert(std::move(key));
            }
        }
        std::vector<CreditCandidate> out;
        for (auto& row : rows) {
            if (!catalog::is_split_candidate(row.name) ||
                decided.contains(catalog::credit_key(row.name))) {
                continue;
            }
            CreditCandidate candidate;
            for (auto& fragment : catalog::comma_fragments(row.name)) {
                const util::Uuid id = catalog::artist_pid(rules, library, util::trim(fragment));
                auto stmt = conn->cached(kFragmentSql);
                stmt.bind(1, id.to_string()).bind(2, library.to_string());
                CreditFragment f{std::move(fragment), std::nullopt, 0};
                if (stmt.step()) {
                    f.artist_id = id;
                    f.album_count = stmt.row().integer(0);
                }
                candidate.fragments.push_back(std::move(f));
            }
            candidate.artist_id = storage::decode_uuid(row.id);
            candidate.name = std::move(row.name);
            candidate.track_count = row.tracks;
            out.push_back(std::move(candidate));
        }
        return out;
    });
    struct Key {
        std::size_t known;
        std::int64_t tracks;
        std::string lowered;
    };
    std::vector<std::pair<Key, CreditCandidate>> keyed;
    keyed.reserve(list.size());
    for (auto& candidate : list) {
        const auto known = static_cast<std::size_t>(
            std::count_if(candidate.fragments.begin(), candidate.fragments.end(),
                          [](const CreditFragment& f) { return f.artist_id.has_value(); }));
        keyed.push_back({Key{known, candidate.track_count, util::lower_key(candidate.name)},
                         std::move(candidate)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first.known != b.first.known) {
            return a.first.known > b.first.known;
        }
        if (a.first.tracks != b.first.tracks) {
            return a.first.tracks > b.first.tracks;
        }
        if (a.first.lowered != b.first.lowered) {
            return a.first.lowered < b.first.lowered; // bytes, as unsigned chars
        }
        return a.second.artist_id.to_string() < b.second.artist_id.to_string();
    });
    std::vector<CreditCandidate> sorted;
    sorted.reserve(keyed.size());
    for (auto& entry : keyed) {
        sorted.push_back(std::move(entry.second));
    }
    return sorted;
}

std::vector<storage::rows::CreditDecisionRecord>
list_decisions(const storage::Database& db, const util::Uuid& account, const util::Uuid& library) {
    return storage::service_call([&] {
        auto conn = db.acquire();
        storage::ReadTransaction tx(*conn);
        require_owner_or_manager(*conn, account, library);
        auto stmt = conn->cached(kListSql);
        stmt.bind(1, library.to_string());
        return storage::rows::collect_credit_decisions(stmt);
    });
}

CreditReapplication reapply_tracks(const catalog::PidRules& rules, storage::Connection& transaction,
                                   const std::vector<std::string>& track_ids,
                                   const util::Uuid& library, std::int64_t now) {
    TW_ASSERT(transaction.in_transaction(),
              "the decisions are re-applied on the caller's transaction");
    const auto decisions = catalog::load_credit_decisions(transaction, library);
    CreditReapplication out;
    for (const auto& text : track_ids) {
        const util::Uuid track = storage::decode_uuid(text);
        const auto result =
            catalog::reapply_track_credits(transaction, library, track, decisions, rules, now);
        if (!result.changed) {
            continue;
        }
        out.changed_tracks.emplace_back(track, result.full_hash);
        if (result.album_id) {
            out.albums.push_back(*result.album_id);
        }
    }
    std::sort(out.albums.begin(), out.albums.end(), [](const util::Uuid& a, const util::Uuid& b) {
        return a.to_string() < b.to_string();
    });
    out.albums.erase(std::unique(out.albums.begin(), out.albums.end()), out.albums.end());
    return out;
}

void record_reapply_events(storage::Connection& transaction,
                           const CreditReapplication& reapplication, const util::Uuid& library,
                           std::int64_t now) {
    for (const auto& [track, full_hash] : reapplication.changed_tracks) {
        boost::json::object payload;
        payload["full_hash"] = full_hash;
        storage::catalog::record_library_event(transaction, library, "track", track, "upsert",
                                               boost::json::serialize(payload), now, std::nullopt);
    }
    for (const auto& album : reapplication.albums) {
        storage::catalog::record_library_event(transaction, library, "album", album, "upsert",
                                               kEmptyPayload, now, std::nullopt);
    }
}

bool artist_in_use(storage::Connection& conn, const util::Uuid& artist) {
    auto stmt = conn.cached(kInUseSql);
    stmt.bind(1, artist.to_string());
    return stmt.scalar_int().value_or(0) != 0;
}

util::Uuid reserve_split_operation(storage::Connection& transaction, const util::Uuid& account,
                                   const util::Uuid& artist, std::string_view operation) {
    const util::Uuid id = util::Uuid::v4();
    boost::json::object intent;
    intent["credit_split"] = true;
    const auto fingerprint = storage::sync::intent_hash(operation, "artist:" + artist.to_string(),
                                                        boost::json::value(intent));
    try {
        if (!storage::sync::reserve_operation(transaction, account, id, std::nullopt, fingerprint)
                 .fresh()) {
            throw util::ServiceError::conflict();
        }
    } catch (const storage::sync::ReservationError&) {
        throw util::ServiceError::conflict();
    }
    return id;
}

std::vector<MovedFavorite> move_artist_favorites(storage::Connection& transaction,
                                                 const util::Uuid& joined,
                                                 const std::vector<util::Uuid>& parts,
                                                 std::int64_t now) {
    std::vector<MovedFavorite> moved;
    std::vector<std::pair<std::string, std::int64_t>> stars;
    {
        auto stmt = transaction.cached(kStarsSql);
        stmt.bind(1, joined.to_string());
        while (stmt.step()) {
            stars.emplace_back(std::string(stmt.row().text(0)), stmt.row().integer(1));
        }
    }
    for (const auto& [user_text, starred_at] : stars) {
        const util::Uuid account = storage::decode_uuid(user_text);
        for (const auto& part : parts) {
            const util::Uuid op = reserve_split_operation(transaction, account, part, "star");
            transaction.cached(kStarPartSql)
                .bind(1, account.to_string())
                .bind(2, part.to_string())
                .bind(3, starred_at)
                .run();
            moved.push_back(append_move(transaction, account, op, "favorite", part, "upsert",
                                        move_payload(part, "starred", true)));
        }
        const util::Uuid op = reserve_split_operation(transaction, account, joined, "unstar");
        transaction.cached(kUnstarSql)
            .bind(1, account.to_string())
            .bind(2, joined.to_string())
            .run();
        moved.push_back(append_move(transaction, account, op, "favorite", joined, "delete",
                                    move_payload(joined, "starred", false)));
    }
    std::vector<std::pair<std::string, std::int64_t>> ratings;
    {
        auto stmt = transaction.cached(kRatingsSql);
        stmt.bind(1, joined.to_string());
        while (stmt.step()) {
            ratings.emplace_back(std::string(stmt.row().text(0)), stmt.row().integer(1));
        }
    }
    for (const auto& [user_text, rating] : ratings) {
        const util::Uuid account = storage::decode_uuid(user_text);
        for (const auto& part : parts) {
            {
                auto probe = transaction.cached(kRatedSql);
                probe.bind(1, account.to_string()).bind(2, part.to_string());
                if (probe.step()) {
                    continue; // the account's own rating of the part wins
                }
            }
            const util::Uuid op = reserve_split_operation(transaction, account, part, "set-rating");
            transaction.cached(kRatePartSql)
                .bind(1, account.to_string())
                .bind(2, part.to_string())
                .bind(3, rating)
                .bind(4, now)
                .run();
            moved.push_back(append_move(transaction, account, op, "rating", part, "upsert",
                                        move_payload(part, "rating", rating)));
        }
        const util::Uuid op = reserve_split_operation(transaction, account, joined, "set-rating");
        transaction.cached(kUnrateSql)
            .bind(1, account.to_string())
            .bind(2, joined.to_string())
            .run();
        moved.push_back(append_move(transaction, account, op, "rating", joined, "delete",
                                    move_payload(joined, "rating", 0)));
    }
    return moved;
}

std::vector<MovedFavorite> move_part_favorites_back(storage::Connection& transaction,
                                                    const util::Uuid& part,
                                                    const util::Uuid& joined, std::int64_t now) {
    TW_ASSERT(transaction.in_transaction(),
              "favourites move back on the caller's write transaction");
    std::vector<MovedFavorite> moved;
    std::vector<std::pair<std::string, std::int64_t>> stars;
    {
        auto stmt = transaction.cached(kStarsSql);
        stmt.bind(1, part.to_string());
        while (stmt.step()) {
            stars.emplace_back(std::string(stmt.row().text(0)), stmt.row().integer(1));
        }
    }
    for (const auto& [user_text, starred_at] : stars) {
        const util::Uuid account = storage::decode_uuid(user_text);
        util::Uuid op = reserve_split_operation(transaction, account, joined, "star");
        transaction.cached(kStarBackSql)
            .bind(1, account.to_string())
            .bind(2, joined.to_string())
            .bind(3, starred_at)
            .run();
        moved.push_back(append_move(transaction, account, op, "favorite", joined, "upsert",
                                    move_payload(joined, "starred", true)));
        op = reserve_split_operation(transaction, account, part, "unstar");
        transaction.cached(kUnstarSql).bind(1, account.to_string()).bind(2, part.to_string()).run();
        moved.push_back(append_move(transaction, account, op, "favorite", part, "delete",
                                    move_payload(part, "starred", false)));
    }
    struct Rating {
        std::string user;
        std::int64_t value;
        std::int64_t updated_at;
    };
    std::vector<Rating> ratings;
    {
        auto stmt = transaction.cached(kPartRatingsSql);
        stmt.bind(1, part.to_string());
        while (stmt.step()) {
            const auto& row = stmt.row();
            ratings.push_back({std::string(row.text(0)), row.integer(1), row.integer(2)});
        }
    }
    for (const auto& rating : ratings) {
        const util::Uuid account = storage::decode_uuid(rating.user);
        std::optional<std::int64_t> joined_at;
        {
            auto probe = transaction.cached(kRatedAtSql);
            probe.bind(1, account.to_string()).bind(2, joined.to_string());
            joined_at = probe.scalar_int();
        }
        // The newer of the two ratings stays on the joined artist.
        if (!joined_at || *joined_at < rating.updated_at) {
            const util::Uuid op =
                reserve_split_operation(transaction, account, joined, "set-rating");
            transaction.cached(kRateBackSql)
                .bind(1, account.to_string())
                .bind(2, joined.to_string())
                .bind(3, rating.value)
                .bind(4, now)
                .run();
            moved.push_back(append_move(transaction, account, op, "rating", joined, "upsert",
                                        move_payload(joined, "rating", rating.value)));
        }
        const util::Uuid op = reserve_split_operation(transaction, account, part, "set-rating");
        transaction.cached(kUnrateSql).bind(1, account.to_string()).bind(2, part.to_string()).run();
        moved.push_back(append_move(transaction, account, op, "rating", part, "delete",
                                    move_payload(part, "rating", 0)));
    }
    return moved;
}

namespace {

// A decision's transaction counts its change on the library; the derivation runs after the
// commit beside the other writers (at 100,000 tracks it held the write lock for seconds inside
// the decision's transaction).
void derive_owed(const storage::Database& db, const util::Uuid& library) {
    storage::service_call([&] {
        const std::int64_t owed = [&] {
            auto conn = db.acquire();
            return catalog::owed_derivations(*conn, library);
        }();
        if (owed != 0) {
            catalog::rederive_beside_writers(db, library, owed);
        }
    });
}

} // namespace

std::vector<util::Uuid> part_artist_ids(const catalog::PidRules& rules, const util::Uuid& library,
                                        const std::vector<std::string>& parts) {
    std::vector<util::Uuid> ids;
    ids.reserve(parts.size());
    for (const auto& part : parts) {
        ids.push_back(catalog::artist_pid(rules, library, util::trim(part)));
    }
    return ids;
}

storage::rows::CreditDecisionRecord
create_decision(const services::ServiceState& state, const util::Uuid& account,
                const util::Uuid& library, const util::Uuid& artist,
                storage::rows::CreditDecisionKind decision, Deadline deadline) {
    const storage::Database& db = *state.db;
    const catalog::PidRules rules = catalog::PidRules::of(db);
    storage::rows::CreditDecisionRecord record;
    std::vector<MovedFavorite> moved;
    storage::service_call([&] {
        auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        require_owner_or_manager(*tx, account, library);
        std::optional<std::string> name;
        {
            auto stmt = tx->cached(kArtistNameSql);
            stmt.bind(1, artist.to_string()).bind(2, library.to_string());
            name = stmt.scalar_text();
        }
        if (!name) {
            throw util::ServiceError::not_found();
        }
        if (!catalog::is_split_candidate(*name)) {
            throw util::ServiceError::invalid();
        }
        const std::string key = catalog::credit_key(*name);
        {
            auto stmt = tx->cached(kDecidedSql);
            stmt.bind(1, library.to_string()).bind(2, key);
            if (stmt.step()) {
                throw util::ServiceError::conflict();
            }
        }
        const bool split = decision == storage::rows::CreditDecisionKind::Split;
        std::optional<std::vector<std::string>> parts;
        if (split) {
            parts = catalog::comma_fragments(*name);
        }
        record.id = util::Uuid::v4();
        const std::int64_t now = util::now_millis();
        tx->cached(kInsertSql)
            .bind(1, record.id.to_string())
            .bind(2, library.to_string())
            .bind(3, key)
            .bind(4, *name)
            .bind(5, storage::rows::credit_decision_text(decision))
            .bind(6, parts ? std::optional(json_text_array(*parts)) : std::nullopt)
            .bind(7, account.to_string())
            .bind(8, now)
            .run();
        if (split) {
            std::vector<std::string> tracks;
            {
                auto stmt = tx->cached(kCreditTracksSql);
                stmt.bind(1, artist.to_string());
                tracks = texts_of(stmt);
            }
            const auto reapplied = reapply_tracks(rules, *tx, tracks, library, now);
            record_reapply_events(*tx, reapplied, library, now);
            const auto part_ids = part_artist_ids(rules, library, *parts);
            for (const auto& part : part_ids) {
                record_artist_event(*tx, library, part, "upsert", now);
            }
            if (!artist_in_use(*tx, artist)) {
                moved = move_artist_favorites(*tx, artist, part_ids, now);
                record_artist_event(*tx, library, artist, "delete", now);
            }
            catalog::mark_derivations_owed(*tx, library);
        }
        {
            auto stmt = tx->cached(kUsernameSql);
            stmt.bind(1, account.to_string());
            record.decided_by = stmt.scalar_text();
        }
        tx.commit();
        record.credit = std::move(*name);
        record.decision = decision;
        record.parts = std::move(parts);
        record.decided_at = now;
    });
    if (decision == storage::rows::CreditDecisionKind::Split) {
        derive_owed(db, library);
    }
    // The lock is free again: announce the move's entries in the order they were appended.
    for (const auto& entry : moved) {
        storage::sync::publish_signal(state.sync_notices.get(), entry.account, entry.change);
    }
    return record;
}

std::vector<MovedFavorite> delete_decision(const catalog::PidRules& rules,
                                           storage::Connection& transaction,
                                           const util::Uuid& account, const util::Uuid& library,
                                           const util::Uuid& decision_id) {
    TW_ASSERT(transaction.in_transaction(),
              "a decision's removal runs on the caller's write transaction");
    require_owner_or_manager(transaction, account, library);
    std::string credit;
    std::string decision;
    std::optional<std::string> parts_text;
    {
        auto stmt = transaction.cached(kDecisionRowSql);
        stmt.bind(1, decision_id.to_string()).bind(2, library.to_string());
        if (!stmt.step()) {
            throw util::ServiceError::not_found();
        }
        const auto& row = stmt.row();
        credit = std::string(row.text(0));
        decision = std::string(row.text(1));
        if (!row.is_null(2)) {
            parts_text = std::string(row.text(2));
        }
    }
    transaction.cached(kDeleteSql).bind(1, decision_id.to_string()).run();
    std::vector<MovedFavorite> moved;
    if (decision != "split") {
        return moved;
    }
    std::vector<std::string> parts;
    if (parts_text) {
        parts = storage::catalog::read_credit_parts(std::move(*parts_text))
                    .value_or(std::vector<std::string>{});
    }
    const auto part_ids = part_artist_ids(rules, library, parts);
    std::vector<std::string> tracks;
    for (const auto& part : part_ids) {
        auto stmt = transaction.cached(kCreditTracksSql);
        stmt.bind(1, part.to_string());
        for (auto& id : texts_of(stmt)) {
            tracks.push_back(std::move(id));
        }
    }
    std::sort(tracks.begin(), tracks.end());
    tracks.erase(std::unique(tracks.begin(), tracks.end()), tracks.end());
    const std::int64_t now = util::now_millis();
    const auto reapplied = reapply_tracks(rules, transaction, tracks, library, now);
    record_reapply_events(transaction, reapplied, library, now);
    const util::Uuid joined = catalog::artist_pid(rules, library, util::trim(credit));
    const bool joined_in_use = artist_in_use(transaction, joined);
    if (joined_in_use) {
        record_artist_event(transaction, library, joined, "upsert", now);
    }
    for (const auto& part : part_ids) {
        const bool in_use = artist_in_use(transaction, part);
        record_artist_event(transaction, library, part, in_use ? "upsert" : "delete", now);
        // A part whose row the re-derivation is about to delete hands its stars and ratings
        // back to the joined artist, so none is dropped and none points at a missing artist.
        if (!in_use && joined_in_use && part != joined) {
            auto back = move_part_favorites_back(transaction, part, joined, now);
            moved.insert(moved.end(), std::make_move_iterator(back.begin()),
                         std::make_move_iterator(back.end()));
        }
    }
    catalog::mark_derivations_owed(transaction, library);
    return moved;
}

void remove_decision(const services::ServiceState& state, const util::Uuid& account,
                     const util::Uuid& library, const util::Uuid& decision_id, Deadline deadline) {
    const storage::Database& db = *state.db;
    const catalog::PidRules rules = catalog::PidRules::of(db);
    std::vector<MovedFavorite> moved;
    storage::service_call([&] {
        auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        moved = delete_decision(rules, *tx, account, library, decision_id);
        tx.commit();
    });
    derive_owed(db, library);
    // The lock is free again: announce the entries in the order they were appended.
    for (const auto& entry : moved) {
        storage::sync::publish_signal(state.sync_notices.get(), entry.account, entry.change);
    }
}

} // namespace tarnwick::services::library
