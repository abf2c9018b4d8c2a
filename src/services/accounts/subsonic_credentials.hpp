#pragma once

// The rules around an account's Subsonic credential: a sealed password and a "twsk_" API key
// of which only the digest is kept. Shared by the own and the administrator's endpoints.

#include <optional>
#include <string>
#include <string_view>

#include "auth/instance_key.hpp"
#include "auth/security.hpp"
#include "storage/accounts/account_store.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage {
class Database;
}

namespace tarnwick::services::accounts {

inline constexpr std::string_view subsonic_key_prefix = "twsk_";

// A sealed Subsonic password with a freshly minted key and its digest, made before any lock is
// taken (sealing and drawing randomness may take time and may fail).
struct MintedCredential {
    auth::SealedSecret sealed;
    std::string key;
    auth::Digest digest{};

    storage::accounts::NewCredential credential() const {
        return {sealed.nonce, sealed.ciphertext, digest};
    }
};

// The password sealed with the instance key, bound to the account that owns it (it opens for
// no other account); ServiceError Security when sealing fails.
auth::SealedSecret seal_subsonic_password(const auth::InstanceKey& key,
                                          const util::Uuid& account_id, std::string_view password);

// The owner's sealed password with a new "twsk_" key; ServiceError Security on failure.
MintedCredential mint_subsonic_credential(const auth::InstanceKey& key,
                                          const util::Uuid& account_id, std::string_view password);

// The times of the account's own credential, or nothing when it holds none.
std::optional<storage::accounts::CredentialTimes>
own_subsonic_credential(const storage::Database& db, const util::Uuid& account_id);

// Replaces password and key of the account's existing credential; answers the new key.
// Invalid for a password under `security::min_password_bytes`, NotFound without a credential.
std::string rotate_own_subsonic_credential(const storage::Database& db,
                                           const auth::InstanceKey& key,
                                           const util::Uuid& account_id, std::string_view password);

// NotFound when the account held no credential.
void revoke_own_subsonic_credential(const storage::Database& db, const util::Uuid& account_id);

// An administrator gives the named account (matched without ASCII case) a new credential;
// answers the new key. Forbidden when the actor is no longer an enabled administrator (checked
// before and again under the write lock), Invalid for a short password (before the name is
// looked up), NotFound for an unknown name.
std::string set_subsonic_credential(const storage::Database& db, const auth::InstanceKey& key,
                                    const util::Uuid& actor, std::string_view username,
                                    std::string_view password);

// Forbidden as above; NotFound for an unknown name or an account without a credential.
void revoke_subsonic_credential(const storage::Database& db, const util::Uuid& actor,
                                std::string_view username);

} // namespace tarnwick::services::accounts
