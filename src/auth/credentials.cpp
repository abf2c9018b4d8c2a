#include "auth/credentials.hpp"

#include <limits>

#include "auth/authentication.hpp"
#include "auth/security.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "storage/readers.hpp"
#include "storage/verified_cache.hpp"
#include "util/saturating.hpp"

namespace tarnwick::auth {

namespace {

constexpr std::int64_t touch_interval_ms = 60000;

using util::saturating_sub;

Resolution refused(Refusal refusal) {
    return {std::nullopt, refusal};
}

// Whether the caller may act at the level: an administrator's level takes an administrator,
// and every level a scope that admits it.
bool level_admits(const Principal& principal, AccessLevel level) {
    if (level == AccessLevel::Admin && principal.role != storage::rows::AccountRole::Admin) {
        return false;
    }
    return scopes_admit(level, principal.scopes);
}

Resolution check_level(Principal principal, AccessLevel level) {
    if (!level_admits(principal, level)) {
        return refused(Refusal::Forbidden);
    }
    return {std::move(principal), Refusal::Unauthorized};
}

// The account and scope columns both lookups share. A scope column that is no JSON array of
// texts is a broken row, not a bad credential: it throws a decode error.
Principal account_columns(const storage::Row& row) {
    Principal principal;
    principal.account_id = storage::col_uuid(row, "id");
    principal.username = storage::col_text(row, "username");
    principal.role = storage::rows::parse_account_role(storage::col_text(row, "role"));
    principal.scopes = storage::decode_json(
        storage::col_opt_text_view(row, "scopes_json").value_or(std::string_view()));
    return principal;
}

// A bearer credential as its read verified it; remembered in the database's verified cache
// until the next commit or its expiry.
struct VerifiedBearer {
    std::shared_ptr<const Principal> principal;
    std::optional<std::int64_t> last_used; // an API token's `last_used_at`
};

using storage::VerifiedKind;

// A digest as the BLOB its column holds.
std::span<const std::byte> blob(const Digest& digest) {
    return {reinterpret_cast<const std::byte*>(digest.data()), digest.size()};
}

std::shared_ptr<const VerifiedBearer> remembered(storage::VerifiedCache* cache,
                                                 const Digest& digest, std::int64_t now) {
    if (!cache) {
        return nullptr;
    }
    return std::static_pointer_cast<const VerifiedBearer>(
        cache->find(VerifiedKind::Bearer, digest, now));
}

void remember(storage::VerifiedCache* cache,
              const std::optional<storage::VerifiedCache::Mark>& before, const Digest& digest,
              std::shared_ptr<const VerifiedBearer> verified,
              std::optional<std::int64_t> expires_at) {
    if (cache && before) {
        cache->remember(*before, VerifiedKind::Bearer, digest, std::move(verified),
                        expires_at.value_or(std::numeric_limits<std::int64_t>::max()));
    }
}

// An API token's `last_used_at` is written when it is absent or a minute old.
bool touch_due(const VerifiedBearer& verified, std::int64_t now) {
    if (verified.principal->session_id) {
        return false;
    }
    return !verified.last_used || *verified.last_used <= saturating_sub(now, touch_interval_ms);
}

// A bearer as read from its row, and the time it may be remembered until (none: until the next
// commit).
struct BearerRead {
    std::shared_ptr<const VerifiedBearer> bearer;
    std::optional<std::int64_t> expires_at;
};

// The bearer whose digest the statement finds (bound with the digest, then the time), built from
// its row by `verify`; nothing when no row answers. The cache's mark is read before the
// statement, so a commit meanwhile leaves the answer unremembered.
template <class Verify>
std::shared_ptr<const VerifiedBearer>
read_bearer(const storage::Database& db, storage::VerifiedCache* cache, const Digest& digest,
            std::int64_t now, std::string_view sql, Verify&& verify) {
    const auto before = cache ? cache->mark() : std::nullopt;
    auto conn = storage::read_connection(db);
    auto stmt = conn->cached(sql);
    stmt.bind(1, blob(digest)).bind(2, now);
    if (!stmt.step()) {
        return nullptr;
    }
    auto [verified, expires_at] = verify(stmt.row());
    remember(cache, before, digest, verified, expires_at);
    return verified;
}

std::shared_ptr<const VerifiedBearer> read_api_token(const storage::Database& db,
                                                     storage::VerifiedCache* cache,
                                                     const Digest& digest, std::int64_t now) {
    constexpr std::string_view sql =
        "SELECT a.id, a.username, a.role, t.scopes_json, t.last_used_at, t.expires_at "
        "FROM api_token t JOIN account a ON a.id = t.user_id WHERE t.token_hash = ? AND "
        "t.revoked_at IS NULL AND (t.expires_at IS NULL OR t.expires_at > ?) AND "
        "a.disabled = 0";
    return read_bearer(db, cache, digest, now, sql, [](const storage::Row& row) {
        auto verified = std::make_shared<VerifiedBearer>();
        verified->last_used = storage::col_opt_int(row, "last_used_at");
        auto principal = std::make_shared<Principal>(account_columns(row));
        principal->expires_at = storage::col_opt_int(row, "expires_at");
        const auto expires_at = principal->expires_at;
        verified->principal = std::move(principal);
        return BearerRead{std::move(verified), expires_at};
    });
}

std::shared_ptr<const VerifiedBearer> api_token(const storage::Database& db,
                                                storage::VerifiedCache* cache, const Digest& digest,
                                                std::int64_t now) {
    auto verified = remembered(cache, digest, now);
    if (!verified) {
        verified = read_api_token(db, cache, digest, now);
        if (!verified) {
            return nullptr;
        }
    }
    if (touch_due(*verified, now)) {
        // The update repeats the condition, so concurrent requests write once a minute, and a
        // token revoked meanwhile is left alone. The lock is held for the statement only. Its
        // commit moves the cache's mark, so the next request reads the new `last_used_at`.
        const std::int64_t stale = saturating_sub(now, touch_interval_ms);
        auto guard = storage::write_lock(db);
        auto conn = db.acquire();
        auto stmt = conn->cached("UPDATE api_token SET last_used_at = ? WHERE token_hash = ? AND "
                                 "revoked_at IS NULL AND (last_used_at IS NULL OR last_used_at "
                                 "<= ?)");
        stmt.bind(1, now).bind(2, blob(digest)).bind(3, stale);
        stmt.run();
    }
    return verified;
}

std::shared_ptr<const VerifiedBearer> session(const storage::Database& db,
                                              storage::VerifiedCache* cache, const Digest& digest,
                                              std::int64_t now) {
    if (auto verified = remembered(cache, digest, now)) {
        return verified;
    }
    // The access expiry is read as well, so that a remembered session ends on time.
    constexpr std::string_view sql =
        "SELECT a.id, a.username, a.role, s.scopes_json, s.origin, s.id AS session_id, "
        "s.access_expires_at "
        "FROM session s JOIN account a ON a.id = s.user_id JOIN device d ON d.id = s.device_id "
        "WHERE s.access_token_hash = ? AND s.revoked_at IS NULL AND s.access_expires_at > ? AND "
        "a.disabled = 0 AND d.revoked_at IS NULL";
    return read_bearer(db, cache, digest, now, sql, [](const storage::Row& row) {
        auto principal = std::make_shared<Principal>(account_columns(row));
        principal->origin = storage::rows::parse_session_origin(storage::col_text(row, "origin"));
        principal->session_id = storage::col_uuid(row, "session_id");
        auto verified = std::make_shared<VerifiedBearer>();
        verified->principal = std::move(principal);
        return BearerRead{std::move(verified), row.integer("access_expires_at")};
    });
}

bool visible_or_tab(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::string_view> bearer_token_value(std::optional<std::string_view> header) {
    if (!header || !visible_or_tab(*header)) {
        return std::nullopt;
    }
    const auto space = header->find(' ');
    if (space == std::string_view::npos || space != 6) {
        return std::nullopt;
    }
    constexpr std::string_view scheme = "bearer";
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = (*header)[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != scheme[i]) {
            return std::nullopt;
        }
    }
    const std::string_view token = header->substr(space + 1);
    if (token.empty()) {
        return std::nullopt;
    }
    return token;
}

bool scopes_admit(AccessLevel level, const std::vector<std::string>& scopes) {
    if (scopes.empty()) {
        return true;
    }
    auto holds = [&](std::string_view word) {
        for (const auto& scope : scopes) {
            if (scope == word) {
                return true;
            }
        }
        return false;
    };
    switch (level) {
    case AccessLevel::None:
    case AccessLevel::Read:
        return true;
    case AccessLevel::Write:
        return holds("write") || holds("admin");
    case AccessLevel::Admin:
        return holds("admin");
    }
    return false;
}

Resolution resolve(const storage::Database& db, std::string_view token, AccessLevel level,
                   std::int64_t now) {
    const auto digest = sha256(token);
    std::shared_ptr<const VerifiedBearer> verified;
    try {
        auto* cache = storage::verified_cache(db);
        verified = token.starts_with("twapi_") ? api_token(db, cache, digest, now)
                                               : session(db, cache, digest, now);
    } catch (const storage::Error& e) {
        (void)database_failed(e.what());
        return refused(Refusal::Unavailable);
    }
    if (!verified) {
        return refused(Refusal::Unauthorized);
    }
    return check_level(*verified->principal, level);
}

std::shared_ptr<const Principal> remembered_caller(const storage::Database& db,
                                                   std::string_view token, AccessLevel level,
                                                   std::int64_t now) {
    auto* cache = storage::verified_cache(db);
    if (!cache) {
        return nullptr;
    }
    const auto verified = remembered(cache, sha256(token), now);
    if (!verified || touch_due(*verified, now)) {
        return nullptr;
    }
    if (!level_admits(*verified->principal, level)) {
        return nullptr;
    }
    return verified->principal;
}

namespace {

// Whether the statement, bound with the credential, its account and the time, still finds it.
template <class Credential>
bool still_live(const storage::Database& db, std::string_view sql, const Credential& credential,
                const util::Uuid& account_id, std::int64_t now) {
    auto conn = db.acquire();
    auto stmt = conn->cached(sql);
    stmt.bind(1, credential).bind(2, account_id.to_string()).bind(3, now);
    const bool live = stmt.step();
    stmt.reset();
    return live;
}

} // namespace

bool session_still_live(const storage::Database& db, const util::Uuid& session_id,
                        const util::Uuid& account_id, std::int64_t now) {
    return still_live(db,
                      "SELECT 1 FROM session s JOIN account a ON a.id = s.user_id JOIN device d "
                      "ON d.id = s.device_id WHERE s.id = ? AND s.user_id = ? AND s.revoked_at IS "
                      "NULL AND s.refresh_expires_at > ? AND a.disabled = 0 AND d.revoked_at IS "
                      "NULL",
                      session_id.to_string(), account_id, now);
}

bool api_token_still_live(const storage::Database& db,
                          const std::vector<std::uint8_t>& token_digest,
                          const util::Uuid& account_id, std::int64_t now) {
    return still_live(db,
                      "SELECT 1 FROM api_token t JOIN account a ON a.id = t.user_id WHERE "
                      "t.token_hash = ? AND t.user_id = ? AND t.revoked_at IS NULL AND "
                      "(t.expires_at IS NULL OR t.expires_at > ?) AND a.disabled = 0",
                      token_digest, account_id, now);
}

bool device_is_live(const storage::Database& db,
                    std::optional<std::chrono::steady_clock::time_point> deadline,
                    const util::Uuid& device_id, const util::Uuid& account_id) {
    auto conn = db.acquire(deadline);
    auto stmt = conn->cached("SELECT EXISTS(SELECT 1 FROM device WHERE id=? AND user_id=? AND "
                             "revoked_at IS NULL)");
    stmt.bind(1, device_id.to_string()).bind(2, account_id.to_string());
    return stmt.scalar_int().value_or(0) != 0;
}

} // namespace tarnwick::auth
