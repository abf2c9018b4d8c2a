#include "services/accounts/subsonic_credentials.hpp"

#include "auth/security.hpp"
#include "catalog/read_support.hpp"
#include "services/accounts/api_tokens.hpp"
#include "storage/database.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"

namespace tarnwick::services {

namespace {

using catalog::guarded;

void check_password(std::string_view password) {
    if (password.size() < security::min_password_bytes) {
        throw ServiceError::invalid();
    }
}

util::Uuid account_named(const database::Database& db, std::string_view username) {
    const auto account = guarded([&] { return accounts::find_by_username(db, username); });
    if (!account) {
        throw ServiceError::not_found();
    }
    return account->id;
}

} // namespace

security::SealedSecret seal_subsonic_password(const security::InstanceKey& key,
                                              const util::Uuid& account_id,
                                              std::string_view password) {
    try {
        return security::seal_secret(
            key, {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()},
            security::seal_context(security::subsonic_password_purpose, account_id.to_string()));
    } catch (const security::SecurityError& e) {
        throw ServiceError::security(e.what());
    }
}

MintedCredential mint_subsonic_credential(const security::InstanceKey& key,
                                          const util::Uuid& account_id, std::string_view password) {
    MintedCredential minted;
    minted.sealed = seal_subsonic_password(key, account_id, password);
    try {
        minted.key = security::random_token(subsonic_key_prefix);
    } catch (const std::exception& e) {
        throw ServiceError::security(e.what());
    }
    minted.digest = security::sha256(minted.key);
    return minted;
}

std::optional<subsonic_credentials::CredentialTimes>
own_subsonic_credential(const database::Database& db, const util::Uuid& account_id) {
    return guarded([&] { return subsonic_credentials::status(db, account_id); });
}

std::string rotate_own_subsonic_credential(const database::Database& db,
                                           const security::InstanceKey& key,
                                           const util::Uuid& account_id,
                                           std::string_view password) {
    check_password(password);
    MintedCredential minted = mint_subsonic_credential(key, account_id, password);
    const bool replaced = guarded([&] {
        return subsonic_credentials::rotate(db, account_id, minted.credential(),
                                            clock::now_millis());
    });
    if (!replaced) {
        throw ServiceError::not_found();
    }
    return std::move(minted.key);
}

void revoke_own_subsonic_credential(const database::Database& db, const util::Uuid& account_id) {
    const bool removed = guarded([&] {
        return subsonic_credentials::revoke(db, account_id, account_id, clock::now_millis());
    });
    if (!removed) {
        throw ServiceError::not_found();
    }
}

std::string set_subsonic_credential(const database::Database& db, const security::InstanceKey& key,
                                    const util::Uuid& actor, std::string_view username,
                                    std::string_view password) {
    access::require_admin(db, actor);
    check_password(password);
    const util::Uuid target = account_named(db, username);
    MintedCredential minted = mint_subsonic_credential(key, target, password);
    guarded([&] {
        subsonic_credentials::set(db, actor, target, minted.credential(), clock::now_millis(),
                                  access::ActorCheck::Admin);
    });
    return std::move(minted.key);
}

void revoke_subsonic_credential(const database::Database& db, const util::Uuid& actor,
                                std::string_view username) {
    access::require_admin(db, actor);
    const util::Uuid target = account_named(db, username);
    const bool removed = guarded([&] {
        return subsonic_credentials::revoke(db, actor, target, clock::now_millis(),
                                            access::ActorCheck::Admin);
    });
    if (!removed) {
        throw ServiceError::not_found();
    }
}

} // namespace tarnwick::services
