#include "services/accounts/accounts.hpp"

#include <sqlite3.h>

#include <algorithm>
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
#include "services/app_state.hpp"
#include "storage/account_store.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "storage/sync_journal.hpp"
#include "util/assert.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"
#include "util/step_pacer.hpp"
#include "util/text.hpp"
#include "json/writer.hpp"

namespace tarnwick {

namespace {

using catalog::guarded;

bool is_uniqueness_violation(const storage::Error& e) {
    return e.extended_code() == SQLITE_CONSTRAINT_UNIQUE ||
           e.extended_code() == SQLITE_CONSTRAINT_PRIMARYKEY;
}

// The account row, bound as every creation binds it (`disabled` takes its default).
void insert_account_statement(storage::Connection& tx, const util::Uuid& id,
                              std::string_view username, std::string_view hash,
                              storage::AccountRole role, std::int64_t now) {
    auto stmt = tx.cached("INSERT INTO account (id, username, password_hash, role, "
                          "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)");
    stmt.bind(1, id.to_string()).bind(2, username).bind(3, hash);
    stmt.bind(4, storage::account_role_text(role)).bind(5, now).bind(6, now);
    stmt.run();
}

// The same, a name taken being Conflict.
void insert_account_row(storage::Connection& tx, const util::Uuid& id, std::string_view username,
                        std::string_view hash, storage::AccountRole role, std::int64_t now) {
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
        return auth::security::hash_password(password);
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

namespace services::accounts::access {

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
    storage::access::is_admin(conn, account_id);
}

} // namespace services::accounts::access

namespace services::accounts::users {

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
    const std::string_view trimmed = util::text::trim(name);
    if (username_fault(trimmed) != UsernameFault::None) {
        throw util::ServiceError::invalid();
    }
    return trimmed;
}

} // namespace services::accounts::users

namespace services::accounts::admin {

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
std::vector<storage::UserItem> read_users(const storage::Database& db,
                                          const IdentityProvider& provider,
                                          const std::optional<util::Uuid>& only) {
    return guarded([&] {
        std::vector<storage::UserItem> items;
        std::unordered_map<std::string, std::size_t> by_id;
        {
            auto conn = db.acquire();
            auto stmt = conn->cached(only ? kOneUserSql : kUsersSql);
            stmt.bind(1, provider.issuer);
            if (only) {
                stmt.bind(2, only->to_string());
            }
            for (const auto row : stmt.rows()) {
                items.push_back(storage::UserItem::from_row(row, provider.manages_roles));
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
bool replace_subsonic_password(const storage::Database& db, const auth::security::InstanceKey& key,
                               const util::Uuid& account, std::string_view password,
                               const std::optional<util::Uuid>& administrator) {
    const auth::security::SealedSecret sealed =
        accounts::seal_subsonic_password(key, account, password);
    return guarded([&] {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        if (administrator) {
            storage::access::is_admin(*tx, *administrator);
        }
        auto stmt = tx->cached(
            "UPDATE subsonic_credential SET password_nonce = ?, password_ciphertext = ?, "
            "updated_at = ? WHERE user_id = ? AND (? OR EXISTS (SELECT 1 FROM account WHERE id "
            "= user_id AND disabled = 0))");
        stmt.bind(1, std::as_bytes(std::span(sealed.nonce)))
            .bind(2, std::as_bytes(std::span(sealed.ciphertext)));
        stmt.bind(3, util::clock::now_millis()).bind(4, account.to_string());
        stmt.bind(5, administrator.has_value());
        const bool updated = stmt.run() == 1;
        tx.commit();
        return updated;
    });
}

} // namespace

std::vector<storage::UserItem>
list_users(const storage::Database& db, const IdentityProvider& provider, const util::Uuid& actor) {
    access::require_admin(db, actor);
    return read_users(db, provider, std::nullopt);
}

storage::UserItem own_user(const storage::Database& db, const IdentityProvider& provider,
                           const util::Uuid& actor) {
    auto items = read_users(db, provider, actor);
    if (items.empty() || items.front().disabled) {
        throw util::ServiceError::not_found();
    }
    return std::move(items.front());
}

storage::UserItem listed_user(const storage::Database& db, const IdentityProvider& provider,
                              const util::Uuid& actor, const util::Uuid& id) {
    auto all = list_users(db, provider, actor);
    const auto found = std::find_if(all.begin(), all.end(),
                                    [&](const storage::UserItem& item) { return item.id == id; });
    if (found == all.end()) {
        throw util::ServiceError::not_found();
    }
    return std::move(*found);
}

storage::UserItem create_user(const storage::Database& db, const IdentityProvider& provider,
                              const util::Uuid& actor, std::string_view username,
                              std::string_view web_password, storage::AccountRole role) {
    access::require_admin(db, actor);
    const std::string_view name = users::validate_username(username);
    if (web_password.size() < auth::security::min_password_bytes) {
        throw util::ServiceError::invalid();
    }
    const std::string hash = hash_or_fail(web_password);
    // The actor is checked again under the lock: one demoted or disabled while the password was
    // hashed creates nothing.
    const util::Uuid id =
        accounts::insert_account(db, name, hash, role, util::clock::now_millis(), actor);
    return listed_user(db, provider, actor, id);
}

storage::UserItem create_subsonic_user(const storage::Database& db,
                                       const auth::security::InstanceKey& key,
                                       const IdentityProvider& provider, const util::Uuid& actor,
                                       std::string_view username, std::string_view password,
                                       const std::optional<std::vector<util::Uuid>>& library_ids,
                                       bool admin_role) {
    access::require_admin(db, actor);
    const std::string_view name = users::validate_username(username);
    if (password.size() < auth::security::min_password_bytes) {
        throw util::ServiceError::invalid();
    }
    const std::vector<util::Uuid> libraries = access::all_library_ids(db, library_ids);
    // The slow and fallible parts come first, so the lock is held for the inserts only.
    const std::string hash = hash_or_fail(auth::security::random_token("web-disabled-"));
    // The id comes first: the sealed password is bound to the account that owns it.
    const util::Uuid id = util::Uuid::v4();
    const accounts::MintedCredential minted = accounts::mint_subsonic_credential(key, id, password);
    const storage::subsonic_credentials::NewCredential credential = minted.credential();
    const std::string id_text = id.to_string();
    guarded([&] {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        const std::int64_t now = util::clock::now_millis();
        storage::access::is_admin(*tx, actor);
        insert_account_row(*tx, id, name, hash,
                           admin_role ? storage::AccountRole::Admin : storage::AccountRole::User,
                           now);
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
        storage::insert_audit_event(*tx,
                                    {actor, storage::audit_kind::subsonic_user_created, id, now});
        tx.commit();
    });
    return listed_user(db, provider, actor, id);
}

void set_subsonic_password(const storage::Database& db, const auth::security::InstanceKey& key,
                           const util::Uuid& actor, std::string_view username,
                           std::string_view password) {
    access::require_admin(db, actor);
    if (password.size() < auth::security::min_password_bytes) {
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

void set_own_subsonic_password(const storage::Database& db, const auth::security::InstanceKey& key,
                               const util::Uuid& actor, std::string_view password) {
    if (password.size() < auth::security::min_password_bytes) {
        throw util::ServiceError::invalid();
    }
    if (!replace_subsonic_password(db, key, actor, password, std::nullopt)) {
        throw util::ServiceError::not_found();
    }
}

} // namespace services::accounts::admin

namespace services::accounts {

util::Uuid insert_account(const storage::Database& db, std::string_view username,
                          std::string_view password_hash, storage::AccountRole role,
                          std::int64_t now, const std::optional<util::Uuid>& administrator) {
    return guarded([&] {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        if (administrator) {
            storage::access::is_admin(*tx, *administrator);
        }
        const util::Uuid id = util::Uuid::v4();
        insert_account_row(*tx, id, username, password_hash, role, now);
        storage::insert_audit_event(*tx, {id, storage::audit_kind::account_created, id, now});
        tx.commit();
        return id;
    });
}

util::Uuid insert_local_account(const storage::Database& db, std::string_view username,
                                std::string_view password_hash, storage::AccountRole role,
                                std::int64_t now) {
    auto guard = storage::write_lock(db);
    auto tx = storage::begin_immediate(db);
    const util::Uuid id = util::Uuid::v4();
    insert_account_statement(*tx, id, username, password_hash, role, now);
    storage::insert_audit_event(*tx, {id, storage::audit_kind::account_created, id, now});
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
        storage::insert_audit_event(*tx, {id, storage::audit_kind::instance_bootstrapped, id, now});
    }
    tx.commit();
    if (inserted != 1) {
        return std::nullopt;
    }
    return id;
}

} // namespace services::accounts

namespace services::accounts::provider_links {

storage::UserItem create_provider_account(const storage::Database& db,
                                          const admin::IdentityProvider& provider,
                                          const util::Uuid& actor, std::string_view username,
                                          const std::optional<std::string>& subject,
                                          storage::AccountRole role) {
    access::require_admin(db, actor);
    if (!provider.issuer) {
        throw util::ServiceError::not_found();
    }
    const std::string_view name = users::validate_username(username);
    if (subject && !valid_subject(*subject)) {
        throw util::ServiceError::invalid();
    }
    // A web password nobody knows: the secret is dropped as soon as it is hashed.
    const std::string hash = hash_or_fail(auth::security::random_secret());
    const std::int64_t now = util::clock::now_millis();
    const util::Uuid id = util::Uuid::v4();
    guarded([&] {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        storage::access::is_admin(*tx, actor);
        insert_account_row(*tx, id, name, hash, role, now);
        storage::insert_audit_event(*tx, {actor, storage::audit_kind::account_created, id, now});
        storage::insert_audit_event(*tx,
                                    {actor, storage::audit_kind::oidc_account_created, id, now});
        if (subject) {
            link_identity(*tx, *provider.issuer, *subject, id, actor, now);
        }
        tx.commit();
    });
    return admin::listed_user(db, provider, actor, id);
}

} // namespace services::accounts::provider_links

namespace services::accounts::account_removal {

namespace {

// The plays one transaction deletes: 4,096 plays with their index entries took up to 1.6 s on a
// busy machine; a quarter of that stays well inside the second a write may hold the lock. A
// batch takes them in steps of at most `play_step`, each with its grouped summary statements and
// sized to the time the batch has left (util::StepPacer), and commits once it has been open
// `play_batch_time` whatever it holds by then, so a machine too busy for 1,024 in that time still
// gives the lock back. At a load of 40 on 15 cores, 100 ms batches left the writers beside the
// deletion half the median wait and a third of the longest of 200 ms ones (the log's
// back-pressure, not the batch, is most of what is left) for an eighth more time.
constexpr std::int64_t play_batch = 1024;
constexpr std::int64_t play_step = 128;
constexpr std::chrono::milliseconds play_batch_time{100};

// The step's submitted plays, ?1 their ids, while their rows stand.
#define TW_STEP_PLAYS                                                                              \
    "(SELECT e.track_id, e.played_at FROM json_each(?1) j CROSS JOIN play_event e ON e.id = "      \
    "j.value WHERE e.submission = 1 AND e.user_id = ?2) d"
// The step's tracks, ?1 a list of [track, submitted plays taken, 1 when the track has no
// submitted play of the account left].
#define TW_STEP_TRACKS                                                                             \
    "(SELECT j.value ->> 0 AS track_id, j.value ->> 1 AS n, j.value ->> 2 AS gone FROM "           \
    "json_each(?1) j) g"
#define TW_STEP_QUARTER(e) "((" e ") - (((" e ") % 900000) + 900000) % 900000) / 900000"
#define TW_STEP_DAY(e) "((" e ") - (((" e ") % 86400000) + 86400000) % 86400000) / 86400000"

// The per-play summaries' share of the step (?1 its play ids, ?2 the account), taken out once
// per summary row before the plays go: the quarter-hour and day listening rows and the mixes'
// per-day rows count the submitted plays of available tracks; a row left with no plays goes.
constexpr std::string_view play_shares[] = {
    "UPDATE listening_slot SET plays = listening_slot.plays - x.n, listening_ms = "
    "listening_slot.listening_ms - x.ms FROM (SELECT " TW_STEP_QUARTER(
        "d.played_at") " AS k, t.library_id, COUNT(*) AS n, SUM(COALESCE(t.duration_ms, 0)) AS ms "
                       "FROM " TW_STEP_PLAYS " CROSS JOIN track t ON t.id = d.track_id WHERE "
                       "t.is_available = 1 GROUP BY k, t.library_id) x "
                       "WHERE listening_slot.user_id = ?2 AND listening_slot.slot = x.k AND "
                       "listening_slot.library_id "
                       "= x.library_id",
    "DELETE FROM listening_slot WHERE user_id = ?2 AND slot IN (SELECT " TW_STEP_QUARTER(
        "d.played_at") " FROM " TW_STEP_PLAYS ") AND plays <= 0",
    "UPDATE listening_day SET plays = listening_day.plays - x.n, listening_ms = "
    "listening_day.listening_ms - x.ms FROM (SELECT " TW_STEP_DAY(
        "d.played_at") " AS k, t.library_id, COUNT(*) AS n, SUM(COALESCE(t.duration_ms, 0)) AS ms "
                       "FROM " TW_STEP_PLAYS " CROSS JOIN track t ON t.id = d.track_id WHERE "
                       "t.is_available = 1 GROUP BY k, t.library_id) x "
                       "WHERE listening_day.user_id = ?2 AND listening_day.day = x.k AND "
                       "listening_day.library_id = "
                       "x.library_id",
    "DELETE FROM listening_day WHERE user_id = ?2 AND day IN (SELECT " TW_STEP_DAY(
        "d.played_at") " FROM " TW_STEP_PLAYS ") AND plays <= 0",
    "UPDATE mix_year_day SET plays = mix_year_day.plays - x.n FROM (SELECT " TW_STEP_DAY(
        "d.played_at") " AS k, t.library_id, t.year, COUNT(*) AS n FROM " TW_STEP_PLAYS
                       " CROSS JOIN track t ON t.id = d.track_id WHERE t.is_available = 1 AND "
                       "t.year IS NOT NULL "
                       "GROUP BY k, t.library_id, t.year) x WHERE mix_year_day.user_id = ?2 AND "
                       "mix_year_day.day = "
                       "x.k AND mix_year_day.library_id = x.library_id AND mix_year_day.year = "
                       "x.year",
    "DELETE FROM mix_year_day WHERE user_id = ?2 AND day IN (SELECT " TW_STEP_DAY(
        "d.played_at") " FROM " TW_STEP_PLAYS ") AND plays <= 0",
    "UPDATE mix_genre_day SET plays = mix_genre_day.plays - x.n FROM (SELECT " TW_STEP_DAY(
        "d.played_at") " AS k, tg.genre_id, COUNT(*) AS n FROM " TW_STEP_PLAYS
                       " CROSS JOIN track t ON t.id = d.track_id CROSS JOIN track_genre tg ON "
                       "tg.track_id = t.id "
                       "WHERE t.is_available = 1 GROUP BY k, tg.genre_id) x WHERE "
                       "mix_genre_day.user_id = ?2 AND "
                       "mix_genre_day.day = x.k AND mix_genre_day.genre_id = x.genre_id",
    "DELETE FROM mix_genre_day WHERE user_id = ?2 AND day IN (SELECT " TW_STEP_DAY(
        "d.played_at") " FROM " TW_STEP_PLAYS ") AND plays <= 0",
};

// The per-track summaries' share (?1 the step's tracks, ?2 the account), once the plays are gone:
// the play summary first (a row left with no plays goes), then the listening rows of the
// available tracks and the album play rows of all of them, grouped by what each sums over; a row
// left with no plays goes (an album play row first: its count may not reach zero). The plays go
// oldest first, so every play left is at least as late as every one taken: no latest play
// changes but with its row.
constexpr std::string_view summary_gone =
    "DELETE FROM play_summary WHERE user_id = ?2 AND track_id IN (SELECT g.track_id "
    "FROM " TW_STEP_TRACKS " WHERE g.gone = 1)";
// A track that keeps plays, one at a time by its key (grouped, the planner walked the account's
// whole play summary to join the list); ?3 the plays taken.
constexpr std::string_view summary_kept =
    "UPDATE play_summary SET play_count = play_count - ?3 WHERE user_id = ?2 AND track_id = ?1";
constexpr std::string_view track_shares[] = {
    "UPDATE listening_library SET tracks = listening_library.tracks - x.gone, plays = "
    "listening_library.plays - x.p, listening_ms = listening_library.listening_ms - x.ms FROM "
    "(SELECT t.library_id, SUM(g.gone) AS gone, SUM(g.n) AS p, SUM(g.n * COALESCE(t.duration_ms, "
    "0)) AS ms FROM " TW_STEP_TRACKS " CROSS JOIN track t ON t.id = g.track_id WHERE "
    "t.is_available = 1 GROUP BY t.library_id) x WHERE listening_library.user_id = ?2 AND "
    "listening_library.library_id = x.library_id",
    "DELETE FROM listening_library WHERE user_id = ?2 AND tracks <= 0 AND library_id IN (SELECT "
    "t.library_id FROM " TW_STEP_TRACKS " CROSS JOIN track t ON t.id = g.track_id)",
    "UPDATE listening_album SET plays = listening_album.plays - x.p FROM (SELECT t.album_id, "
    "SUM(g.n) AS p FROM " TW_STEP_TRACKS " CROSS JOIN track t ON t.id = g.track_id WHERE "
    "t.is_available = 1 AND t.album_id IS NOT NULL GROUP BY t.album_id) x WHERE "
    "listening_album.user_id = ?2 AND listening_album.album_id = x.album_id",
    "DELETE FROM listening_album WHERE user_id = ?2 AND plays <= 0 AND album_id IN (SELECT "
    "t.album_id FROM " TW_STEP_TRACKS " CROSS JOIN track t ON t.id = g.track_id)",
    "UPDATE listening_artist SET plays = listening_artist.plays - x.p FROM (SELECT f.artist_id, "
    "SUM(f.n) AS p FROM (SELECT (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id "
    "= t.id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1) AS artist_id, g.n "
    "FROM " TW_STEP_TRACKS
    " CROSS JOIN track t ON t.id = g.track_id WHERE t.is_available = 1) f WHERE "
    "f.artist_id IS NOT NULL GROUP BY f.artist_id) x WHERE listening_artist.user_id = ?2 AND "
    "listening_artist.artist_id = x.artist_id",
    "DELETE FROM listening_artist WHERE user_id = ?2 AND plays <= 0 AND artist_id IN (SELECT "
    "tp.artist_id FROM " TW_STEP_TRACKS " CROSS JOIN track_participant tp ON tp.track_id = "
    "g.track_id WHERE tp.role = 'artist')",
    "UPDATE listening_genre SET plays = listening_genre.plays - x.p FROM (SELECT tg.genre_id, "
    "SUM(g.n) AS p FROM " TW_STEP_TRACKS " CROSS JOIN track t ON t.id = g.track_id CROSS JOIN "
    "track_genre tg ON tg.track_id = t.id WHERE t.is_available = 1 GROUP BY tg.genre_id) x WHERE "
    "listening_genre.user_id = ?2 AND listening_genre.genre_id = x.genre_id",
    "DELETE FROM listening_genre WHERE user_id = ?2 AND plays <= 0 AND genre_id IN (SELECT "
    "tg.genre_id FROM " TW_STEP_TRACKS " CROSS JOIN track_genre tg ON tg.track_id = g.track_id)",
    // The album play rows sum every track of the album, available or not.
    "DELETE FROM album_play_summary WHERE user_id = ?2 AND album_id IN (SELECT t.album_id "
    "FROM " TW_STEP_TRACKS
    " CROSS JOIN track t ON t.id = g.track_id) AND NOT EXISTS (SELECT 1 FROM track "
    "t2 CROSS JOIN play_summary p2 ON p2.user_id = ?2 AND p2.track_id = t2.id WHERE t2.album_id = "
    "album_play_summary.album_id)",
    "UPDATE album_play_summary SET play_count = album_play_summary.play_count - x.p FROM (SELECT "
    "t.album_id, SUM(g.n) AS p FROM " TW_STEP_TRACKS " CROSS JOIN track t ON t.id = g.track_id "
    "WHERE t.album_id IS NOT NULL GROUP BY t.album_id) x WHERE album_play_summary.user_id = ?2 AND "
    "album_play_summary.album_id = x.album_id",
};

#undef TW_STEP_PLAYS
#undef TW_STEP_TRACKS
#undef TW_STEP_QUARTER
#undef TW_STEP_DAY

void run_shares(storage::Connection& tx, std::span<const std::string_view> statements,
                const std::string& listed, const std::string& account) {
    for (const auto sql : statements) {
        auto stmt = tx.cached(sql);
        stmt.bind(1, listed).bind(2, account);
        stmt.run();
    }
}

} // namespace

std::vector<std::string_view> play_deletion_statements() {
    std::vector<std::string_view> out(std::begin(play_shares), std::end(play_shares));
    out.push_back(summary_gone);
    out.push_back(summary_kept);
    out.insert(out.end(), std::begin(track_shares), std::end(track_shares));
    return out;
}

std::int64_t delete_play_step(storage::Connection& tx, const std::string& account,
                              std::int64_t limit) {
    TW_ASSERT(tx.in_transaction(), "an account's plays are deleted on the batch's transaction");
    // The oldest first (the account's time index), which leaves every latest play as it was.
    struct Taken {
        std::int64_t plays = 0;
        bool gone = false;
    };
    std::vector<std::int64_t> rows;
    std::map<std::string, Taken> tracks;
    {
        auto stmt = tx.cached("SELECT id, track_id, submission FROM play_event WHERE user_id = ? "
                              "ORDER BY played_at LIMIT ?");
        stmt.bind(1, account).bind(2, limit);
        for (storage::Row row : stmt.rows()) {
            rows.push_back(row.integer(0));
            if (row.integer(2) == 1) {
                ++tracks[std::string(row.text(1))].plays;
            }
        }
    }
    if (rows.empty()) {
        return 0;
    }
    std::string ids = json::json_out::new_buffer();
    {
        auto array = json::json_out::begin_array(ids, rows.size());
        for (const std::int64_t id : rows) {
            json::json_out::element_i64(array, id);
        }
        json::json_out::end_array(array);
    }
    // The triggers leave the account's rows to the statements below while the mark stands; it
    // goes before the step ends, so no other write ever sees it.
    tx.cached("INSERT INTO summary_batch_play_deletion (user_id) VALUES (?)")
        .bind(1, account)
        .run();
    run_shares(tx, play_shares, ids, account);
    {
        auto stmt = tx.cached("DELETE FROM play_event WHERE id IN (SELECT value FROM "
                              "json_each(?1)) AND user_id = ?2");
        stmt.bind(1, ids).bind(2, account);
        stmt.run();
    }
    if (!tracks.empty()) {
        // Whether a track keeps any submitted play: its summary counted them all.
        std::string names = json::json_out::new_buffer();
        {
            auto array = json::json_out::begin_array(names, tracks.size());
            for (const auto& [track, taken] : tracks) {
                json::json_out::element_str(array, track);
            }
            json::json_out::end_array(array);
        }
        auto stmt = tx.cached("SELECT ps.track_id, ps.play_count FROM json_each(?1) j CROSS JOIN "
                              "play_summary ps ON ps.user_id = ?2 AND ps.track_id = j.value");
        stmt.bind(1, names).bind(2, account);
        // A track with no summary row (none can have a submitted play) has no share to take.
        std::vector<std::pair<std::string, Taken>> counted;
        for (storage::Row row : stmt.rows()) {
            const auto found = tracks.find(std::string(row.text(0)));
            if (found != tracks.end()) {
                found->second.gone = row.integer(1) <= found->second.plays;
                counted.emplace_back(*found);
            }
        }
        std::string listed = json::json_out::new_buffer();
        json::json_out::write_record_list(listed, counted, [](std::string& out, const auto& entry) {
            auto inner = json::json_out::begin_array(out, 3);
            json::json_out::element_str(inner, entry.first);
            json::json_out::element_i64(inner, entry.second.plays);
            json::json_out::element_i64(inner, entry.second.gone ? 1 : 0);
            json::json_out::end_array(inner);
        });
        run_shares(tx, std::span(&summary_gone, 1), listed, account);
        auto kept = tx.cached(summary_kept);
        for (const auto& [track, taken] : counted) {
            if (!taken.gone) {
                kept.reset();
                kept.bind(1, track).bind(2, account).bind(3, taken.plays);
                kept.run();
            }
        }
        run_shares(tx, track_shares, listed, account);
    }
    tx.cached("DELETE FROM summary_batch_play_deletion WHERE user_id = ?").bind(1, account).run();
    return static_cast<std::int64_t>(rows.size());
}

std::optional<std::string> delete_account(const storage::Database& db, const util::Uuid& actor,
                                          std::string_view username,
                                          std::chrono::steady_clock::time_point until) {
    access::require_admin(db, actor);
    const std::string_view name = util::text::trim(username);
    // The deletion is recorded first, with its audit details; then the account's plays (the bulk
    // of its rows) go in batches, and a last transaction deletes the account with what cascades
    // from it and writes the audit row. Stopped in between, it is finished by the next try or by
    // the deletion task.
    const std::string target_id = catalog::guarded([&] {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        storage::access::is_admin(*tx, actor);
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
            stmt.bind(4, util::clock::now_millis());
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
// batches, a transaction each, until a step finds fewer rows than it asked for (true) or `until`
// passes before a batch (false).
bool delete_in_batches(const storage::Database& db,
                       const std::function<std::int64_t(storage::Connection&, std::int64_t)>& step,
                       std::chrono::steady_clock::time_point until) {
    util::StepPacer pacer(play_step, play_batch_time);
    for (bool exhausted = false; !exhausted;) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        catalog::guarded([&] {
            auto guard = storage::write_lock(db);
            auto tx = storage::begin_immediate(db);
            pacer.open();
            std::int64_t deleted = 0;
            while (const std::int64_t take =
                       std::min<std::int64_t>(pacer.next(), play_batch - deleted)) {
                const std::int64_t done = step(*tx, take);
                pacer.done(done);
                deleted += done;
                exhausted = done < take;
                if (exhausted) {
                    break;
                }
            }
            tx.commit();
        });
        if (!exhausted) {
            storage::between_batches(db);
        }
    }
    return true;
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
    access::require_admin(db, actor);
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
    if (!delete_in_batches(
            db,
            [&](storage::Connection& tx, std::int64_t limit) {
                return delete_play_step(tx, target, limit);
            },
            until)) {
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
                until)) {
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
        {
            // A library given to the account since the deletion began: the deletion ends there,
            // without the plays already gone.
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
            stmt.bind(1, actor_id).bind(2, storage::audit_kind::account_deleted);
            stmt.bind(3, target).bind(4, util::clock::now_millis()).bind(5, details);
            stmt.run();
        }
        tx.commit();
        return true;
    });
}

} // namespace services::accounts::account_removal

} // namespace tarnwick
