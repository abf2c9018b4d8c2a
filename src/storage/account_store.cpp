#include "storage/account_store.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "util/clock.hpp"
#include "util/logging.hpp"

namespace tarnwick {

namespace {
constexpr std::string_view kTarget = "tarnwick_server::storage::sessions";
constexpr auto kPruneInterval = std::chrono::hours(1);
} // namespace

namespace database {

void insert_audit_event(Connection& transaction, const AuditEvent& event) {
    auto stmt =
        transaction.cached("INSERT INTO audit_event (actor_user_id, kind, subject_id, occurred_at) "
                           "VALUES (?, ?, ?, ?)");
    if (event.actor) {
        stmt.bind(1, event.actor->to_string());
    } else {
        stmt.bind_null(1);
    }
    stmt.bind(2, event.kind);
    if (event.subject) {
        stmt.bind(3, event.subject->to_string());
    } else {
        stmt.bind_null(3);
    }
    stmt.bind(4, event.occurred_at);
    stmt.run();
}

} // namespace database

namespace accounts {

namespace {

std::optional<AccountRow> find_one(const database::Database& db, std::string_view sql,
                                   std::string_view key) {
    auto conn = db.acquire();
    auto stmt = conn->cached(sql);
    stmt.bind(1, key);
    if (!stmt.step()) {
        return std::nullopt;
    }
    return AccountRow::from_row(stmt.row());
}

} // namespace

std::optional<AccountRow> find_by_id(const database::Database& db, const util::Uuid& id) {
    return find_one(db,
                    "SELECT id, username, password_hash, role, disabled FROM account WHERE id = ?",
                    id.to_string());
}

std::optional<AccountRow> find_by_username(const database::Database& db,
                                           std::string_view username) {
    return find_one(db,
                    "SELECT id, username, password_hash, role, disabled FROM account "
                    "WHERE username = ? COLLATE NOCASE",
                    username);
}

} // namespace accounts

namespace sessions {

util::Uuid register_device(const database::Database& db, const util::Uuid& account_id,
                           std::string_view name, std::int64_t now) {
    auto guard = database::write_lock(db);
    const util::Uuid id = util::Uuid::v4();
    auto conn = db.acquire();
    auto stmt = conn->cached("INSERT INTO device (id, user_id, name, created_at, last_seen_at) "
                             "VALUES (?, ?, ?, ?, ?)");
    stmt.bind(1, id.to_string()).bind(2, account_id.to_string()).bind(3, name);
    stmt.bind(4, now).bind(5, now);
    stmt.run();
    return id;
}

std::int64_t prune_expired_authorization_codes(const database::Database& db, std::int64_t now) {
    auto guard = database::write_lock(db);
    auto conn = db.acquire();
    auto stmt = conn->cached("DELETE FROM oauth_authorization WHERE expires_at <= ?");
    stmt.bind(1, now);
    return stmt.run();
}

void prune_authorization_codes(std::stop_token stop, database::Database db) {
    std::mutex mutex;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
        try {
            const std::int64_t removed = prune_expired_authorization_codes(db, clock::now_millis());
            if (removed > 0) {
                logging::debug(kTarget, "pruned expired authorization codes",
                               {{"removed", removed}});
            }
        } catch (const std::exception& e) {
            logging::warn(kTarget, "could not prune authorization codes", {{"error", e.what()}});
        }
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, kPruneInterval, [] { return false; });
    }
}

} // namespace sessions

namespace subsonic_credentials {

bool revoke(const database::Database& db, const util::Uuid& actor, const util::Uuid& account_id,
            std::int64_t now) {
    auto guard = database::write_lock(db);
    auto tx = database::begin_immediate(db);
    bool removed = false;
    {
        auto stmt = tx->cached("DELETE FROM subsonic_credential WHERE user_id = ?");
        stmt.bind(1, account_id.to_string());
        removed = stmt.run() == 1;
    }
    if (removed) {
        database::insert_audit_event(
            *tx, {actor, audit_kind::subsonic_credential_revoked, account_id, now});
    }
    tx.commit();
    return removed;
}

} // namespace subsonic_credentials

} // namespace tarnwick
