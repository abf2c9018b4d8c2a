#pragma once

// An administrator's change of an existing account: role, disabled flag, listener libraries and
// both passwords, written in one transaction. Shared by the JSON API and the Subsonic user
// administration (which never sends a web password).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/accounts/accounts.hpp"

namespace tarnwick::auth {
class InstanceKey;
}

namespace tarnwick::services::accounts {

// What to change; an absent member is left as it is.
struct AccountChanges {
    std::optional<std::vector<util::Uuid>> library_ids; // the complete listener set, `[]` too
    std::optional<std::string> subsonic_password;
    std::optional<std::string> web_password;
    std::optional<storage::rows::AccountRole> role;
    std::optional<bool> disabled;
};

// Applies the changes to the named account (matched without ASCII case, not trimmed) and
// answers its listing entry. Refusals, first failing one deciding: Forbidden (the actor is no
// longer an enabled administrator, here or under the write lock; or it demotes or disables
// itself), Invalid (a Subsonic password under `security::min_password_bytes`, a web password
// under 12 bytes), NotFound (no such account or library; a Subsonic password for an account
// without a credential; the account gone meanwhile), RoleManagedByProvider, Security. Nothing
// is stored on any refusal. A new web password ends the account's sessions, not its tokens.
// `key` is needed only with a Subsonic password.
storage::rows::UserItem update_user(const storage::Database& db, const auth::InstanceKey* key,
                                    const IdentityProvider& provider, const util::Uuid& actor,
                                    std::string_view username, const AccountChanges& changes);

} // namespace tarnwick::services::accounts
