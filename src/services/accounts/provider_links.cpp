#include "services/accounts/provider_links.hpp"

#include <sqlite3.h>

#include "auth/security.hpp"
#include "catalog/read_support.hpp"
#include "services/accounts/api_tokens.hpp"
#include "storage/accounts/account_store.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "util/assert.hpp"
#include "util/base64url.hpp"
#include "util/logging.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"

namespace tarnwick::services::accounts {

namespace {

using catalog::guarded;

constexpr std::string_view links_log_target = "tarnwick_server::services::provider_links";
// The invitation's refusals are the completion's own lines.
constexpr std::string_view api_target = "tarnwick_server::api::oidc";

std::vector<std::uint8_t> digest_bytes(const auth::Digest& digest) {
    return {digest.begin(), digest.end()};
}

} // namespace

std::optional<storage::rows::OidcLink> find_link(const storage::Database& db,
                                                 const std::optional<std::string>& issuer,
                                                 const util::Uuid& account) {
    if (!issuer) {
        throw util::ServiceError::not_found();
    }
    return guarded([&]() -> std::optional<storage::rows::OidcLink> {
        auto conn = db.acquire();
        auto stmt = conn->cached("SELECT subject, created_at AS linked_at, last_sign_in_at FROM "
                                 "account_oidc_identity WHERE user_id = ? AND issuer = ?");
        stmt.bind(1, account.to_string()).bind(2, *issuer);
        if (!stmt.step()) {
            return std::nullopt;
        }
        auto link = storage::rows::OidcLink::from_row(stmt.row());
        if (!link) {
            throw storage::Error("an identity link without a subject");
        }
        return link;
    });
}

void link_identity(storage::Connection& transaction, std::string_view issuer,
                   std::string_view subject, const util::Uuid& account, const util::Uuid& actor,
                   std::int64_t now) {
    TW_ASSERT(transaction.in_transaction(),
              "a link and its audit row are written on the caller's transaction");
    try {
        auto stmt = transaction.cached("INSERT INTO account_oidc_identity (issuer, subject, "
                                       "user_id, created_at) VALUES (?, ?, ?, ?)");
        stmt.bind(1, issuer).bind(2, subject).bind(3, account.to_string()).bind(4, now);
        stmt.run();
    } catch (const storage::Error& e) {
        if (e.extended_code() == SQLITE_CONSTRAINT_UNIQUE ||
            e.extended_code() == SQLITE_CONSTRAINT_PRIMARYKEY) {
            util::log_warn(links_log_target, "an OIDC link was refused",
                           {{"reason", "the identity or the account is already linked"}});
            throw util::ServiceError::conflict();
        }
        if (e.extended_code() == SQLITE_CONSTRAINT_FOREIGNKEY) {
            throw util::ServiceError::not_found();
        }
        throw;
    }
    storage::audit::insert_audit_event(transaction,
                                       {actor, storage::audit::oidc_linked, account, now});
}

void unlink_identity(storage::Connection& transaction, std::string_view issuer,
                     const util::Uuid& account, const util::Uuid& actor, std::int64_t now) {
    TW_ASSERT(transaction.in_transaction(),
              "an unlink and its audit row are written on the caller's transaction");
    auto stmt =
        transaction.cached("DELETE FROM account_oidc_identity WHERE user_id = ? AND issuer = ?");
    stmt.bind(1, account.to_string()).bind(2, issuer);
    if (stmt.run() == 0) {
        throw util::ServiceError::not_found();
    }
    storage::audit::insert_audit_event(transaction,
                                       {actor, storage::audit::oidc_unlinked, account, now});
}

bool created_by_provider(const storage::Database& db, const util::Uuid& account) {
    return guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached("SELECT EXISTS (SELECT 1 FROM audit_event WHERE kind = "
                                 "'oidc.account_created' AND subject_id = ?)");
        stmt.bind(1, account.to_string());
        return stmt.scalar_int().value_or(0) != 0;
    });
}

void unlink_own(const storage::Database& db, const std::optional<std::string>& issuer,
                const util::Uuid& account, std::int64_t now,
                std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!issuer) {
        throw util::ServiceError::not_found();
    }
    guarded([&] {
        auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        unlink_identity(*tx, *issuer, account, account, now);
        tx.commit();
    });
}

namespace {

// The steps the administrators' link and unlink share before the write: the actor read afresh,
// the provider, the named account.
util::Uuid named_account(const storage::Database& db, const std::optional<std::string>& issuer,
                         const util::Uuid& actor, std::string_view username,
                         std::optional<std::string_view> subject) {
    require_admin(db, actor);
    if (!issuer) {
        throw util::ServiceError::not_found();
    }
    if (subject && !util::is_printable_label(*subject)) {
        throw util::ServiceError::invalid();
    }
    const auto account = guarded([&] { return storage::accounts::find_by_username(db, username); });
    if (!account) {
        throw util::ServiceError::not_found();
    }
    return account->id;
}

} // namespace

void link_subject(const storage::Database& db, const std::optional<std::string>& issuer,
                  const util::Uuid& actor, std::string_view username, std::string_view subject,
                  std::int64_t now, std::optional<std::chrono::steady_clock::time_point> deadline) {
    const util::Uuid account = named_account(db, issuer, actor, username, subject);
    guarded([&] {
        auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        storage::accounts::is_admin(*tx, actor);
        link_identity(*tx, *issuer, subject, account, actor, now);
        tx.commit();
    });
}

