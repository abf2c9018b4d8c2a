#include "auth/authentication.hpp"

#include "storage/accounts/account_store.hpp"
#include "storage/database.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"

namespace tarnwick::auth {

namespace {

constexpr std::string_view kTarget = "tarnwick_server::auth::authentication";

std::vector<std::uint8_t> digest_bytes(std::string_view token) {
    const auto digest = sha256(token);
    return {digest.begin(), digest.end()};
}

[[noreturn]] void fail(AuthenticationError error) {
    throw AuthenticationFailure(error);
}

// Runs one revocation statement under the write lock.
void revoke(const Authenticator& auth, std::string_view sql, std::string_view token) {
    const auto digest = digest_bytes(token);
    try {
        const std::int64_t now = util::now_millis();
        auto guard = storage::write_lock(*auth.db);
        auto conn = auth.db->acquire();
        auto stmt = conn->cached(sql);
        stmt.bind(1, now).bind(2, digest);
        stmt.run();
    } catch (const storage::Error& e) {
        throw database_failed(e.what());
    }
}

} // namespace

AuthenticationFailure database_failed(std::string_view error_text) {
    util::log_error(kTarget, "authentication database operation failed", {{"error", error_text}});
    return AuthenticationFailure(AuthenticationError::Unavailable);
}

std::string checked_device_name(std::string_view name) {
    const std::string_view trimmed = util::trim(name);
    if (trimmed.empty() || trimmed.size() > max_device_name_bytes ||
        util::has_control_char(trimmed)) {
        fail(AuthenticationError::InvalidDeviceName);
    }
    return std::string(trimmed);
}

IssuedSession issue_session(const Authenticator& auth, const util::Uuid& account_id,
                            std::string_view username, storage::rows::AccountRole role,
                            const util::Uuid& device_id, const std::vector<std::string>& scopes,
                            storage::rows::SessionOrigin origin, std::int64_t now) {
    IssuedSession issued;
    issued.access_token = random_token("twa_");
    issued.refresh_token = random_token("twr_");
    const util::Uuid session_id = util::Uuid::v4();
    try {
        auto guard = storage::write_lock(*auth.db);
        auto conn = auth.db->acquire();
        auto stmt = conn->cached(
            "INSERT INTO session (id, user_id, device_id, access_token_hash, refresh_token_hash, "
            "access_expires_at, refresh_expires_at, created_at, last_used_at, scopes_json, "
            "origin) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        stmt.bind(1, session_id.to_string())
            .bind(2, account_id.to_string())
            .bind(3, device_id.to_string())
            .bind(4, digest_bytes(issued.access_token))
            .bind(5, digest_bytes(issued.refresh_token))
            .bind(6, now + auth.access_token_ttl_ms)
            .bind(7, now + auth.refresh_token_ttl_ms)
            .bind(8, now)
            .bind(9, now)
            .bind(10, storage::encode_json(scopes))
            .bind(11, storage::rows::session_origin_text(origin));
        stmt.run();
    } catch (const storage::Error& e) {
        throw database_failed(e.what());
    }
    issued.expires_in = static_cast<std::uint64_t>(auth.access_token_ttl_ms / 1000);
    issued.device_id = device_id;
    issued.user_id = account_id;
    issued.username = std::string(username);
    issued.role = role;
    issued.scopes = scopes;
    return issued;
}

IssuedSession open_session_for(const Authenticator& auth, const util::Uuid& account_id,
                               std::string_view device_name, const std::vector<std::string>& scopes,
                               storage::rows::SessionOrigin origin) {
    const std::string name = checked_device_name(device_name);
    std::optional<storage::rows::AccountRow> account;
    try {
        account = storage::accounts::find_by_id(*auth.db, account_id);
    } catch (const storage::Error& e) {
        throw database_failed(e.what());
    }
    if (!account || account->disabled) {
        fail(AuthenticationError::InvalidCredentials);
    }
    const std::int64_t now = util::now_millis();
    util::Uuid device;
    try {
        device = storage::accounts::register_device(*auth.db, account->id, name, now);
    } catch (const storage::Error& e) {
        throw database_failed(e.what());
    }
    return issue_session(auth, account->id, account->username, account->role, device, scopes,
                         origin, now);
}

IssuedSession refresh_session(const Authenticator& auth, std::string_view refresh_token) {
    const auto presented = digest_bytes(refresh_token);
    const std::int64_t now = util::now_millis();
    storage::rows::SessionRefreshRow row;
    try {
        auto conn = auth.db->acquire();
        // A revoked device cannot rotate its way past the revocation: the device is checked
        // here and again by the guarded update.
        auto stmt = conn->cached(
            "SELECT s.id, s.user_id, s.device_id, a.username, a.role, s.refresh_expires_at, "
            "s.scopes_json, s.origin FROM session s JOIN account a ON a.id = s.user_id "
            "JOIN device d ON d.id = s.device_id "
            "WHERE s.refresh_token_hash = ? AND s.revoked_at IS NULL AND s.refresh_expires_at > ? "
            "AND a.disabled = 0 AND d.revoked_at IS NULL");
        stmt.bind(1, presented).bind(2, now);
        if (!stmt.step()) {
            fail(AuthenticationError::InvalidToken);
        }
        row = storage::rows::session_refresh_row(stmt.row());
    } catch (const storage::Error& e) {
        throw database_failed(e.what());
    }

    IssuedSession issued;
    issued.access_token = random_token("twa_");
    issued.refresh_token = random_token("twr_");
    std::int64_t changed = 0;
    try {
        auto guard = storage::write_lock(*auth.db);
        auto conn = auth.db->acquire();
        auto stmt =
            conn->cached("UPDATE session SET access_token_hash = ?, refresh_token_hash = ?, "
                         "access_expires_at = ?, refresh_expires_at = ?, last_used_at = ? "
                         "WHERE id = ? AND refresh_token_hash = ? AND revoked_at IS NULL "
                         "AND refresh_expires_at > ? "
                         "AND device_id IN (SELECT id FROM device WHERE revoked_at IS NULL)");
        stmt.bind(1, digest_bytes(issued.access_token))
            .bind(2, digest_bytes(issued.refresh_token))
            .bind(3, now + auth.access_token_ttl_ms)
            .bind(4, now + auth.refresh_token_ttl_ms)
            .bind(5, now)
            .bind(6, row.id.to_string())
            .bind(7, presented)
            .bind(8, now);
        changed = stmt.run();
    } catch (const storage::Error& e) {
        throw database_failed(e.what());
    }
    if (changed != 1) {
        fail(AuthenticationError::InvalidToken);
    }
    issued.expires_in = static_cast<std::uint64_t>(auth.access_token_ttl_ms / 1000);
    issued.device_id = row.device_id;
    issued.user_id = row.user_id;
    issued.username = std::move(row.username);
    issued.role = row.role;
    issued.scopes = std::move(row.scopes);
    return issued;
}

void revoke_by_access_token(const Authenticator& auth, std::string_view token) {
    revoke(auth,
           "UPDATE session SET revoked_at = ? WHERE access_token_hash = ? AND revoked_at IS NULL",
           token);
}

void revoke_by_refresh_token(const Authenticator& auth, std::string_view token) {
    revoke(auth,
           "UPDATE session SET revoked_at = ? WHERE refresh_token_hash = ? AND revoked_at IS NULL",
           token);
}

CheckedAccount check_password(const Authenticator& auth, std::string_view username,
                              std::string_view password, const SignInContext& context) {
    auto& limiter = *auth.limiter;
    auto slot = admit(limiter, context.client_address, account_key(username));
    if (!slot) {
        record_refusal(limiter, context.surface, SignInRefusal::Throttled);
        fail(AuthenticationError::RateLimited);
    }

    std::optional<storage::rows::AccountRow> account;
    try {
        account = storage::accounts::find_by_username(*auth.db, username);
    } catch (const std::exception& e) {
        util::log_error(kTarget, "account lookup failed", {{"error", std::string_view(e.what())}});
        release_slot(std::move(*slot));
        fail(AuthenticationError::Unavailable);
    }
    if (account && account->disabled) {
        account.reset();
    }

    auto permit = limiter.acquire_check_permit();
    if (!permit) {
        release_slot(std::move(*slot));
        record_refusal(limiter, context.surface, SignInRefusal::Busy);
        fail(AuthenticationError::Unavailable);
    }

    bool verified = false;
    try {
        const std::string_view stored =
            account ? std::string_view(account->password_hash) : *auth.placeholder_hash;
        verified = verify_password(password, stored) && account.has_value();
    } catch (const SecurityError& e) {
        permit->release();
        release_slot(std::move(*slot));
        if (e.kind() == SecurityError::Kind::PasswordVerify) {
            util::log_debug(kTarget, "stored password hash is invalid",
                            {{"error", std::string_view(e.what())}});
            record_refusal(limiter, context.surface, SignInRefusal::UnreadableHashes);
        } else {
            util::log_error(kTarget, "password worker failed",
                            {{"error", std::string_view(e.what())}});
        }
        fail(AuthenticationError::Unavailable);
    } catch (const std::exception& e) {
        permit->release();
        release_slot(std::move(*slot));
        util::log_error(kTarget, "password worker failed", {{"error", std::string_view(e.what())}});
        fail(AuthenticationError::Unavailable);
    }
    permit->release();

    if (!verified) {
        // The slot is kept: a wrong guess keeps counting against the pair.
        record_refusal(limiter, context.surface, SignInRefusal::WrongCredentials);
        fail(AuthenticationError::InvalidCredentials);
    }
    release_slot(std::move(*slot));
    return {account->id, account->username, account->role};
}

IssuedSession sign_in_with_password(const Authenticator& auth, std::string_view username,
                                    std::string_view password, std::string_view device_name,
                                    const SignInContext& context) {
    const std::string name = checked_device_name(device_name);
    const CheckedAccount account = check_password(auth, username, password, context);
    const std::int64_t now = util::now_millis();
    util::Uuid device;
    try {
        device = storage::accounts::register_device(*auth.db, account.id, name, now);
    } catch (const storage::Error& e) {
        throw database_failed(e.what());
    }
    return issue_session(auth, account.id, account.username, account.role, device, {},
                         storage::rows::SessionOrigin::Password, now);
}

} // namespace tarnwick::auth
