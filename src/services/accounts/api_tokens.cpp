#include "services/accounts/api_tokens.hpp"

#include <limits>

#include "auth/security.hpp"
#include "storage/accounts/account_store.hpp"
#include "storage/database.hpp"
#include "storage/service_call.hpp"
#include "util/clock.hpp"
#include "util/saturating.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"

namespace tarnwick::services::accounts {

namespace {

using util::saturating_add;

} // namespace

CreatedApiToken create_api_token(const storage::Database& db, const util::Uuid& actor,
                                 const util::Uuid& owner, std::string_view name,
                                 const std::vector<std::string>& scopes,
                                 std::optional<std::int64_t> expires_at,
                                 storage::accounts::ActorCheck check) {
    const std::string_view trimmed_name = util::trim(name);
    if (trimmed_name.empty() || util::char_count(trimmed_name) > max_token_name_chars ||
        util::has_control_char(trimmed_name)) {
        throw util::ServiceError::invalid();
    }
    std::vector<std::string> trimmed_scopes;
    trimmed_scopes.reserve(scopes.size());
    for (const auto& scope : scopes) {
        const std::string_view trimmed = util::trim(scope);
        if (trimmed.empty()) {
            throw util::ServiceError::invalid();
        }
        trimmed_scopes.emplace_back(trimmed);
    }
    CreatedApiToken created;
    created.secret = auth::random_token("twapi_");
    const auto digest = auth::sha256(created.secret);
    const std::int64_t created_at = util::now_millis();
    created.record = tarnwick::storage::service_call([&] {
        auto guard = storage::write_lock(db);
        const util::Uuid id = util::Uuid::v4();
        auto tx = storage::begin_immediate(db);
        storage::accounts::check_actor(*tx, check, actor);
        storage::rows::ApiTokenRecord record;
        {
            auto stmt = tx->cached(
                "INSERT INTO api_token (id, user_id, name, token_hash, scopes_json, expires_at, "
                "created_at) VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id, name, scopes_json, "
                "expires_at, created_at, last_used_at, revoked_at");
            stmt.bind(1, id.to_string())
                .bind(2, owner.to_string())
                .bind(3, trimmed_name)
                .bind(4, std::vector<std::uint8_t>(digest.begin(), digest.end()))
                .bind(5, storage::encode_json(trimmed_scopes))
                .bind(6, expires_at)
                .bind(7, created_at);
            if (!stmt.step()) {
                throw storage::Error("query returned no rows");
            }
            record = storage::rows::ApiTokenRecord::from_row(stmt.row());
            while (stmt.step()) {
            }
        }
        storage::audit::insert_audit_event(
            *tx, {actor, storage::audit::api_token_created, id, created_at});
        tx.commit();
        return record;
    });
    return created;
}

std::optional<std::int64_t> own_token_expiry(std::int64_t now,
                                             std::optional<std::int64_t> lifetime_ms,
                                             std::optional<std::int64_t> caller_expiry) {
    if (!lifetime_ms) {
        return caller_expiry;
    }
    const std::int64_t expiry = saturating_add(now, *lifetime_ms);
    if (caller_expiry && *caller_expiry < expiry) {
        return caller_expiry;
    }
    return expiry;
}

std::vector<storage::rows::ApiTokenRecord> list_api_tokens(const storage::Database& db,
                                                           const util::Uuid& owner) {
    return tarnwick::storage::service_call([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached("SELECT id, name, scopes_json, expires_at, created_at, "
                                 "last_used_at, revoked_at FROM api_token WHERE user_id = ? "
                                 "ORDER BY created_at DESC, id");
        stmt.bind(1, owner.to_string());
        return storage::collect_rows<storage::rows::ApiTokenRecord>(
            stmt,
            [](const storage::Row& row) { return storage::rows::ApiTokenRecord::from_row(row); });
    });
}

void revoke_api_token(const storage::Database& db, const util::Uuid& actor, const util::Uuid& owner,
                      const util::Uuid& token_id, storage::accounts::ActorCheck check) {
    const bool revoked = tarnwick::storage::service_call([&] {
        const std::int64_t now = util::now_millis();
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        storage::accounts::check_actor(*tx, check, actor);
        std::int64_t changed = 0;
        {
            auto stmt = tx->cached("UPDATE api_token SET revoked_at = ? WHERE id = ? AND "
                                   "user_id = ? AND revoked_at IS NULL");
            stmt.bind(1, now).bind(2, token_id.to_string()).bind(3, owner.to_string());
            changed = stmt.run();
        }
        if (changed == 1) {
            storage::audit::insert_audit_event(
                *tx, {actor, storage::audit::api_token_revoked, token_id, now});
        }
        tx.commit();
        return changed == 1;
    });
    if (!revoked) {
        throw util::ServiceError::not_found();
    }
}

void require_admin(const storage::Database& db, const util::Uuid& account_id) {
    const auto account = tarnwick::storage::service_call(
        [&] { return storage::accounts::find_by_id(db, account_id); });
    if (!account || account->role != storage::rows::AccountRole::Admin || account->disabled) {
        throw util::ServiceError::forbidden();
    }
}

} // namespace tarnwick::services::accounts
