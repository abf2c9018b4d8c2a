#include "services/accounts/account_updates.hpp"

#include "auth/instance_key.hpp"
#include "auth/security.hpp"
#include "catalog/read_support.hpp"
#include "services/accounts/api_tokens.hpp"
#include "storage/accounts/account_store.hpp"
#include "storage/database.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"

namespace tarnwick::services::accounts {

namespace {

using catalog::guarded;

// Everything slow or fallible that needs no lock: the sealed Subsonic password and the web
// password's hash.
struct Prepared {
    std::optional<auth::SealedSecret> subsonic;
    std::optional<std::string> web_hash;
};

Prepared prepare(const auth::InstanceKey* key, const util::Uuid& target,
                 const AccountChanges& changes) {
    Prepared prepared;
    try {
        if (changes.subsonic_password) {
            if (!key) {
                throw util::ServiceError::unavailable();
            }
            const auto& password = *changes.subsonic_password;
            prepared.subsonic = auth::seal_secret(
                *key, {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()},
                auth::seal_context(auth::subsonic_password_purpose, target.to_string()));
        }
        if (changes.web_password) {
            prepared.web_hash = auth::hash_password(*changes.web_password);
        }
    } catch (const util::ServiceError&) {
        throw;
    } catch (const std::exception& e) {
        throw util::ServiceError::security(e.what());
    }
    return prepared;
}

// Whether the requested role differs from the stored one; a differing role of an account the
// configured provider is linked to is the provider's to set.
std::optional<storage::rows::AccountRole>
role_change(storage::Connection& tx, const IdentityProvider& provider, const util::Uuid& target,
            std::optional<storage::rows::AccountRole> role) {
    if (!role) {
        return std::nullopt;
    }
    std::string current;
    {
        auto stmt = tx.cached("SELECT role FROM account WHERE id = ?");
        stmt.bind(1, target.to_string());
        if (!stmt.step()) {
            throw util::ServiceError::not_found();
        }
        current = stmt.row().text(0);
    }
    if (current == storage::rows::account_role_text(*role)) {
        return std::nullopt;
    }
    if (provider.issuer) {
        auto stmt =
            tx.cached("SELECT 1 FROM account_oidc_identity WHERE user_id = ? AND issuer = ?");
        stmt.bind(1, target.to_string()).bind(2, *provider.issuer);
        if (stmt.step()) {
            throw util::ServiceError::role_managed_by_provider();
        }
    }
    return role;
}

void replace_listener_rows(storage::Connection& tx, const util::Uuid& target,
                           const std::vector<util::Uuid>& libraries) {
    {
        auto stmt = tx.cached("DELETE FROM library_member WHERE user_id = ? AND role = 'listener'");
        stmt.bind(1, target.to_string());
        stmt.run();
    }
    auto stmt = tx.cached("INSERT INTO library_member (library_id, user_id, role, created_at) "
                          "VALUES (?, ?, 'listener', ?) ON CONFLICT (library_id, user_id) DO "
                          "NOTHING");
    for (const auto& library : libraries) {
        stmt.reset();
        stmt.bind(1, library.to_string()).bind(2, target.to_string()).bind(3, util::now_millis());
        stmt.run();
    }
}

} // namespace

storage::rows::UserItem update_user(const storage::Database& db, const auth::InstanceKey* key,
                                    const IdentityProvider& provider, const util::Uuid& actor,
                                    std::string_view username, const AccountChanges& changes) {
    require_admin(db, actor);
    // Subsonic passwords travel as md5(password + salt) in URLs that proxies and players log,
    // so their length is their only defence against offline guessing: the web floor holds here.
    if ((changes.subsonic_password &&
         changes.subsonic_password->size() < auth::min_password_bytes) ||
        (changes.web_password && changes.web_password->size() < auth::min_password_bytes)) {
        throw util::ServiceError::invalid();
    }
    const auto target = guarded([&] { return storage::accounts::find_by_username(db, username); });
    if (!target) {
        throw util::ServiceError::not_found();
    }
    if (target->id == actor && (changes.role == storage::rows::AccountRole::User ||
                                changes.disabled == std::optional<bool>(true))) {
        throw util::ServiceError::forbidden();
    }
    std::optional<std::vector<util::Uuid>> libraries;
    if (changes.library_ids) {
        libraries = all_library_ids(db, changes.library_ids);
    }
    const Prepared prepared = prepare(key, target->id, changes);
    const std::string target_id = target->id.to_string();

    guarded([&] {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        storage::accounts::is_admin(*tx, actor);
        const auto role = role_change(*tx, provider, target->id, changes.role);
        {
            auto stmt = tx->cached(
                "UPDATE account SET role = COALESCE(?, role), disabled = COALESCE(?, disabled), "
                "password_hash = COALESCE(?, password_hash), updated_at = ? WHERE id = ?");
            if (role) {
                stmt.bind(1, storage::rows::account_role_text(*role));
            } else {
                stmt.bind_null(1);
            }
            stmt.bind(2, changes.disabled).bind(3, prepared.web_hash);
            stmt.bind(4, util::now_millis()).bind(5, target_id);
            // An account found before the lock and deleted since: nothing of the request stays.
            if (stmt.run() == 0) {
                throw util::ServiceError::not_found();
            }
        }
        if (prepared.web_hash) {
            auto stmt =
                tx->cached("UPDATE session SET revoked_at = ? WHERE user_id = ? AND revoked_at IS "
                           "NULL");
            stmt.bind(1, util::now_millis()).bind(2, target_id);
            stmt.run();
            storage::audit::insert_audit_event(
                *tx,
                {actor, storage::audit::account_web_password_set, target->id, util::now_millis()});
        }
        if (prepared.subsonic) {
            auto stmt = tx->cached("UPDATE subsonic_credential SET password_nonce = ?, "
                                   "password_ciphertext = ?, updated_at = ? WHERE user_id = ?");
            stmt.bind(1, std::as_bytes(std::span(prepared.subsonic->nonce)));
            stmt.bind(2, prepared.subsonic->ciphertext);
            stmt.bind(3, util::now_millis()).bind(4, target_id);
            if (stmt.run() == 0) {
                throw util::ServiceError::not_found();
            }
        }
        if (libraries) {
            replace_listener_rows(*tx, target->id, *libraries);
        }
        tx.commit();
    });
    return listed_user(db, provider, actor, target->id);
}

} // namespace tarnwick::services::accounts
