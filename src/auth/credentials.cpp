#include "auth/credentials.hpp"

#include <limits>

#include "auth/authentication.hpp"
#include "auth/security.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "storage/readers.hpp"

namespace tarnwick::access {

namespace {

constexpr std::int64_t touch_interval_ms = 60000;

std::int64_t saturating_minus(std::int64_t now, std::int64_t amount) {
    if (now < std::numeric_limits<std::int64_t>::min() + amount) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return now - amount;
}

Resolution refused(Refusal refusal) {
    return {std::nullopt, refusal};
}

Resolution check_level(Principal principal, AccessLevel level) {
    if (level == AccessLevel::Admin && principal.role != AccountRole::Admin) {
        return refused(Refusal::Forbidden);
    }
    if (!scopes_admit(level, principal.scopes)) {
        return refused(Refusal::Forbidden);
    }
    return {std::move(principal), Refusal::Unauthorized};
}

// The account and scope columns both lookups share. A scope column that is no JSON array of
// texts is a broken row, not a bad credential: it throws a decode error.
Principal account_columns(const database::Row& row) {
    Principal principal;
    principal.account_id = database::col_uuid(row, "id");
    principal.username = database::col_text(row, "username");
    principal.role = parse_account_role(database::col_text(row, "role"));
    principal.scopes = database::decode_json(
        database::col_opt_text_view(row, "scopes_json").value_or(std::string_view()));
    return principal;
}

std::optional<Principal> api_token(const database::Database& db,
                                   const std::vector<std::uint8_t>& digest, std::int64_t now) {
    Principal principal;
    std::optional<std::int64_t> last_used;
    {
        auto conn = database::read_connection(db);
        auto stmt = conn->cached(
            "SELECT a.id, a.username, a.role, t.scopes_json, t.last_used_at, t.expires_at "
            "FROM api_token t JOIN account a ON a.id = t.user_id WHERE t.token_hash = ? AND "
            "t.revoked_at IS NULL AND (t.expires_at IS NULL OR t.expires_at > ?) AND "
            "a.disabled = 0");
        stmt.bind(1, digest).bind(2, now);
        if (!stmt.step()) {
            return std::nullopt;
        }
        const auto row = stmt.row();
        last_used = database::col_opt_int(row, "last_used_at");
        principal = account_columns(row);
        principal.expires_at = database::col_opt_int(row, "expires_at");
    }
    const std::int64_t stale_before = saturating_minus(now, touch_interval_ms);
    if (!last_used || *last_used <= stale_before) {
        // The update repeats the condition, so concurrent requests write once a minute, and a
        // token revoked meanwhile is left alone. The lock is held for the statement only.
        auto guard = database::write_lock(db);
        auto conn = db.acquire();
        auto stmt = conn->cached("UPDATE api_token SET last_used_at = ? WHERE token_hash = ? AND "
                                 "revoked_at IS NULL AND (last_used_at IS NULL OR last_used_at "
                                 "<= ?)");
        stmt.bind(1, now).bind(2, digest).bind(3, stale_before);
        stmt.run();
    }
    return principal;
}

std::optional<Principal> session(const database::Database& db,
                                 const std::vector<std::uint8_t>& digest, std::int64_t now) {
    auto conn = database::read_connection(db);
    auto stmt = conn->cached(
        "SELECT a.id, a.username, a.role, s.scopes_json, s.origin, s.id AS session_id "
        "FROM session s JOIN account a ON a.id = s.user_id JOIN device d ON d.id = s.device_id "
        "WHERE s.access_token_hash = ? AND s.revoked_at IS NULL AND s.access_expires_at > ? AND "
        "a.disabled = 0 AND d.revoked_at IS NULL");
    stmt.bind(1, digest).bind(2, now);
    if (!stmt.step()) {
        return std::nullopt;
    }
    const auto row = stmt.row();
    Principal principal = account_columns(row);
    principal.origin = parse_session_origin(database::col_text(row, "origin"));
    principal.session_id = database::col_uuid(row, "session_id");
    return principal;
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

Resolution resolve(const database::Database& db, std::string_view token, AccessLevel level,
                   std::int64_t now) {
    const auto hash = security::sha256(token);
    const std::vector<std::uint8_t> digest(hash.begin(), hash.end());
    std::optional<Principal> principal;
    try {
        principal =
            token.starts_with("twapi_") ? api_token(db, digest, now) : session(db, digest, now);
    } catch (const database::Error& e) {
        (void)authentication::database_failed(e.what());
        return refused(Refusal::Unavailable);
    }
    if (!principal) {
        return refused(Refusal::Unauthorized);
    }
    return check_level(std::move(*principal), level);
}

} // namespace tarnwick::access
