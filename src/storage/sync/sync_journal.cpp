#include "storage/sync/sync_journal.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <blake3.h>

#include "storage/decode.hpp"
#include "util/assert.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "json/writer.hpp"

namespace tarnwick::storage::sync {

namespace {

constexpr std::string_view intent_context = "tarnwick-sync-intent-v1";

void hash_part(blake3_hasher& hasher, std::string_view part) {
    std::uint64_t length = part.size();
    std::uint8_t prefix[8];
    for (int i = 0; i < 8; ++i) {
        prefix[i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    blake3_hasher_update(&hasher, prefix, sizeof prefix);
    blake3_hasher_update(&hasher, part.data(), part.size());
}

} // namespace

std::string canonical_json(const boost::json::value& payload) {
    std::string out;
    out.reserve(tarnwick::json::initial_buffer_capacity);
    tarnwick::json::write_sorted(out, payload);
    return out;
}

Fingerprint intent_hash(std::string_view operation, std::string_view entity_key,
                        const boost::json::value& payload) {
    const std::string canonical = canonical_json(payload);
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, intent_context.data(), intent_context.size());
    hash_part(hasher, operation);
    hash_part(hasher, entity_key);
    hash_part(hasher, canonical);
    Fingerprint digest{};
    blake3_hasher_finalize(&hasher, digest.data(), digest.size());
    return digest;
}

ReservationError::ReservationError(Kind kind)
    : std::runtime_error(kind == Kind::InvalidOriginDevice ? "invalid origin device"
                                                           : "intent mismatch"),
      kind_(kind) {}

util::ServiceError ReservationError::to_service_error() const {
    return kind_ == Kind::InvalidOriginDevice ? util::ServiceError::invalid()
                                              : util::ServiceError::conflict();
}

Reservation reserve_operation(storage::Connection& transaction, const util::Uuid& user_id,
                              const util::Uuid& operation_id,
                              const std::optional<util::Uuid>& origin_device_id,
                              const Fingerprint& fingerprint) {
    TW_ASSERT(transaction.in_transaction(),
              "an operation id is claimed inside the write transaction of its change");
    const std::int64_t created_at = util::now_millis();
    const std::string user = user_id.to_string();
    const std::string operation = operation_id.to_string();
    if (origin_device_id) {
        auto check = transaction.cached("SELECT EXISTS(SELECT 1 FROM device WHERE id=? AND "
                                        "user_id=? AND revoked_at IS NULL)");
        check.bind(1, origin_device_id->to_string()).bind(2, user);
        if (check.scalar_int().value_or(0) == 0) {
            util::log_warn(log_target, "sync mutation rejected for an invalid origin device",
                           {{"user_id", user},
                            {"operation_id", operation},
                            {"device_id", origin_device_id->to_string()}});
            throw ReservationError(ReservationError::Kind::InvalidOriginDevice);
        }
    }
    {
        auto claim = transaction.cached(
            "INSERT INTO sync_operation (user_id, operation_id, origin_device_id, intent_hash, "
            "created_at) VALUES (?, ?, ?, ?, ?) ON CONFLICT (user_id, operation_id) DO NOTHING");
        claim.bind(1, user).bind(2, operation);
        if (origin_device_id) {
            claim.bind(3, origin_device_id->to_string());
        } else {
            claim.bind_null(3);
        }
        claim.bind(4, std::vector<std::uint8_t>(fingerprint.begin(), fingerprint.end()));
        claim.bind(5, created_at);
        if (claim.run() == 1) {
            return {};
        }
    }
    auto earlier = transaction.cached(
        "SELECT so.result_entity_id, so.event_cursor, so.intent_hash, se.entity_type FROM "
        "sync_operation so JOIN sync_event se ON se.cursor=so.event_cursor AND "
        "se.user_id=so.user_id WHERE so.user_id=? AND so.operation_id=? AND so.applied_at IS NOT "
        "NULL");
    earlier.bind(1, user).bind(2, operation);
    if (!earlier.step()) {
        util::log_error(log_target, "sync operation exists but has no completed event",
                        {{"user_id", user}, {"operation_id", operation}});
        throw storage::Error(std::string(incomplete_operation_text));
    }
    const storage::Row row = earlier.row();
    const auto stored = storage::col_blob(row, "intent_hash");
    if (stored.size() != fingerprint.size() ||
        !std::equal(stored.begin(), stored.end(), fingerprint.begin())) {
        throw ReservationError(ReservationError::Kind::IntentMismatch);
    }
    SyncEventReceipt receipt;
    receipt.result_entity_id = storage::col_opt_uuid(row, "result_entity_id");
    receipt.cursor = storage::col_int(row, "event_cursor");
    receipt.entity_type = storage::col_text(row, "entity_type");
    receipt.operation_id = operation_id;
    receipt.replayed = true;
    return {std::move(receipt)};
}

SyncEventReceipt append_event(storage::Connection& transaction, const NewSyncEvent& event) {
    TW_ASSERT(transaction.in_transaction(),
              "a journal event lands in the transaction of its change");
    const std::int64_t now = util::now_millis();
    const std::string user = event.user_id.to_string();
    const std::string operation = event.operation_id.to_string();
    const std::optional<std::string> device =
        event.origin_device_id ? std::optional(event.origin_device_id->to_string()) : std::nullopt;
    std::int64_t cursor = 0;
    {
        // The cursor is the row id. No RETURNING: SQLite gathers returned rows in a temporary
        // table it opens and frees on every run, which cost more than the whole rest of a step.
        auto insert = transaction.cached(
            "INSERT INTO sync_event (event_id, user_id, operation_id, origin_device_id, "
            "entity_type, entity_id, action, payload_json, changed_at) VALUES (?, ?, ?, ?, ?, ?, "
            "?, ?, ?)");
        insert.bind(1, util::new_uuid_v4())
            .bind(2, user)
            .bind(3, operation)
            .bind(4, device)
            .bind(5, event.entity_type)
            .bind(6, event.entity_id.to_string())
            .bind(7, event.action)
            .bind(8, canonical_json(event.payload))
            .bind(9, now);
        insert.run();
        cursor = transaction.last_insert_rowid();
    }
    auto applied = transaction.cached("UPDATE sync_operation SET result_entity_id=?, "
                                      "event_cursor=?, applied_at=? WHERE user_id=? AND "
                                      "operation_id=?");
    applied
        .bind(1, event.result_entity_id ? std::optional(event.result_entity_id->to_string())
                                        : std::nullopt)
        .bind(2, cursor)
        .bind(3, now)
        .bind(4, user)
        .bind(5, operation)
        .run();
    return {std::string(event.entity_type), event.operation_id, cursor, event.result_entity_id,
            false};
}

namespace {

// Deletes the account's listed operations (their ids), each sought by its key.
void delete_operations(storage::Connection& transaction, const std::string& user,
                       const std::vector<std::string>& operations) {
    if (operations.empty()) {
        return;
    }
    std::string list = json::new_buffer();
    auto array = json::begin_array(list, operations.size());
    for (const auto& operation : operations) {
        json::element_str(array, operation);
    }
    json::end_array(array);
    transaction
        .cached(
            "DELETE FROM sync_operation WHERE user_id=?1 AND operation_id IN (SELECT value FROM "
            "json_each(?2))")
        .bind(1, user)
        .bind(2, list)
        .run();
}

} // namespace

std::int64_t delete_oldest_entries(storage::Connection& transaction, const util::Uuid& user_id,
                                   std::int64_t limit) {
    TW_ASSERT(transaction.in_transaction(),
              "journal entries are deleted on the caller's open transaction");
    const std::string user = user_id.to_string();
    // The events, then their operations, go by one grouped statement each, every row sought by
    // its key: a pair of statements per entry cost a heavy listener's deletion seconds more.
    std::vector<std::int64_t> cursors;
    std::vector<std::string> operations;
    {
        auto stmt = transaction.cached(
            "SELECT cursor, operation_id FROM sync_event WHERE user_id=? ORDER BY cursor LIMIT ?");
        stmt.bind(1, user).bind(2, limit);
        for (storage::Row row : stmt.rows()) {
            cursors.push_back(row.integer(0));
            operations.emplace_back(row.text(1));
        }
    }
    const auto deleted = static_cast<std::int64_t>(cursors.size());
    if (deleted > 0) {
        std::string list = json::new_buffer();
        auto array = json::begin_array(list, cursors.size());
        for (const std::int64_t cursor : cursors) {
            json::element_i64(array, cursor);
        }
        json::end_array(array);
        transaction
            .cached("DELETE FROM sync_event WHERE cursor IN (SELECT value FROM json_each(?))")
            .bind(1, list)
            .run();
        delete_operations(transaction, user, operations);
    }
    if (deleted == limit) {
        return deleted;
    }
    // No event of the account is left: the operations still here never got one.
    std::vector<std::string> unapplied;
    {
        auto stmt =
            transaction.cached("SELECT operation_id FROM sync_operation WHERE user_id=? LIMIT ?");
        stmt.bind(1, user).bind(2, limit - deleted);
        for (storage::Row row : stmt.rows()) {
            unapplied.emplace_back(row.text(0));
        }
    }
    delete_operations(transaction, user, unapplied);
    return deleted + static_cast<std::int64_t>(unapplied.size());
}

std::int64_t max_cursor(const storage::Database& db, const util::Uuid& user_id) {
    auto conn = db.acquire();
    auto stmt = conn->cached("SELECT COALESCE(MAX(cursor), 0) FROM sync_event WHERE user_id=?");
    stmt.bind(1, user_id.to_string());
    return stmt.scalar_int().value_or(0);
}

} // namespace tarnwick::storage::sync
