#include "services/accounts/accounts.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <unordered_map>

#include "auth/security.hpp"
#include "catalog/read_support.hpp"
#include "services/accounts/api_tokens.hpp"
#include "services/accounts/provider_links.hpp"
#include "services/accounts/subsonic_credentials.hpp"
#include "services/service_state.hpp"
#include "storage/accounts/account_store.hpp"
#include "storage/batch_pause.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "storage/sync/sync_journal.hpp"
#include "util/assert.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"
#include "util/step_pacer.hpp"
#include "util/text.hpp"
#include "json/writer.hpp"

namespace tarnwick::services::accounts {

namespace {

using catalog::guarded;

bool is_uniqueness_violation(const storage::Error& e) {
    return e.extended_code() == SQLITE_CONSTRAINT_UNIQUE ||
           e.extended_code() == SQLITE_CONSTRAINT_PRIMARYKEY;
}

// The account row, bound as every creation binds it (`disabled` takes its default).
void insert_account_statement(storage::Connection& tx, const util::Uuid& id,
                              std::string_view username, std::string_view hash,
                              storage::rows::AccountRole role, std::int64_t now) {
    auto stmt = tx.cached("INSERT INTO account (id, username, password_hash, role, "
                          "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)");
    stmt.bind(1, id.to_string()).bind(2, username).bind(3, hash);
    stmt.bind(4, storage::rows::account_role_text(role)).bind(5, now).bind(6, now);
    stmt.run();
}

// The same, a name taken being Conflict.
void insert_account_row(storage::Connection& tx, const util::Uuid& id, std::string_view username,
                        std::string_view hash, storage::rows::AccountRole role, std::int64_t now) {
    try {
        insert_account_statement(tx, id, username, hash, role, now);
    } catch (const storage::Error& e) {
        if (is_uniqueness_violation(e)) {
            throw util::ServiceError::conflict();
        }
        throw;
    }
}

std::string hash_or_fail(std::string_view password) {
    try {
        return auth::hash_password(password);
    } catch (const std::exception& e) {
        throw util::ServiceError::security(e.what());
    }
}

// A subject as the provider sends it: 1 to 255 bytes, no C0 or C1 control character, DEL
// included. The text is valid UTF-8 (the body reader checked it), so a C1 character is the
// two bytes C2 80 to C2 9F.
bool valid_subject(std::string_view subject) {
    if (subject.empty() || subject.size() > 255) {
        return false;
    }
    for (std::size_t i = 0; i < subject.size(); ++i) {
        const auto byte = static_cast<unsigned char>(subject[i]);
        if (byte < 0x20 || byte == 0x7F) {
            return false;
        }
        if (byte == 0xC2 && i + 1 < subject.size()) {
            const auto next = static_cast<unsigned char>(subject[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

std::vector<util::Uuid> all_library_ids(const storage::Database& db,
                                        const std::optional<std::vector<util::Uuid>>& requested) {
    const auto existing = guarded([&] {
        std::vector<util::Uuid> ids;
        auto conn = db.acquire();
        auto stmt = conn->cached("SELECT id FROM library ORDER BY id");
        for (const auto row : stmt.rows()) {
            ids.push_back(storage::decode_uuid(row.text(0)));
        }
        return ids;
    });
    if (!requested) {
        return existing;
    }
    std::vector<util::Uuid> chosen;
    for (const auto& id : *requested) {
        if (std::find(existing.begin(), existing.end(), id) == existing.end()) {
            throw util::ServiceError::not_found();
        }
        if (std::find(chosen.begin(), chosen.end(), id) == chosen.end()) {
            chosen.push_back(id);
        }
    }
    return chosen;
}

void require_admin_cli(const storage::Database& db, const util::Uuid& account_id) {
    require_admin(db, account_id);
}

void is_admin_cli(storage::Connection& conn, const util::Uuid& account_id) {
    storage::accounts::is_admin(conn, account_id);
}

UsernameFault username_fault(std::string_view trimmed) noexcept {
    if (trimmed.size() < 3 || trimmed.size() > 64) {
        return UsernameFault::Length;
    }
    for (const char c : trimmed) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) {
            return UsernameFault::Characters;
        }
    }
    return UsernameFault::None;
}

std::string_view validate_username(std::string_view name) {
    const std::string_view trimmed = util::trim(name);
    if (username_fault(trimmed) != UsernameFault::None) {
        throw util::ServiceError::invalid();
    }
    return trimmed;
}

IdentityProvider IdentityProvider::of(const services::DomainServices* services) {
    IdentityProvider provider;
    if (services) {
        provider.issuer = services->oidc_issuer;
        provider.manages_roles = services->role_managing_issuer.has_value();
    }
    return provider;
}

namespace {

// Whether the account has a web password someone knows: not when it was made by the Subsonic
// API or for the identity provider (each made it one nobody was told), until an administrator
// sets one.
#define HAS_WEB_PASSWORD                                                                           \
    "(NOT EXISTS (SELECT 1 FROM audit_event e WHERE e.subject_id = a.id AND e.kind IN "            \
    "('subsonic.user_created', 'oidc.account_created')) OR EXISTS (SELECT 1 FROM audit_event e "   \
    "WHERE e.subject_id = a.id AND e.kind = 'account.web_password_set')) AS has_web_password"

constexpr std::string_view kUsersSql =
    "SELECT a.id, a.username, a.role, a.disabled, c.user_id IS NOT NULL AS "
    "has_credential, i.subject, i.created_at AS linked_at, i.last_sign_in_at, "
    "EXISTS (SELECT 1 FROM audit_event e WHERE e.kind = 'oidc.account_created' AND "
    "e.subject_id = a.id) AS created_by_provider, " HAS_WEB_PASSWORD " FROM account a LEFT JOIN "
    "subsonic_credential c ON c.user_id = a.id LEFT JOIN account_oidc_identity i ON "
    "i.user_id = a.id AND i.issuer = ? ORDER BY a.username COLLATE NOCASE";
constexpr std::string_view kOneUserSql =
    "SELECT a.id, a.username, a.role, a.disabled, c.user_id IS NOT NULL AS "
    "has_credential, i.subject, i.created_at AS linked_at, i.last_sign_in_at, "
    "EXISTS (SELECT 1 FROM audit_event e WHERE e.kind = 'oidc.account_created' AND "
    "e.subject_id = a.id) AS created_by_provider, " HAS_WEB_PASSWORD " FROM account a LEFT JOIN "
    "subsonic_credential c ON c.user_id = a.id LEFT JOIN account_oidc_identity i ON "
    "i.user_id = a.id AND i.issuer = ? WHERE a.id = ?";

#undef HAS_WEB_PASSWORD

// The listing's entries: every account, or only the one named.
std::vector<storage::rows::UserItem> read_users(const storage::Database& db,
                                                const IdentityProvider& provider,
                                                const std::optional<util::Uuid>& only) {
    return guarded([&] {
        std::vector<storage::rows::UserItem> items;
        std::unordered_map<std::string, std::size_t> by_id;
        {
            auto conn = db.acquire();
            auto stmt = conn->cached(only ? kOneUserSql : kUsersSql);
            stmt.bind(1, provider.issuer);
            if (only) {
                stmt.bind(2, only->to_string());
            }
            for (const auto row : stmt.rows()) {
                items.push_back(storage::rows::UserItem::from_row(row, provider.manages_roles));
                by_id.emplace(row.text(0), items.size() - 1);
            }
        }
        auto conn = db.acquire();
        if (only) {
            if (items.empty()) {
                return items;
            }
            auto stmt = conn->cached(
                "SELECT library_id FROM library_member WHERE user_id = ? ORDER BY library_id");
            stmt.bind(1, only->to_string());
            for (const auto row : stmt.rows()) {
                items.front().folder_ids.push_back(storage::decode_uuid(row.text(0)));
            }
            return items;
        }
        auto stmt = conn->cached(
            "SELECT user_id, library_id FROM library_member ORDER BY user_id, library_id");
        for (const auto row : stmt.rows()) {
            const auto owner = by_id.find(std::string(row.text(0)));
            if (owner != by_id.end()) {
                items[owner->second].folder_ids.push_back(storage::decode_uuid(row.text(1)));
            }
        }
        return items;
    });
}

// Replaces the sealed Subsonic password of `account`; with `administrator`, that account must
// still be an enabled administrator under the lock, else the account itself must still be
// enabled. False when the account has no credential (or, for oneself, is disabled or gone).
bool replace_subsonic_password(const storage::Database& db, const auth::InstanceKey& key,
                               const util::Uuid& account, std::string_view password,
                               const std::optional<util::Uuid>& administrator) {
    const auth::SealedSecret sealed = accounts::seal_subsonic_password(key, account, password);
    return guarded([&] {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        if (administrator) {
            storage::accounts::is_admin(*tx, *administrator);
        }
        auto stmt = tx->cached(
            "UPDATE subsonic_credential SET password_nonce = ?, password_ciphertext = ?, "
            "updated_at = ? WHERE user_id = ? AND (? OR EXISTS (SELECT 1 FROM account WHERE id "
            "= user_id AND disabled = 0))");
        stmt.bind(1, std::as_bytes(std::span(sealed.nonce)))
            .bind(2, std::as_bytes(std::span(sealed.ciphertext)));
        stmt.bind(3, util::now_millis()).bind(4, account.to_string());
        stmt.bind(5, administrator.has_value());
        const bool updated = stmt.run() == 1;
        tx.commit();
        return updated;
    });
}

} // namespace

std::vector<storage::rows::UserItem>
list_users(const storage::Database& db, const IdentityProvider& provider, const util::Uuid& actor) {
    require_admin(db, actor);
    return read_users(db, provider, std::nullopt);
}

storage::rows::UserItem own_user(const storage::Database& db, const IdentityProvider& provider,
                                 const util::Uuid& actor) {
    auto items = read_users(db, provider, actor);
    if (items.empty() || items.front().disabled) {
        throw util::ServiceError::not_found();
    }
    return std::move(items.front());
}

storage::rows::UserItem listed_user(const storage::Database& db, const IdentityProvider& provider,
                                    const util::Uuid& actor, const util::Uuid& id) {
    auto all = list_users(db, provider, actor);
    const auto found = std::find_if(
        all.begin(), all.end(), [&](const storage::rows::UserItem& item) { return item.id == id; });
    if (found == all.end()) {
        throw util::ServiceError::not_found();
    }
    return std::move(*found);
}

storage::rows::UserItem create_user(const storage::Database& db, const IdentityProvider& provider,
                                    const util::Uuid& actor, std::string_view username,
                                    std::string_view web_password,
                                    storage::rows::AccountRole role) {
    require_admin(db, actor);
    const std::string_view name = validate_username(username);
    if (web_password.size() < auth::min_password_bytes) {
        throw util::ServiceError::invalid();
    }
    const std::string hash = hash_or_fail(web_password);
    // The actor is checked again under the lock: one demoted or disabled while the password was
    // hashed creates nothing.
    const util::Uuid id = accounts::insert_account(db, name, hash, role, util::now_millis(), actor);
    return listed_user(db, provider, actor, id);
}

storage::rows::UserItem
create_subsonic_user(const storage::Database& db, const auth::InstanceKey& key,
                     const IdentityProvider& provider, const util::Uuid& actor,
                     std::string_view username, std::string_view password,
                     const std::optional<std::vector<util::Uuid>>& library_ids, bool admin_role) {
    require_admin(db, actor);
    const std::string_view name = validate_username(username);
    if (password.size() < auth::min_password_bytes) {
        throw util::ServiceError::invalid();
    }
    const std::vector<util::Uuid> libraries = all_library_ids(db, library_ids);
    // The slow and fallible parts come first, so the lock is held for the inserts only.
    const std::string hash = hash_or_fail(auth::random_token("web-disabled-"));
    // The id comes first: the sealed password is bound to the account that owns it.
    const util::Uuid id = util::Uuid::v4();
    const accounts::MintedCredential minted = accounts::mint_subsonic_credential(key, id, password);
    const storage::accounts::NewCredential credential = minted.credential();
    const std::string id_text = id.to_string();
    guarded([&] {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        const std::int64_t now = util::now_millis();
        storage::accounts::is_admin(*tx, actor);
        insert_account_row(
            *tx, id, name, hash,
            admin_role ? storage::rows::AccountRole::Admin : storage::rows::AccountRole::User, now);
        {
            auto stmt = tx->cached("INSERT INTO subsonic_credential (user_id, password_nonce, "
                                   "password_ciphertext, api_key_hash, created_at, updated_at) "
                                   "VALUES (?, ?, ?, ?, ?, ?)");
            stmt.bind(1, id_text).bind(2, std::as_bytes(credential.nonce));
            stmt.bind(3, std::as_bytes(credential.ciphertext));
            stmt.bind(4, std::as_bytes(credential.key_digest)).bind(5, now).bind(6, now);
            stmt.run();
        }
        for (const auto& library : libraries) {
            auto stmt = tx->cached("INSERT INTO library_member (library_id, user_id, role, "
                                   "created_at) VALUES (?, ?, 'listener', ?)");
            stmt.bind(1, library.to_string()).bind(2, id_text).bind(3, now);
            stmt.run();
        }
        storage::audit::insert_audit_event(*tx,
                                           {actor, storage::audit::subsonic_user_created, id, now});
        tx.commit();
    });
    return listed_user(db, provider, actor, id);
}

void set_subsonic_password(const storage::Database& db, const auth::InstanceKey& key,
                           const util::Uuid& actor, std::string_view username,
                           std::string_view password) {
    require_admin(db, actor);
    if (password.size() < auth::min_password_bytes) {
        throw util::ServiceError::invalid();
    }
    const auto account = guarded([&] { return storage::accounts::find_by_username(db, username); });
    if (!account) {
        throw util::ServiceError::not_found();
    }
    if (!replace_subsonic_password(db, key, account->id, password, actor)) {
        throw util::ServiceError::not_found();
    }
}

void set_own_subsonic_password(const storage::Database& db, const auth::InstanceKey& key,
                               const util::Uuid& actor, std::string_view password) {
    if (password.size() < auth::min_password_bytes) {
        throw util::ServiceError::invalid();
    }
    if (!replace_subsonic_password(db, key, actor, password, std::nullopt)) {
        throw util::ServiceError::not_found();
    }
}

util::Uuid insert_account(const storage::Database& db, std::string_view username,
                          std::string_view password_hash, storage::rows::AccountRole role,
                          std::int64_t now, const std::optional<util::Uuid>& administrator) {
    return guarded([&] {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        if (administrator) {
            storage::accounts::is_admin(*tx, *administrator);
        }
        const util::Uuid id = util::Uuid::v4();
        insert_account_row(*tx, id, username, password_hash, role, now);
        storage::audit::insert_audit_event(*tx, {id, storage::audit::account_created, id, now});
        tx.commit();
        return id;
    });
}

util::Uuid insert_local_account(const storage::Database& db, std::string_view username,
                                std::string_view password_hash, storage::rows::AccountRole role,
                                std::int64_t now) {
    auto guard = storage::write_lock(db);
    auto tx = storage::begin_immediate(db);
    const util::Uuid id = util::Uuid::v4();
    insert_account_statement(*tx, id, username, password_hash, role, now);
    storage::audit::insert_audit_event(*tx, {id, storage::audit::account_created, id, now});
    tx.commit();
    return id;
}

bool setup_required(const storage::Database& db,
                    std::optional<std::chrono::steady_clock::time_point> deadline) {
    auto conn = db.acquire(deadline);
    return conn->cached("SELECT COUNT(*) FROM account").scalar_int().value_or(0) == 0;
}

std::optional<util::Uuid>
insert_first_admin(const storage::Database& db,
                   std::optional<std::chrono::steady_clock::time_point> deadline,
                   std::string_view username, std::string_view password_hash, std::int64_t now) {
    auto guard = storage::write_lock(db, deadline);
    auto tx = storage::begin_immediate(db);
    const util::Uuid id = util::Uuid::v4();
    std::int64_t inserted = 0;
    {
        auto stmt = tx->cached(
            "INSERT INTO account (id, username, password_hash, role, created_at, updated_at) "
            "SELECT ?, ?, ?, 'admin', ?, ? WHERE NOT EXISTS (SELECT 1 FROM account)");
        stmt.bind(1, id.to_string()).bind(2, username).bind(3, password_hash).bind(4, now);
        stmt.bind(5, now);
        inserted = stmt.run();
    }
    if (inserted == 1) {
        storage::audit::insert_audit_event(*tx,
                                           {id, storage::audit::instance_bootstrapped, id, now});
    }
    tx.commit();
    if (inserted != 1) {
        return std::nullopt;
    }
    return id;
}

storage::rows::UserItem create_provider_account(const storage::Database& db,
                                                const IdentityProvider& provider,
                                                const util::Uuid& actor, std::string_view username,
                                                const std::optional<std::string>& subject,
                                                storage::rows::AccountRole role) {
    require_admin(db, actor);
    if (!provider.issuer) {
        throw util::ServiceError::not_found();
    }
    const std::string_view name = validate_username(username);
    if (subject && !valid_subject(*subject)) {
        throw util::ServiceError::invalid();
    }
    // A web password nobody knows: the secret is dropped as soon as it is hashed.
    const std::string hash = hash_or_fail(auth::random_secret());
    const std::int64_t now = util::now_millis();
    const util::Uuid id = util::Uuid::v4();
    guarded([&] {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        storage::accounts::is_admin(*tx, actor);
        insert_account_row(*tx, id, name, hash, role, now);
        storage::audit::insert_audit_event(*tx, {actor, storage::audit::account_created, id, now});
        storage::audit::insert_audit_event(*tx,
                                           {actor, storage::audit::oidc_account_created, id, now});
        if (subject) {
            link_identity(*tx, *provider.issuer, *subject, id, actor, now);
        }
        tx.commit();
    });
    return listed_user(db, provider, actor, id);
}

namespace {

// The rows one transaction deletes. A batch takes them in steps of at most `row_step`, each
// sized to the time the batch has left (util::StepPacer), and commits once it has been open
// `row_batch_time` whatever it holds by then, so a machine too busy for a whole batch in that time
// still gives the lock back. At a load of 40 on 15 cores, 100 ms batches left the writers beside
// the deletion half the median wait and a third of the longest of 200 ms ones (the log's
// back-pressure, not the batch, is most of what is left) for an eighth more time.
// The time ends a batch, not its rows: every page a batch touches goes to the log again at its
// commit (the plays' track index and the play summary's rank index and the journal's operations,
// which the account's rows reach at random, nearly whole each time), and is read back from the log
// by the next batch, so a batch that stopped at 4,096 rows well inside its time wrote the same
// pages once more every 4,096 rows: deleting 100,000 plays with their summaries and journal beside
// the writers wrote 1,560 MB and took 7.1 s of which 6.3 s processor; time-bound batches of up to
// 32,768 rows in steps of 2,048, 1,360 MB and 6.5 s (5.8 s). Steps of 4,096 kept the longest wait
// of a writer beside them 30 ms longer, for nothing. `row_batch` bounds what one transaction can
// hold in its page cache (storage::BatchCache).
constexpr std::int64_t row_batch = 32768;
constexpr std::int64_t row_step = 2048;
constexpr std::chrono::milliseconds row_batch_time{100};

// The journal's batches are longer. Its entries must go oldest first (a deletion stopped between
// two leaves the feed as a pruning does), each event with its operation, and the operations are
// kept by their random ids: every batch, whatever its length, reaches nearly every page of the
// account's part of the operations (some 4,000 for 100,000 entries), writes them to the log again
// and reads them back. Fewer batches are the one lever left there: at 150 ms the deletion of the
// bench's account of 100,000 plays beside the writers wrote 711-808 MB instead of 865-962 MB
// (medians 793 and 921) and took 3.8-4.8 s of processor instead of 4.8-5.5 s (4.6 and 5.3), the
// longest wait of a writer beside it 150-161 ms instead of 115-146 ms.
constexpr std::chrono::milliseconds journal_batch_time{150};

// The account's first ?2 rows of a table keyed by account and `key`, in the key's order, deleted
// as one range of the key: the rows listed by an `IN` were sought through the key's own index
// (the planner's pick, equal to it on both columns), which the account's rows reach at random.
#define TW_ACCOUNT_KEY_RANGE(table, key)                                                           \
    "DELETE FROM " table " WHERE user_id = ?1 AND " key " <= (SELECT max(" key                     \
    ") FROM (SELECT " key " FROM " table " WHERE user_id = ?1 ORDER BY " key " LIMIT ?2))"

// The account's rows of each table that holds them in bulk, up to ?2 of them (?1 the account),
// in the order its deletion takes the tables: the summaries first, then the play summary they are
// made from, then the plays it is made from. Each table is keyed by account first, so a statement
// reads the account's part of one tree in its order. Every summary row of the account goes
// whole: the account is going, and nothing but the account reads its summaries (a step that took
// each play's share out of them, as the triggers would, cost 20 grouped statements for every 128
// plays, nine tenths of a heavy listener's deletion).
constexpr std::string_view account_rows[] = {
    "DELETE FROM listening_slot WHERE user_id = ?1 AND (slot, library_id) IN (SELECT slot, "
    "library_id FROM listening_slot WHERE user_id = ?1 LIMIT ?2)",
    "DELETE FROM listening_day WHERE user_id = ?1 AND (day, library_id) IN (SELECT day, "
    "library_id FROM listening_day WHERE user_id = ?1 LIMIT ?2)",
    "DELETE FROM mix_year_day WHERE user_id = ?1 AND (day, library_id, year) IN (SELECT day, "
    "library_id, year FROM mix_year_day WHERE user_id = ?1 LIMIT ?2)",
    "DELETE FROM mix_genre_day WHERE user_id = ?1 AND (day, genre_id) IN (SELECT day, genre_id "
    "FROM mix_genre_day WHERE user_id = ?1 LIMIT ?2)",
    TW_ACCOUNT_KEY_RANGE("listening_library", "library_id"),
    TW_ACCOUNT_KEY_RANGE("listening_album", "album_id"),
    TW_ACCOUNT_KEY_RANGE("listening_artist", "artist_id"),
    TW_ACCOUNT_KEY_RANGE("listening_genre", "genre_id"),
    TW_ACCOUNT_KEY_RANGE("album_play_summary", "album_id"),
    TW_ACCOUNT_KEY_RANGE("play_summary", "track_id"),
};

#undef TW_ACCOUNT_KEY_RANGE

// The plays by their row ids, oldest first, the account tested on each row found rather than
// searched by (which walked its time index through every play it had left, once a step): a step
// given no `PlayWindow`.
constexpr std::string_view oldest_plays =
    "DELETE FROM play_event WHERE id IN (SELECT id FROM play_event WHERE user_id = ?1 ORDER BY "
    "user_id, played_at LIMIT ?2) AND +user_id = ?1";

// The account's oldest plays left, up to ?2, with their tracks: the next window.
constexpr std::string_view window_plays = "SELECT id, track_id FROM play_event WHERE user_id = "
                                          "?1 ORDER BY user_id, played_at LIMIT ?2";

// The window's plays a step takes, by their row ids (?2, a JSON array), the account tested on each.
constexpr std::string_view listed_plays =
    "DELETE FROM play_event WHERE id IN (SELECT value FROM json_each(?2)) AND +user_id = ?1";

// What the scrobble outbox's reference to a play does when the play goes (ON DELETE SET NULL),
// done by the step for its plays (the listed ones, or the oldest ?2 of the account ?1) before it
// deletes them: the deletion runs with the connection's foreign keys off, where the action
// opened a table of its own for every play. Run before the deletion, it leaves the action
// nothing to do where the foreign keys are on.
constexpr std::string_view listed_plays_unsent =
    "UPDATE scrobble_outbox SET play_event_id = NULL WHERE play_event_id IN (SELECT value FROM "
    "json_each(?1))";
constexpr std::string_view oldest_plays_unsent =
    "UPDATE scrobble_outbox SET play_event_id = NULL WHERE play_event_id IN (SELECT id FROM "
    "play_event WHERE user_id = ?1 ORDER BY user_id, played_at LIMIT ?2)";

// The plays a window holds. Taken in the time's order, a batch's plays lie together in the table
// and the account's time index, and anywhere in the track index: the bench's account of 100,000
// plays has 8 on each of that index's 12,000 pages, and every batch of a few thousand wrote most
// of them to the log again and read them back from it. When the account's plays were written one
// after another (an import, a server with few listeners: the window's row ids have few others'
// between them), a window of 32,768 lies on some 700 pages of the table and as many of the time
// index, and taken in its tracks' order each batch reaches the track index's pages of a share of
// the tracks alone: beside the writers the deletion of that account wrote 880 MB instead of 1,350
// MB and took 5.2 s instead of 6.4 s. Where the account's plays are few among everyone's, the
// window's rows lie on ten times as many pages of the table, which a batch in tracks' order would
// reach nearly whole: such a window goes in row id order.
constexpr std::int64_t play_window = 32768;

} // namespace

std::vector<std::string_view> account_row_statements() {
    std::vector<std::string_view> all(std::begin(account_rows), std::end(account_rows));
    all.push_back(oldest_plays);
    return all;
}

std::vector<std::string_view> account_play_reference_statements() {
    return {listed_plays_unsent, oldest_plays_unsent};
}

namespace {

// Fills `window` with the account's oldest plays left, in the order they are to be taken (see
// `play_window`); leaves it empty when the account has none.
void fill_play_window(storage::Connection& tx, const std::string& account, PlayWindow& window) {
    window.ids.clear();
    window.next = 0;
    std::vector<std::pair<std::string, std::int64_t>> plays;
    {
        auto stmt = tx.cached(window_plays);
        stmt.bind(1, account).bind(2, play_window);
        for (storage::Row row : stmt.rows()) {
            plays.emplace_back(std::string(row.text(1)), row.integer(0));
        }
    }
    if (plays.empty()) {
        return;
    }
    const auto [lowest, highest] =
        std::minmax_element(plays.begin(), plays.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; });
    // The window's plays are at least half of the rows their ids span: written together.
    const bool together =
        2 * static_cast<std::int64_t>(plays.size()) >= highest->second - lowest->second + 1;
    if (together) {
        std::sort(plays.begin(), plays.end());
    } else {
        std::sort(plays.begin(), plays.end(),
                  [](const auto& a, const auto& b) { return a.second < b.second; });
    }
    window.ids.reserve(plays.size());
    for (const auto& play : plays) {
        window.ids.push_back(play.second);
    }
}

// Deletes up to `limit` of the account's plays, the window's next first, refilling it as it runs
// out; answers how many (fewer than `limit`: none are left). A play of the window deleted since it
// was filled (its track's deletion, or a step rolled back after taking it and left it for a later
// window) is passed over.
std::int64_t delete_window_plays(storage::Connection& tx, const std::string& account,
                                 std::int64_t limit, PlayWindow& window) {
    std::int64_t deleted = 0;
    while (deleted < limit) {
        if (window.next >= window.ids.size()) {
            fill_play_window(tx, account, window);
            if (window.ids.empty()) {
                break;
            }
        }
        const std::size_t take =
            std::min(static_cast<std::size_t>(limit - deleted), window.ids.size() - window.next);
        std::string list = json::new_buffer();
        auto array = json::begin_array(list, take);
        for (std::size_t n = window.next; n < window.next + take; ++n) {
            json::element_i64(array, window.ids[n]);
        }
        json::end_array(array);
        window.next += take;
        tx.cached(listed_plays_unsent).bind(1, list).run();
        deleted += tx.cached(listed_plays).bind(1, account).bind(2, list).run();
    }
    return deleted;
}

} // namespace

std::int64_t delete_account_rows(storage::Connection& tx, const std::string& account,
                                 std::int64_t limit, PlayWindow* plays) {
    TW_ASSERT(tx.in_transaction(), "an account's rows are deleted on the batch's transaction");
    TW_ASSERT(limit > 0, "a step deletes at least one row");
    // The triggers of the plays and the play summary leave a marked account's rows alone: its
    // summaries go whole, here, and a play or a summary row deleted after them has nothing left
    // to take its share out of. The mark stands until the account's last transaction.
    tx.cached("INSERT INTO summary_batch_play_deletion (user_id) VALUES (?) ON CONFLICT DO NOTHING")
        .bind(1, account)
        .run();
    const std::int64_t summaries = storage::delete_up_to(tx, account_rows, account, limit);
    if (summaries >= limit) {
        return limit;
    }
    if (plays != nullptr) {
        return summaries + delete_window_plays(tx, account, limit - summaries, *plays);
    }
    tx.cached(oldest_plays_unsent).bind(1, account).bind(2, limit - summaries).run();
    const std::array plays_left{oldest_plays};
    return summaries + storage::delete_up_to(tx, plays_left, account, limit - summaries);
}

std::optional<std::string> delete_account(const storage::Database& db, const util::Uuid& actor,
                                          std::string_view username,
                                          std::chrono::steady_clock::time_point until) {
    require_admin(db, actor);
    const std::string_view name = util::trim(username);
    // The deletion is recorded first, with its audit details; then the account's plays (the bulk
    // of its rows) go in batches, and a last transaction deletes the account with what cascades
    // from it and writes the audit row. Stopped in between, it is finished by the next try or by
    // the deletion task.
    const std::string target_id = catalog::guarded([&] {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        storage::accounts::is_admin(*tx, actor);
        std::string target;
        std::string stored_name;
        {
            auto stmt =
                tx->cached("SELECT id, username FROM account WHERE username = ? COLLATE NOCASE");
            stmt.bind(1, name);
            if (!stmt.step()) {
                throw util::ServiceError::not_found();
            }
            target = stmt.row().text(0);
            stored_name = stmt.row().text(1);
        }
        if (target == actor.to_string()) {
            throw util::ServiceError::forbidden();
        }
        {
            auto stmt = tx->cached("SELECT COUNT(*) FROM library WHERE owner_user_id = ?");
            stmt.bind(1, target);
            if (stmt.scalar_int().value_or(0) > 0) {
                throw util::ServiceError::conflict();
            }
        }
        {
            auto stmt = tx->cached(
                "INSERT INTO pending_deletion (kind, subject_id, actor_user_id, details_json, "
                "started_at) VALUES ('account', ?, ?, json_object('username', ?), ?) ON "
                "CONFLICT (kind, subject_id) DO NOTHING");
            stmt.bind(1, target).bind(2, actor.to_string()).bind(3, stored_name);
            stmt.bind(4, util::now_millis());
            stmt.run();
        }
        tx.commit();
        return target;
    });
    if (finish_account_deletion_before(db, target_id, until)) {
        return std::nullopt;
    }
    return target_id;
}

namespace {

// Runs `step` (which deletes up to the rows it is given and answers how many it did) in paced
// batches of `batch_time`, a transaction each on one connection kept for them all, until a step
// finds fewer rows than it asked for (true) or `until` passes before a batch (false).
bool delete_in_batches(const storage::Database& db,
                       const std::function<std::int64_t(storage::Connection&, std::int64_t)>& step,
                       std::chrono::steady_clock::time_point until,
                       std::chrono::milliseconds batch_time, storage::BatchEffects effects) {
    util::StepPacer pacer(row_step, batch_time);
    return catalog::guarded([&] {
        return storage::delete_in_held_batches(db, pacer, until, step, row_batch, effects);
    });
}

} // namespace

bool finish_account_deletion(const storage::Database& db, std::string_view account_id) {
    return finish_account_deletion_before(db, account_id,
                                          std::chrono::steady_clock::time_point::max())
        .value_or(false);
}

std::optional<DeletionProgress> deletion_progress(const storage::Database& db,
                                                  const util::Uuid& actor,
                                                  const util::Uuid& deletion_id) {
    require_admin(db, actor);
    return catalog::guarded([&]() -> std::optional<DeletionProgress> {
        auto conn = db.acquire();
        auto stmt = conn->cached(
            "SELECT d.subject_id, d.kind, d.started_at, CASE d.kind WHEN 'account' THEN (SELECT "
            "COUNT(*) FROM play_event e WHERE e.user_id = d.subject_id) ELSE (SELECT COUNT(*) "
            "FROM track t WHERE t.library_id = d.subject_id) END FROM pending_deletion d WHERE "
            "d.subject_id = ? ORDER BY d.kind LIMIT 1");
        stmt.bind(1, deletion_id.to_string());
        if (!stmt.step()) {
            return std::nullopt;
        }
        return DeletionProgress{std::string(stmt.row().text(0)), std::string(stmt.row().text(1)),
                                stmt.row().integer(2), stmt.row().integer(3)};
    });
}

std::optional<bool> finish_account_deletion_before(const storage::Database& db,
                                                   std::string_view account_id,
                                                   std::chrono::steady_clock::time_point until) {
    const std::string target(account_id);
    PlayWindow plays;
    if (!delete_in_batches(
            db,
            [&](storage::Connection& tx, std::int64_t limit) {
                return delete_account_rows(tx, target, limit, &plays);
            },
            until, row_batch_time, storage::BatchEffects::RowsOnly)) {
        return std::nullopt;
    }
    // The sync journal holds an operation and an event per play report, and the account's last
    // transaction deleted them all through its cascade: 200,000 rows of a heavy listener in one
    // commit held the other writers for seconds. They go in batches too, oldest first, so that a
    // deletion stopped between two leaves a journal and a feed as a pruning leaves them.
    if (const auto account = util::Uuid::parse_any(target)) {
        if (!delete_in_batches(
                db,
                [&](storage::Connection& tx, std::int64_t limit) {
                    return storage::sync::delete_oldest_entries(tx, *account, limit);
                },
                until, journal_batch_time, storage::BatchEffects::All)) {
            return std::nullopt;
        }
    }
    return catalog::guarded([&] {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        std::optional<std::string> actor_id;
        std::string details;
        {
            auto stmt = tx->cached("SELECT actor_user_id, details_json FROM pending_deletion "
                                   "WHERE kind = 'account' AND subject_id = ?");
            stmt.bind(1, target);
            if (!stmt.step()) {
                return false; // finished by another caller
            }
            if (!stmt.row().is_null(0)) {
                actor_id = std::string(stmt.row().text(0));
            }
            details = stmt.row().text(1);
        }
        tx->cached("DELETE FROM pending_deletion WHERE kind = 'account' AND subject_id = ?")
            .bind(1, target)
            .run();
        tx->cached("DELETE FROM summary_batch_play_deletion WHERE user_id = ?")
            .bind(1, target)
            .run();
        {
            // A library given to the account since the deletion began (a registration refuses
            // such an owner, so only a writer outside the server): the deletion ends there,
            // without the rows already gone.
            auto stmt = tx->cached("SELECT COUNT(*) FROM library WHERE owner_user_id = ?");
            stmt.bind(1, target);
            if (stmt.scalar_int().value_or(0) > 0) {
                tx.commit();
                throw util::ServiceError::conflict();
            }
        }
        {
            auto stmt = tx->cached("DELETE FROM account WHERE id = ?");
            stmt.bind(1, target);
            if (stmt.run() == 0) {
                tx.commit(); // gone already: nothing to audit
                return false;
            }
        }
        {
            auto stmt =
                tx->cached("INSERT INTO audit_event (actor_user_id, kind, subject_id, occurred_at, "
                           "details_json) VALUES (?, ?, ?, ?, ?)");
            stmt.bind(1, actor_id).bind(2, storage::audit::account_deleted);
            stmt.bind(3, target).bind(4, util::now_millis()).bind(5, details);
            stmt.run();
        }
        tx.commit();
        return true;
    });
}

} // namespace tarnwick::services::accounts