void unlink_account(const storage::Database& db, const std::optional<std::string>& issuer,
                    const util::Uuid& actor, std::string_view username, std::int64_t now,
                    std::optional<std::chrono::steady_clock::time_point> deadline) {
    const util::Uuid account = named_account(db, issuer, actor, username, std::nullopt);
    guarded([&] {
        auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        storage::accounts::is_admin(*tx, actor);
        unlink_identity(*tx, *issuer, account, actor, now);
        tx.commit();
    });
}

IssuedInvitation issue_invitation(const storage::Database& db,
                                  const std::optional<std::string>& issuer, const util::Uuid& actor,
                                  std::string_view username, std::int64_t now) {
    require_admin(db, actor);
    if (!issuer) {
        throw util::ServiceError::not_found();
    }
    const auto invited = guarded([&] { return storage::accounts::find_by_username(db, username); });
    if (!invited) {
        throw util::ServiceError::not_found();
    }
    IssuedInvitation out;
    out.token = auth::random_secret();
    out.expires_at = now + invitation_lifetime_ms;
    const auto digest = digest_bytes(auth::sha256(out.token));
    guarded([&] {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        storage::accounts::is_admin(*tx, actor);
        auto stmt = tx->cached(
            "INSERT INTO account_oidc_invitation (user_id, token_hash, issued_by, created_at, "
            "expires_at) VALUES (?, ?, ?, ?, ?) ON CONFLICT (user_id) DO UPDATE SET token_hash "
            "= excluded.token_hash, issued_by = excluded.issued_by, created_at = "
            "excluded.created_at, expires_at = excluded.expires_at");
        stmt.bind(1, invited->id.to_string()).bind(2, digest).bind(3, actor.to_string());
        stmt.bind(4, now).bind(5, out.expires_at);
        stmt.run();
        storage::audit::insert_audit_event(
            *tx, {actor, storage::audit::oidc_invitation_issued, invited->id, now});
        tx.commit();
    });
    return out;
}

bool invitation_is_live(const storage::Database& db, std::span<const std::uint8_t, 32> digest,
                        std::int64_t now) {
    return guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(
            "SELECT i.user_id FROM account_oidc_invitation AS i JOIN account AS a ON a.id = "
            "i.issued_by AND a.role = 'admin' AND a.disabled = 0 WHERE i.token_hash = ? AND "
            "i.expires_at > ?");
        stmt.bind(1, std::vector<std::uint8_t>(digest.begin(), digest.end())).bind(2, now);
        return stmt.step();
    });
}

void link_for_session(const storage::Database& db, std::string_view issuer,
                      std::string_view subject, const util::Uuid& session_id,
                      const util::Uuid& account, std::int64_t now,
                      std::optional<std::chrono::steady_clock::time_point> deadline) {
    guarded([&] {
        auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        {
            auto stmt = tx->cached(
                "SELECT 1 FROM session s JOIN account a ON a.id = s.user_id JOIN device d ON "
                "d.id = s.device_id WHERE s.id = ? AND s.user_id = ? AND s.revoked_at IS NULL AND "
                "s.refresh_expires_at > ? AND a.disabled = 0 AND d.revoked_at IS NULL");
            stmt.bind(1, session_id.to_string()).bind(2, account.to_string()).bind(3, now);
            if (!stmt.step()) {
                util::log_warn(
                    links_log_target, "an OIDC link was refused",
                    {{"reason", "the session that asked for the link is no longer live"}});
                throw util::ServiceError::forbidden();
            }
        }
        link_identity(*tx, issuer, subject, account, account, now);
        tx.commit();
    });
}

RedeemedInvitation
redeem_invitation(const storage::Database& db, std::string_view token_hash, std::int64_t now,
                  std::optional<std::chrono::steady_clock::time_point> deadline) {
    const auto digest = util::base64url_decode(token_hash);
    if (!digest || digest->size() != 32) {
        throw util::ServiceError::invalid();
    }
    std::optional<RedeemedInvitation> redeemed;
    guarded([&] {
        auto guard = storage::write_lock(db, deadline);
        auto conn = db.acquire(deadline);
        auto stmt = conn->cached("DELETE FROM account_oidc_invitation WHERE token_hash = ? "
                                 "RETURNING user_id, expires_at, issued_by");
        stmt.bind(1, *digest);
        if (stmt.step() && stmt.row().integer(1) > now) {
            const auto row = stmt.row();
            RedeemedInvitation out{storage::decode_uuid(row.text(0)), std::nullopt};
            if (!row.is_null(2)) {
                out.issued_by = storage::decode_uuid(row.text(2));
            }
            redeemed = out;
        }
        while (stmt.step()) {
        }
    });
    if (!redeemed) {
        util::log_warn(api_target, "an OIDC link was refused",
                       {{"reason", "the invitation was spent or expired meanwhile"}});
        throw util::ServiceError::not_found();
    }
    return *redeemed;
}

void link_invited(const storage::Database& db, std::string_view issuer, std::string_view subject,
                  const RedeemedInvitation& invitation, std::int64_t now,
                  std::optional<std::chrono::steady_clock::time_point> deadline) {
    guarded([&] {
        auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        bool standing = false;
        if (invitation.issued_by) {
            try {
                storage::accounts::is_admin(*tx, *invitation.issued_by);
                standing = true;
            } catch (const util::ServiceError&) {
            }
        }
        if (!standing) {
            util::log_warn(api_target, "an OIDC link was refused",
                           {{"reason", "the invitation's administrator is no longer one"}});
            throw util::ServiceError::not_found();
        }
        link_identity(*tx, issuer, subject, invitation.account, invitation.account, now);
        tx.commit();
    });
}

} // namespace tarnwick::services::accounts
