#include "storage/accounts/account_store.hpp"

#include <chrono>

#include "storage/decode.hpp"
#include "storage/readers.hpp"
#include "util/assert.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/service_error.hpp"
#include "util/ticker.hpp"

namespace tarnwick::storage::accounts {

namespace {
constexpr std::string_view kTarget = "tarnwick_server::storage::sessions";
constexpr auto kPruneInterval = std::chrono::hours(1);
constexpr std::int64_t kPruneBatch = 500;
constexpr int kForeignKeyFailed = 787; // SQLITE_CONSTRAINT_FOREIGNKEY
} // namespace

namespace {

std::optional<rows::AccountRow> find_one(const storage::Database& db, std::string_view sql,
                                         std::string_view key) {
    auto conn = db.acquire();
    auto stmt = conn->cached(sql);
    stmt.bind(1, key);
    if (!stmt.step()) {
        return std::nullopt;
    }
    return rows::AccountRow::from_row(stmt.row());
}

} // namespace

std::optional<rows::AccountRow> find_by_id(const storage::Database& db, const util::Uuid& id) {
    return find_one(db,
                    "SELECT id, username, password_hash, role, disabled FROM account WHERE id = ?",
                    id.to_string());
}

std::optional<rows::AccountRow> find_by_username(const storage::Database& db,
                                                 std::string_view username) {
    return find_one(db,
                    "SELECT id, username, password_hash, role, disabled FROM account "
                    "WHERE username = ? COLLATE NOCASE",
                    username);
}

util::Uuid register_device(const storage::Database& db, const util::Uuid& account_id,
                           std::string_view name, std::int64_t now) {
    auto guard = storage::write_lock(db);
    const util::Uuid id = util::Uuid::v4();
    auto conn = db.acquire();
    auto stmt = conn->cached("INSERT INTO device (id, user_id, name, created_at, last_seen_at) "
                             "VALUES (?, ?, ?, ?, ?)");
    stmt.bind(1, id.to_string()).bind(2, account_id.to_string()).bind(3, name);
    stmt.bind(4, now).bind(5, now);
    stmt.run();
    return id;
}

std::int64_t prune_expired_authorization_codes(const storage::Database& db, std::int64_t now) {
    // In batches, each under its own turn of the write lock, so that a pass over a large backlog
    // never keeps the other writers waiting for long.
    std::int64_t removed = 0;
    for (;;) {
        std::int64_t batch = 0;
        {
            auto guard = storage::write_lock(db);
            auto conn = db.acquire();
            auto stmt =
                conn->cached("DELETE FROM oauth_authorization WHERE rowid IN (SELECT rowid FROM "
                             "oauth_authorization WHERE expires_at <= ? LIMIT ?)");
            stmt.bind(1, now).bind(2, kPruneBatch);
            batch = stmt.run();
        }
        removed += batch;
        if (batch < kPruneBatch) {
            return removed;
        }
    }
}

void prune_authorization_codes(std::stop_token stop, storage::Database db) {
    util::run_every(stop, kPruneInterval, [&] {
        try {
            const std::int64_t removed = prune_expired_authorization_codes(db, util::now_millis());
            if (removed > 0) {
                util::log_debug(kTarget, "pruned expired authorization codes",
                                {{"removed", removed}});
            }
        } catch (const std::exception& e) {
            util::log_warn(kTarget, "could not prune authorization codes", {{"error", e.what()}});
        }
    });
}

void insert_oauth_authorization(storage::Connection& transaction, const OAuthGrant& grant) {
    TW_ASSERT(transaction.in_transaction(),
              "a grant is inserted on the caller's write transaction");
    auto stmt = transaction.cached(
        "INSERT INTO oauth_authorization (code_hash, user_id, client_id, redirect_uri, "
        "code_challenge, device_name, created_at, expires_at, scopes_json, origin) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    stmt.bind(1, std::as_bytes(std::span(grant.code_hash)));
    stmt.bind(2, grant.user_id.to_string()).bind(3, grant.client_id);
    stmt.bind(4, grant.redirect_uri).bind(5, grant.code_challenge).bind(6, grant.device_name);
    stmt.bind(7, grant.created_at).bind(8, grant.expires_at);
    stmt.bind(9, storage::encode_json(grant.scopes));
    stmt.bind(10, rows::session_origin_text(grant.origin));
    stmt.run();
}

std::optional<OAuthGrant>
redeem_oauth_authorization(const storage::Database& db, std::span<const std::uint8_t, 32> digest,
                           std::int64_t now,
                           std::optional<std::chrono::steady_clock::time_point> deadline) {
    auto guard = storage::write_lock(db, deadline);
    auto conn = db.acquire(deadline);
    // Deciding that the code is good and spending it are one statement, so of two presentations
    // exactly one gets the row.
    auto stmt = conn->cached(
        "UPDATE oauth_authorization SET redeemed_at = ? WHERE code_hash = ? AND redeemed_at IS "
        "NULL AND expires_at > ? RETURNING user_id, client_id, redirect_uri, code_challenge, "
        "device_name, scopes_json, origin");
    stmt.bind(1, now).bind(2, std::as_bytes(digest)).bind(3, now);
    if (!stmt.step()) {
        return std::nullopt;
    }
    const auto row = stmt.row();
    OAuthGrant grant;
    grant.user_id = storage::decode_uuid(row.text(0));
    grant.client_id = std::string(row.text(1));
    grant.redirect_uri = std::string(row.text(2));
    grant.code_challenge = std::string(row.text(3));
    grant.device_name = std::string(row.text(4));
    grant.scopes = storage::decode_json(row.text(5));
    grant.origin = rows::parse_session_origin(row.text(6));
    while (stmt.step()) {
    }
    return grant;
}

ProviderOnlyEnforced enforce_provider_only(const storage::Database& db, std::int64_t now) {
    ProviderOnlyEnforced out;
    auto guard = storage::write_lock(db);
    auto tx = storage::begin_immediate(db);
    {
        auto stmt = tx->cached(
            "UPDATE session SET revoked_at = ? WHERE revoked_at IS NULL AND origin <> 'oidc'");
        stmt.bind(1, now);
        out.sessions_revoked = stmt.run();
    }
    {
        auto stmt = tx->cached("UPDATE oauth_authorization SET redeemed_at = ? WHERE redeemed_at "
                               "IS NULL AND origin <> 'oidc'");
        stmt.bind(1, now);
        out.codes_spent = stmt.run();
    }
    {
        auto stmt =
            tx->cached("INSERT INTO audit_event (kind, occurred_at, details_json) VALUES (?, ?, "
                       "json_object('sessions_revoked', ?, 'codes_spent', ?))");
        stmt.bind(1, audit::oidc_only_enforced).bind(2, now);
        stmt.bind(3, out.sessions_revoked).bind(4, out.codes_spent);
        stmt.run();
    }
    tx.commit();
    return out;
}

void is_admin(storage::Connection& conn, const util::Uuid& account_id) {
    // An account whose deletion has begun (it runs in batches) acts as deleted already: two
    // administrators deleting each other leave one, as when a deletion was one transaction.
    auto stmt = conn.cached(
        "SELECT 1 FROM account WHERE id = ?1 AND role = 'admin' AND disabled = 0 AND NOT EXISTS "
        "(SELECT 1 FROM pending_deletion WHERE kind = 'account' AND subject_id = ?1)");
    stmt.bind(1, account_id.to_string());
    if (!stmt.step()) {
        throw util::ServiceError::forbidden();
    }
}

void check_actor(storage::Connection& transaction, ActorCheck check, const util::Uuid& actor) {
    TW_ASSERT(transaction.in_transaction(),
              "the actor is checked again inside the writer's transaction");
    if (check == ActorCheck::Admin) {
        is_admin(transaction, actor);
    }
}

std::optional<CredentialTimes> credential_status(const storage::Database& db,
                                                 const util::Uuid& account_id) {
    auto conn = db.acquire();
    auto stmt =
        conn->cached("SELECT created_at, updated_at FROM subsonic_credential WHERE user_id = ?");
    stmt.bind(1, account_id.to_string());
    if (!stmt.step()) {
        return std::nullopt;
    }
    return CredentialTimes{stmt.row().integer(0), stmt.row().integer(1)};
}

bool rotate_credential(const storage::Database& db, const util::Uuid& account_id,
                       const NewCredential& credential, std::int64_t now) {
    auto guard = storage::write_lock(db);
    auto tx = storage::begin_immediate(db);
    bool replaced = false;
    {
        auto stmt = tx->cached("UPDATE subsonic_credential SET password_nonce = ?, "
                               "password_ciphertext = ?, api_key_hash = ?, updated_at = ? "
                               "WHERE user_id = ?");
        stmt.bind(1, std::as_bytes(credential.nonce)).bind(2, std::as_bytes(credential.ciphertext));
        stmt.bind(3, std::as_bytes(credential.key_digest))
            .bind(4, now)
            .bind(5, account_id.to_string());
        replaced = stmt.run() == 1;
    }
    if (replaced) {
        storage::audit::insert_audit_event(
            *tx, {account_id, audit::subsonic_credential_rotated, account_id, now});
    }
    tx.commit();
    return replaced;
}

void set_credential(const storage::Database& db, const util::Uuid& actor,
                    const util::Uuid& account_id, const NewCredential& credential, std::int64_t now,
                    ActorCheck check) {
    auto guard = storage::write_lock(db);
    auto tx = storage::begin_immediate(db);
    check_actor(*tx, check, actor);
    try {
        auto stmt = tx->cached(
            "INSERT INTO subsonic_credential (user_id, password_nonce, password_ciphertext, "
            "api_key_hash, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?) "
            "ON CONFLICT (user_id) DO UPDATE SET password_nonce = excluded.password_nonce, "
            "password_ciphertext = excluded.password_ciphertext, "
            "api_key_hash = excluded.api_key_hash, updated_at = excluded.updated_at");
        stmt.bind(1, account_id.to_string()).bind(2, std::as_bytes(credential.nonce));
        stmt.bind(3, std::as_bytes(credential.ciphertext));
        stmt.bind(4, std::as_bytes(credential.key_digest));
        stmt.bind(5, now).bind(6, now);
        stmt.run();
    } catch (const storage::Error& e) {
        // The account was found before the lock and deleted since: its id no longer satisfies
        // the foreign key. The transaction rolls back when `tx` goes.
        if (e.extended_code() == kForeignKeyFailed) {
            throw util::ServiceError::not_found();
        }
        throw;
    }
    storage::audit::insert_audit_event(*tx,
                                       {actor, audit::subsonic_credential_set, account_id, now});
    tx.commit();
}

bool revoke_credential(const storage::Database& db, const util::Uuid& actor,
                       const util::Uuid& account_id, std::int64_t now, ActorCheck check) {
    auto guard = storage::write_lock(db);
    auto tx = storage::begin_immediate(db);
    check_actor(*tx, check, actor);
    bool removed = false;
    {
        auto stmt = tx->cached("DELETE FROM subsonic_credential WHERE user_id = ?");
        stmt.bind(1, account_id.to_string());
        removed = stmt.run() == 1;
    }
    if (removed) {
        storage::audit::insert_audit_event(
            *tx, {actor, audit::subsonic_credential_revoked, account_id, now});
    }
    tx.commit();
    return removed;
}

namespace {

constexpr std::string_view kByApiKeySql =
    "SELECT a.id, a.username, a.password_hash, a.role, a.disabled, c.password_nonce, "
    "c.password_ciphertext FROM account a JOIN subsonic_credential c ON c.user_id=a.id WHERE "
    "c.api_key_hash=? AND a.disabled=0";

constexpr std::string_view kByUsernameSql =
    "SELECT a.id, a.username, a.password_hash, a.role, a.disabled, c.password_nonce, "
    "c.password_ciphertext FROM account a JOIN subsonic_credential c ON c.user_id=a.id WHERE "
    "a.username=? COLLATE NOCASE AND a.disabled=0";

template <class Key>
std::optional<rows::SubsonicCredentialRow> find_credential(const storage::Database& db,
                                                           std::string_view sql, const Key& key) {
    auto conn = storage::read_connection(db);
    auto stmt = conn->cached(sql);
    stmt.bind(1, key);
    if (!stmt.step()) {
        return std::nullopt;
    }
    return rows::SubsonicCredentialRow::from_row(stmt.row());
}

} // namespace

std::optional<rows::SubsonicCredentialRow>
find_credential_by_api_key(const storage::Database& db, std::span<const std::byte> key_digest) {
    return find_credential(db, kByApiKeySql, key_digest);
}

std::optional<rows::SubsonicCredentialRow> find_credential_by_username(const storage::Database& db,
                                                                       std::string_view username) {
    return find_credential(db, kByUsernameSql, username);
}

} // namespace tarnwick::storage::accounts
