#include "services/accounts/subsonic_credentials.hpp"

#include "auth/security.hpp"
#include "catalog/read_support.hpp"
#include "services/accounts/api_tokens.hpp"
#include "storage/database.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"

namespace tarnwick::services::accounts {

namespace {

using catalog::guarded;

void check_password(std::string_view password) {
    if (password.size() < auth::min_password_bytes) {
        throw util::ServiceError::invalid();
    }
}

util::Uuid account_named(const storage::Database& db, std::string_view username) {
    const auto account = guarded([&] { return storage::accounts::find_by_username(db, username); });
    if (!account) {
        throw util::ServiceError::not_found();
    }
    return account->id;
}

} // namespace

auth::SealedSecret seal_subsonic_password(const auth::InstanceKey& key,
                                          const util::Uuid& account_id, std::string_view password) {
    try {
        return auth::seal_secret(
            key, {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()},
            auth::seal_context(auth::subsonic_password_purpose, account_id.to_string()));
    } catch (const auth::SecurityError& e) {
        throw util::ServiceError::security(e.what());
    }
}

MintedCredential mint_subsonic_credential(const auth::InstanceKey& key,
                                          const util::Uuid& account_id, std::string_view password) {
    MintedCredential minted;
    minted.sealed = seal_subsonic_password(key, account_id, password);
    try {
        minted.key = auth::random_token(subsonic_key_prefix);
    } catch (const std::exception& e) {
        throw util::ServiceError::security(e.what());
    }
    minted.digest = auth::sha256(minted.key);
    return minted;
}

std::optional<storage::accounts::CredentialTimes>
own_subsonic_credential(const storage::Database& db, const util::Uuid& account_id) {
    return guarded([&] { return storage::accounts::credential_status(db, account_id); });
}

std::string rotate_own_subsonic_credential(const storage::Database& db,
                                           const auth::InstanceKey& key,
                                           const util::Uuid& account_id,
                                           std::string_view password) {
    check_password(password);
    MintedCredential minted = mint_subsonic_credential(key, account_id, password);
    const bool replaced = guarded([&] {
        return storage::accounts::rotate_credential(db, account_id, minted.credential(),
                                                    util::now_millis());
    });
    if (!replaced) {
        throw util::ServiceError::not_found();
    }
    return std::move(minted.key);
}

void revoke_own_subsonic_credential(const storage::Database& db, const util::Uuid& account_id) {
    const bool removed = guarded([&] {
        return storage::accounts::revoke_credential(db, account_id, account_id, util::now_millis());
    });
    if (!removed) {
        throw util::ServiceError::not_found();
    }
}

std::string set_subsonic_credential(const storage::Database& db, const auth::InstanceKey& key,
                                    const util::Uuid& actor, std::string_view username,
                                    std::string_view password) {
    require_admin(db, actor);
    check_password(password);
    const util::Uuid target = account_named(db, username);
    MintedCredential minted = mint_subsonic_credential(key, target, password);
    guarded([&] {
        storage::accounts::set_credential(db, actor, target, minted.credential(),
                                          util::now_millis(), storage::accounts::ActorCheck::Admin);
    });
    return std::move(minted.key);
}

void revoke_subsonic_credential(const storage::Database& db, const util::Uuid& actor,
                                std::string_view username) {
    require_admin(db, actor);
    const util::Uuid target = account_named(db, username);
    const bool removed = guarded([&] {
        return storage::accounts::revoke_credential(db, actor, target, util::now_millis(),
                                                    storage::accounts::ActorCheck::Admin);
    });
    if (!removed) {
        throw util::ServiceError::not_found();
    }
}

} // namespace tarnwick::services::accounts
