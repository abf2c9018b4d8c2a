#pragma once

// The account administration services the JSON API, the Subsonic user administration and the
// command line share: listing, creation and removal of accounts, the user-name rule, and the
// library list an account is given.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/rows/account_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage {
class Database;
class Connection;
} // namespace tarnwick::storage

namespace tarnwick::services {
struct DomainServices;
}

namespace tarnwick::auth {
class InstanceKey;
}

namespace tarnwick::services::accounts {

// The libraries an account is to see: every library (in id order) when no list is given,
// otherwise the given ids without repeats, in the order of their first occurrence. NotFound
// when an id names no library; an empty list stays empty.
std::vector<util::Uuid> all_library_ids(const storage::Database& db,
                                        const std::optional<std::vector<util::Uuid>>& requested);

// The administrator checks on the handle and the connections the command line opens for itself:
// the same statements and results as `require_admin` and `is_admin`.
void require_admin_cli(const storage::Database& db, const util::Uuid& account_id);
void is_admin_cli(storage::Connection& conn, const util::Uuid& account_id);

// The user-name rule of every way an account is made: trimmed of white space, then 3 to 64
// bytes of A-Z, a-z, 0-9, "-", "." and "_". Answers the trimmed name (a view into `name`);
// ServiceError Invalid otherwise.
std::string_view validate_username(std::string_view name);

// Which part of the rule a trimmed name breaks; the length is judged before the characters.
enum class UsernameFault { None, Length, Characters };
UsernameFault username_fault(std::string_view trimmed) noexcept;

// What the account administration reads of the identity provider's settings.
struct IdentityProvider {
    std::optional<std::string> issuer; // none: no provider configured
    bool manages_roles = false;        // the provider's admin group is configured

