#include "services/accounts/provider_accounts.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "auth/security.hpp"
#include "catalog/read_support.hpp"
#include "storage/accounts/account_store.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"
#include "json/reader.hpp"

namespace tarnwick::services::accounts {

namespace {

using catalog::guarded;

constexpr std::string_view log_target = "tarnwick_server::services::provider_accounts";
constexpr std::string_view oidc_target = "tarnwick_server::auth::oidc";

const std::string* claim(const Claims& claims, std::string_view name) {
    for (const auto& [key, value] : claims) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

std::optional<std::string> json_string(const std::string* value_json) {
    if (!value_json) {
        return std::nullopt;
    }
    try {
        json::Reader reader(*value_json);
        const auto c = reader.peek_significant();
        if (!c || *c != '"') {
            return std::nullopt;
        }
        return reader.read_string();
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

[[noreturn]] void refuse(std::string_view message, std::string_view reason) {
    util::log_warn(log_target, message, {{"reason", reason}});
    throw util::ServiceError::forbidden();
}

bool violates_uniqueness(const storage::Error& e) {
    return e.extended_code() == SQLITE_CONSTRAINT_UNIQUE ||
           e.extended_code() == SQLITE_CONSTRAINT_PRIMARYKEY;
}

std::optional<LinkedAccount> find_linked(storage::Connection& conn, const OidcIdentity& identity) {
    auto stmt = conn.cached("SELECT a.id, a.disabled FROM account_oidc_identity i JOIN account a "
                            "ON a.id = i.user_id WHERE i.issuer = ? AND i.subject = ?");
    stmt.bind(1, identity.issuer).bind(2, identity.subject);
    if (!stmt.step()) {
        return std::nullopt;
    }
    const auto row = stmt.row();
    return LinkedAccount{storage::decode_uuid(row.text(0)), row.integer(1) != 0};
}

void insert_link(storage::Connection& tx, const OidcIdentity& identity, const util::Uuid& id,
                 std::int64_t now) {
    auto stmt = tx.cached("INSERT INTO account_oidc_identity (issuer, subject, user_id, "
                          "created_at, last_sign_in_at) VALUES (?, ?, ?, ?, ?)");
    stmt.bind(1, identity.issuer).bind(2, identity.subject).bind(3, id.to_string());
    stmt.bind(4, now).bind(5, now);
    stmt.run();
}

} // namespace

std::vector<std::string> claim_strings(const std::string* value_json) {
    if (!value_json) {
        return {};
    }
    if (auto one = json_string(value_json)) {
        return {std::move(*one)};
    }
    std::vector<std::string> out;
    try {
        json::Reader reader(*value_json);
        const auto c = reader.peek_significant();
        if (!c || *c != '[') {
            return {};
        }
        int depth = 0;
        if (!reader.open(depth, ']')) {
            return {};
        }
        do {
            const std::string raw(reader.read_raw_value(depth));
            if (auto text = json_string(&raw)) {
                out.push_back(std::move(*text));
            }
        } while (reader.next_in(']'));
    } catch (const json::DecodeError&) {
        return {};
    }
    return out;
}

OidcIdentity build_identity(const config::OidcSettings& settings, std::string subject,
                            const Claims& claims) {
    OidcIdentity identity;
    identity.issuer = settings.issuer;
    identity.subject = std::move(subject);
    identity.username = json_string(claim(claims, settings.username_claim));
    identity.groups = claim_strings(claim(claims, settings.groups_claim));
    identity.allowed =
        settings.allowed_groups.empty() ||
        std::any_of(identity.groups.begin(), identity.groups.end(), [&](const std::string& g) {
            return std::find(settings.allowed_groups.begin(), settings.allowed_groups.end(), g) !=
                   settings.allowed_groups.end();
        });
    return identity;
}

bool log_refusal(const OidcIdentity& identity) {
    if (!identity.allowed) {
        util::log_warn(oidc_target, "an OIDC sign-in was refused",
                       {{"reason", "not in an allowed group"}});
    }
    return identity.allowed;
}

std::optional<std::string> username_from_claim(const std::optional<std::string>& claim_text) {
    if (!claim_text) {
        return std::nullopt;
    }
    const std::string_view name = util::trim(*claim_text);
    if (name.size() < 3 || name.size() > 64) {
        return std::nullopt;
    }
    for (const char c : name) {
        const bool fits = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!fits) {
            return std::nullopt;
        }
    }
    return std::string(name);
}

bool in_admin_group(const std::optional<std::string>& admin_group,
                    const std::vector<std::string>& groups) {
    return admin_group && std::find(groups.begin(), groups.end(), *admin_group) != groups.end();
}

std::string generated_password_hash() {
    std::string secret = auth::random_secret();
    try {
        std::string hash = auth::hash_password(secret);
        auth::wipe(secret);
        return hash;
    } catch (const auth::SecurityError& e) {
        auth::wipe(secret);
        throw util::ServiceError::security(e.what());
    }
}

util::Uuid sign_in_linked(const storage::Database& db, const LinkedAccount& account,
                          const OidcIdentity& identity,
                          const std::optional<std::string>& admin_group, std::int64_t now,
                          Deadline deadline) {
    if (account.disabled) {
        refuse("an OIDC sign-in was refused", "the linked account is disabled");
    }
    guarded([&] {
        auto guard = storage::write_lock(db, deadline);
        // Timed once the lock is held, when it was read earlier: the caller read `now` before its
        // wait, during which another completion may have made the link, and a sign-in recorded
        // before its link was made would be a lie.
        now = std::max(now, util::now_millis());
        auto tx = storage::begin_immediate(db);
        {
            auto stmt = tx->cached("UPDATE account_oidc_identity SET last_sign_in_at = ? WHERE "
                                   "issuer = ? AND subject = ?");
            stmt.bind(1, now).bind(2, identity.issuer).bind(3, identity.subject);
            stmt.run();
        }
        if (admin_group) {
            const std::string_view wanted =
                in_admin_group(admin_group, identity.groups) ? "admin" : "user";
            std::string role;
            {
                auto stmt = tx->cached("SELECT role FROM account WHERE id = ?");
                stmt.bind(1, account.id.to_string());
                if (!stmt.step()) {
                    throw storage::Error("the signed-in account is gone");
                }
                role = std::string(stmt.row().text(0));
            }
            bool change = role != wanted;
            if (change && wanted == "user") {
                auto stmt = tx->cached(
                    "SELECT COUNT(*) FROM account WHERE role = 'admin' AND disabled = 0");
                stmt.step();
                if (stmt.row().integer(0) <= 1) {
                    util::log_warn(log_target, "the OIDC admin group no longer lists the "
                                               "instance's only administrator; the role is kept");
                    change = false;
                }
            }
            if (change) {
                auto update =
                    tx->cached("UPDATE account SET role = ?, updated_at = ? WHERE id = ?");
                update.bind(1, wanted).bind(2, now).bind(3, account.id.to_string());
                update.run();
                storage::audit::insert_audit_event(
                    *tx, {account.id, storage::audit::oidc_role_changed, account.id, now});
            }
        }
        tx.commit();
    });
    return account.id;
}

util::Uuid sign_in_or_create(const storage::Database& db, const config::OidcSettings& settings,
                             const OidcIdentity& identity, Deadline deadline) {
    const std::int64_t now = util::now_millis();
    const auto linked = guarded([&] {
        auto conn = db.acquire(deadline);
        return find_linked(*conn, identity);
    });
    if (linked) {
        return sign_in_linked(db, *linked, identity, settings.admin_group, now, deadline);
    }
    if (!settings.auto_create) {
        refuse("an OIDC sign-in was refused",
               "no account is linked, and TARNWICK_OIDC_AUTO_CREATE is off");
    }
    const auto username = username_from_claim(identity.username);
    if (!username) {
        refuse("an OIDC sign-in was refused",
               "the username claim is missing or is not a valid username");
    }
    const storage::rows::AccountRole role = in_admin_group(settings.admin_group, identity.groups)
                                                ? storage::rows::AccountRole::Admin
                                                : storage::rows::AccountRole::User;
    const std::string hash = generated_password_hash();
    const util::Uuid id = util::Uuid::v4();
    std::optional<LinkedAccount> raced;
    guarded([&] {
        auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        raced = find_linked(*tx, identity);
        if (raced) {
            return; // linked meanwhile: rolled back, signed in below
        }
        try {
            auto stmt = tx->cached("INSERT INTO account (id, username, password_hash, role, "
                                   "created_at, updated_at) SELECT ?, ?, ?, ?, ?, ? WHERE EXISTS "
                                   "(SELECT 1 FROM account)");
            stmt.bind(1, id.to_string()).bind(2, *username).bind(3, hash);
            stmt.bind(4, storage::rows::account_role_text(role)).bind(5, now).bind(6, now);
            if (stmt.run() == 0) {
                refuse("an OIDC sign-in was refused",
                       "no account exists yet, and the first one is made by setup");
            }
        } catch (const storage::Error& e) {
            if (violates_uniqueness(e)) {
                refuse("an OIDC sign-in was refused",
                       "the username claim names an existing account, which is never taken over");
            }
            throw;
        }
        insert_link(*tx, identity, id, now);
        storage::audit::insert_audit_event(*tx,
                                           {id, storage::audit::oidc_account_created, id, now});
        tx.commit();
    });
    if (raced) {
        // Timed now, after the winner's commit: `now` was read before the hash and the wait for
        // the lock, so it can be older than the link another completion just made, and a sign-in
        // recorded before its link was made would be a lie.
        return sign_in_linked(db, *raced, identity, settings.admin_group, util::now_millis(),
                              deadline);
    }
    return id;
}

util::Uuid setup_first_admin(const storage::Database& db, auth::SetupTokenState& setup_token,
                             const OidcIdentity& identity, Deadline deadline) {
    if (auth::current(setup_token).kind == auth::Current::Kind::Spent) {
        throw util::ServiceError::conflict();
    }
    const auto username = username_from_claim(identity.username);
    if (!username) {
        util::log_warn(log_target, "a setup through the identity provider was refused",
                       {{"reason", "the username claim is missing or is not a valid username"}});
        throw util::ServiceError::forbidden();
    }
    const std::string hash = generated_password_hash();
    const std::int64_t now = util::now_millis();
    const util::Uuid id = util::Uuid::v4();
    bool created = false;
    guarded([&] {
        auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        auto stmt = tx->cached("INSERT INTO account (id, username, password_hash, role, "
                               "created_at, updated_at) SELECT ?, ?, ?, 'admin', ?, ? WHERE NOT "
                               "EXISTS (SELECT 1 FROM account)");
        stmt.bind(1, id.to_string()).bind(2, *username).bind(3, hash).bind(4, now).bind(5, now);
        if (stmt.run() == 0) {
            return; // another setup won
        }
        insert_link(*tx, identity, id, now);
        storage::audit::insert_audit_event(*tx,
                                           {id, storage::audit::instance_bootstrapped, id, now});
        storage::audit::insert_audit_event(*tx,
                                           {id, storage::audit::oidc_account_created, id, now});
        tx.commit();
        created = true;
    });
    auth::delete_file(setup_token);
    if (!created) {
        throw util::ServiceError::conflict();
    }
    return id;
}

} // namespace tarnwick::services::accounts