    // From the services' settings; no provider when there are none.
    static IdentityProvider of(const services::DomainServices* services);
};

// Every account as the administrators see it, names ordered without ASCII case. Forbidden
// unless the actor is an enabled administrator; Database for a failing read.
std::vector<storage::rows::UserItem>
list_users(const storage::Database& db, const IdentityProvider& provider, const util::Uuid& actor);

// The listing's entry of the actor's own account, for any account (a player reads its own
// roles at sign-in). NotFound when the account is gone or disabled; Database for a failing read.
storage::rows::UserItem own_user(const storage::Database& db, const IdentityProvider& provider,
                                 const util::Uuid& actor);

// The listing's entry of one account (after a write; the listing shows the committed state).
// NotFound when the account is not there (it vanished meanwhile).
storage::rows::UserItem listed_user(const storage::Database& db, const IdentityProvider& provider,
                                    const util::Uuid& actor, const util::Uuid& id);

// The password way: checks the actor, the name and the password (at least 12 bytes), hashes
// it, then inserts the account with its "account.created" event. Invalid, Conflict for a name
// taken without regard to case, Security when hashing fails.
storage::rows::UserItem create_user(const storage::Database& db, const IdentityProvider& provider,
                                    const util::Uuid& actor, std::string_view username,
                                    std::string_view web_password, storage::rows::AccountRole role);

// The Subsonic way (`createUser`): an account whose web password nobody knows, with the given
// Subsonic password sealed and a "twsk_" key of which only the digest is kept (the key itself
// is never answered), a listener of the given libraries (every library without a list) and
// audited as "subsonic.user_created". Forbidden unless the actor is an enabled administrator
// (checked before and again under the write lock); Invalid for a name outside the user-name
// rule or a password under `security::min_password_bytes`; NotFound for an unknown library;
// Conflict for a name taken without regard to case; Security when hashing or sealing fails. The
// hash and the seal are made before the lock; everything else is one transaction, so a refusal
// leaves nothing behind.
storage::rows::UserItem
create_subsonic_user(const storage::Database& db, const auth::InstanceKey& key,
                     const IdentityProvider& provider, const util::Uuid& actor,
                     std::string_view username, std::string_view password,
                     const std::optional<std::vector<util::Uuid>>& library_ids, bool admin_role);

// The Subsonic way (`changePassword`): replaces the sealed Subsonic password of the named
// account (matched without ASCII case); its key digest and its web sessions stay, and nothing is
// audited. Forbidden as above; Invalid for a short password (before the name is looked up);
// NotFound for an unknown name or an account without a Subsonic credential.
void set_subsonic_password(const storage::Database& db, const auth::InstanceKey& key,
                           const util::Uuid& actor, std::string_view username,
                           std::string_view password);

// The same for the actor's own password, for any account (a player's "change password"): no
// administrator needed; Invalid for a short password; NotFound when the account holds no
// Subsonic credential or is disabled or gone by the time of the write.
void set_own_subsonic_password(const storage::Database& db, const auth::InstanceKey& key,
                               const util::Uuid& actor, std::string_view password);

// Inserts an account with its "account.created" event (the account acting on itself) under the
// write lock; answers the new id. A name taken without regard to case is ServiceError Conflict.
// With an `administrator`, that account must still be an enabled administrator inside the
// transaction (Forbidden otherwise, nothing written).
util::Uuid insert_account(const storage::Database& db, std::string_view username,
                          std::string_view password_hash, storage::rows::AccountRole role,
                          std::int64_t now,
                          const std::optional<util::Uuid>& administrator = std::nullopt);

// The same without an administrator, for the command line: a refused insert (a name taken
// without regard to case among them) reaches the caller as the database's own error
// (`storage::Error`), which the command shows as the cause of its failure.
util::Uuid insert_local_account(const storage::Database& db, std::string_view username,
                                std::string_view password_hash, storage::rows::AccountRole role,
                                std::int64_t now);

// Whether no account exists yet, so that the first one is still to be made; read on the pool
// (waiting for a connection until `deadline`). A failing read is `storage::Error`.
bool setup_required(const storage::Database& db,
                    std::optional<std::chrono::steady_clock::time_point> deadline);

// Inserts the first administrator, with its "instance.bootstrapped" event, only while no account
// exists, in one transaction under the write lock (waited for until `deadline`); answers the new
// id, or nothing when an account was there first. A failing statement (or a lock that did not
// come free in time) is `storage::Error`.
std::optional<util::Uuid>
insert_first_admin(const storage::Database& db,
                   std::optional<std::chrono::steady_clock::time_point> deadline,
                   std::string_view username, std::string_view password_hash, std::int64_t now);

// The provider way: an account whose web password nobody knows, made for the identity provider
// and linked to `subject` when one is given. NotFound without a configured provider; Invalid for
// a bad name or subject; Conflict for a taken name or identity; Forbidden when the actor is no
// longer an enabled administrator (checked again under the write lock).
storage::rows::UserItem create_provider_account(const storage::Database& db,
                                                const IdentityProvider& provider,
                                                const util::Uuid& actor, std::string_view username,
                                                const std::optional<std::string>& subject,
                                                storage::rows::AccountRole role);

// An administrator deletes the named account (trimmed, matched without ASCII case) and, through
// the schema's foreign keys, everything that belongs to it; audited as "account.deleted" with
// the stored name. Forbidden when the actor is no longer an enabled administrator (checked
// before and under the write lock) or names its own account; NotFound for an unknown name;
// Conflict while the account owns a library. Nothing changes on any refusal. The deletion is
// recorded as pending first, then the account's summaries, plays and journal go in batches (one
// transaction each, `delete_account_rows`) and a last transaction deletes the account and writes
// the audit row; stopped in between, the next
// try or `finish_account_deletion` completes it. No batch starts once `until` has passed: the
// deletion is then left pending and its account id answered (nullopt when it landed).
std::optional<std::string> delete_account(
    const storage::Database& db, const util::Uuid& actor, std::string_view username,
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());

// Completes the pending deletion of the account (its id): answers false when none is pending.
// Conflict (and the pending record dropped) when the account came to own a library meanwhile.
bool finish_account_deletion(const storage::Database& db, std::string_view account_id);

// The same, starting no batch once `until` has passed: nullopt when time ran out first (the
// record stands for the next try), else what `finish_account_deletion` answers.
std::optional<bool> finish_account_deletion_before(const storage::Database& db,
                                                   std::string_view account_id,
                                                   std::chrono::steady_clock::time_point until);

// A pending deletion (an account's or a library's) as its progress address shows it.
struct DeletionProgress {
    std::string id; // the account's or the library's
    std::string kind;
    std::int64_t started_at = 0;
    std::int64_t left = 0; // an account's plays, a library's tracks
};

// The pending deletion of the account or library `deletion_id` names, for an enabled
// administrator (Forbidden otherwise); nullopt once it has landed or when there is none.
std::optional<DeletionProgress> deletion_progress(const storage::Database& db,
                                                  const util::Uuid& actor,
                                                  const util::Uuid& deletion_id);

// The plays an account's deletion has chosen and not deleted yet, in the order it takes them,
// kept from one of its steps to the next (`delete_account_rows`).
struct PlayWindow {
    std::vector<std::int64_t> ids;
    std::size_t next = 0;
};

// One step of the deletion's rows on the caller's open transaction: up to `limit` rows of the
// account's summaries (the listening summaries, the mixes' per-day plays, the album play summary,
// the play summary), then of its plays, each summary table in its key's order. Its plays go oldest
// first, or, given `plays`, a window of its oldest plays at a time, in the order of their tracks
// when they were written together (accounts.cpp, `play_window`). The account is marked in
// `summary_batch_play_deletion` first (it stays marked until the account's last transaction), so
// that the play and play-summary triggers leave its rows alone: its summaries go whole instead of
// play by play, and until the account is gone they count less than its plays left (nothing but the
// account reads them). Since every trigger its statements set off leaves a marked account's rows
// alone, and the step lets go of the references to its plays itself before it deletes them, the
// deletion runs its steps with the connection's triggers and foreign keys off
// (`storage::BatchEffects::RowsOnly`); a step run with them gives the same rows. Answers the
// rows deleted (fewer than `limit`: none are left).
std::int64_t delete_account_rows(storage::Connection& tx, const std::string& account,
                                 std::int64_t limit, PlayWindow* plays = nullptr);

// The statements a step runs, for a look at their plans (a step given a `PlayWindow` reads the
// window in the time index's order, at most a window's plays, and deletes its plays by row id).
std::vector<std::string_view> account_row_statements();

// The statements with which a step lets go of the references to the plays it deletes (the
// scrobble outbox's), as the foreign key's action would: the listed plays (?1, a JSON array of
// row ids), the account's ?2 oldest (?1 the account).
std::vector<std::string_view> account_play_reference_statements();

} // namespace tarnwick::services::accounts
