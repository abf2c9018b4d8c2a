#include "subsonic/sign_in.hpp"

#include <openssl/crypto.h>

#include "auth/instance_key.hpp"
#include "auth/security.hpp"
#include "auth/sign_in.hpp"
#include "catalog/remembered.hpp"
#include "core/ascii.hpp"
#include "storage/accounts/account_store.hpp"
#include "storage/database.hpp"
#include "storage/service_call.hpp"
#include "storage/verified_cache.hpp"
#include "subsonic/errors.hpp"
#include "util/clock.hpp"

#include <limits>

namespace tarnwick::subsonic {

std::optional<storage::rows::SubsonicCredentialRow>
credential_by_api_key(const storage::Database& db, const auth::Digest& key_digest) {
    return storage::service_call([&] {
        return storage::accounts::find_credential_by_api_key(
            db, std::span<const std::byte>(reinterpret_cast<const std::byte*>(key_digest.data()),
                                           key_digest.size()));
    });
}

std::optional<storage::rows::SubsonicCredentialRow>
credential_by_username(const storage::Database& db, std::string_view username) {
    return storage::service_call(
        [&] { return storage::accounts::find_credential_by_username(db, username); });
}

std::string subsonic_token(std::string_view password, std::string_view salt) {
    return auth::md5_hex({password, salt});
}

namespace {

using auth::SignInRefusal;
using auth::SignInSurface;

// The opened Subsonic password; wiped when dropped.
class OpenedPassword {
public:
    explicit OpenedPassword(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    OpenedPassword(const OpenedPassword&) = delete;
    OpenedPassword& operator=(const OpenedPassword&) = delete;
    ~OpenedPassword() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
    std::string_view text() const {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }

private:
    std::vector<std::uint8_t> bytes_;
};

SubsonicPrincipal principal_of(storage::rows::SubsonicCredentialRow row) {
    return credential_to_principal(
        {std::move(row.username), row.id, row.role, std::move(row.password_hash), {}});
}

// What a user name signs in to: its account and opened Subsonic password, or nothing (no such
// enabled account, or no credential). Held while the rows it was read from stand (a new password,
// a revocation, a disabled, renamed or deleted account each write one of them), so that a token
// with a fresh salt needs neither the read nor the decryption; sealed at rest as ever.
struct HeldSecret {
    std::optional<SubsonicPrincipal> caller;
    std::optional<OpenedPassword> password;
};

std::string secret_scope(std::string_view username) {
    return "subsonic " + core::ascii::to_lower(username);
}

// Read (and opened) on a worker, or found as held.
std::shared_ptr<const HeldSecret> held_secret(const state::AppState& state,
                                              std::string_view username) {
    const auto read = [&] {
        auto held = std::make_shared<HeldSecret>();
        auto row = credential_by_username(*state.db, username);
        if (!row) {
            return held;
        }
        held->password.emplace(auth::open_bound_secret(
            *state.instance_key, row->password_nonce, row->password_ciphertext,
            auth::seal_context(auth::subsonic_password_purpose, row->id.to_string())));
        held->caller = principal_of(std::move(*row));
        return held;
    };
    return std::static_pointer_cast<const HeldSecret>(catalog::remembered_read(
        *state.db, storage::VerifiedKind::SubsonicSecret, util::Uuid{}, secret_scope(username),
        [&]() -> std::shared_ptr<const void> { return read(); }));
}

// The held secret without reading anything (the I/O side); null when none is held now.
std::shared_ptr<const HeldSecret> kept_secret(const state::AppState& state,
                                              std::string_view username) {
    return catalog::kept<HeldSecret>(*state.db, storage::VerifiedKind::SubsonicSecret, util::Uuid{},
                                     secret_scope(username));
}

void count_wrong_credentials(const state::AppState& state) {
    auth::record_refusal(*state.auth->limiter, SignInSurface::Subsonic,
                         SignInRefusal::WrongCredentials);
}

// Whether the request's secret matches the password: the token when both `t` and `s` are
// given, else `p` (an "enc:" hexadecimal text that does not decode never matches).
bool secret_matches(const SubsonicParams& params, std::string_view password) {
    const auto token = param_first(params, "t");
    const auto salt = param_first(params, "s");
    if (token && salt) {
        return auth::constant_time_eq(subsonic_token(password, *salt), *token);
    }
    const auto given = param_first(params, "p");
    if (!given) {
        return false;
    }
    if (given->size() >= 4 && given->substr(0, 4) == "enc:") {
        auto decoded = decode_hex(given->substr(4));
        if (!decoded) {
            return false;
        }
        const bool equal = auth::constant_time_eq(*decoded, password);
        OPENSSL_cleanse(decoded->data(), decoded->size());
        return equal;
    }
    return auth::constant_time_eq(*given, password);
}

SubsonicPrincipal by_api_key(const state::AppState& state, std::string_view key) {
    const auto digest = auth::sha256(key);
    storage::VerifiedCache* cache = nullptr;
    std::optional<storage::VerifiedCache::Mark> before;
    try {
        cache = storage::verified_cache(*state.db);
    } catch (const std::exception& e) {
        throw internal_error(std::string_view(e.what()));
    }
    if (cache) {
        // A key verified since the last commit is that account still; no secret is kept.
        if (auto caller =
                cache->find(storage::VerifiedKind::SubsonicKey, digest, util::now_millis())) {
            return *std::static_pointer_cast<const SubsonicPrincipal>(caller);
        }
        before = cache->mark();
    }
    std::optional<storage::rows::SubsonicCredentialRow> row;
    try {
        row = credential_by_api_key(*state.db, digest);
    } catch (const util::ServiceError& e) {
        throw internal_error(e);
    }
    if (!row) {
        count_wrong_credentials(state);
        throw SubsonicError::invalid_api_key();
    }
    auto caller = principal_of(std::move(*row));
    if (cache && before) {
        cache->remember(*before, storage::VerifiedKind::SubsonicKey, digest,
                        std::make_shared<const SubsonicPrincipal>(caller),
                        std::numeric_limits<std::int64_t>::max());
    }
    return caller;
}

// The digest a (user, salt, token) is remembered by: the user name as the limiter keys it
// (ASCII letters lowered, as the look-up ignores their case), the salt and the token exactly as
// sent, each after its length so that no two triples share a text.
storage::CredentialDigest token_digest(std::string_view username, std::string_view salt,
                                       std::string_view token) {
    const std::string user = core::ascii::to_lower(username);
    std::string text = "subsonic-token";
    for (const std::string_view part : {std::string_view(user), salt, token}) {
        text += '\0';
        text += std::to_string(part.size());
        text += ':';
        text += part;
    }
    return auth::sha256(text);
}

storage::VerifiedCache* cache_of(const state::AppState& state) {
    try {
        return storage::verified_cache(*state.db);
    } catch (const std::exception& e) {
        throw internal_error(std::string_view(e.what()));
    }
}

// A triple that signed in is vouched for (its repeat needs no limiter slot); the second time it
// signs in it is remembered as well, so that a player that keeps its salt is answered without a
// check. A player drawing a fresh salt for every request never makes it that far, and its
// salts never crowd the cache every credential look-up shares.
void vouch_for(const state::AppState& state, const storage::CredentialDigest& digest,
               const std::optional<storage::VerifiedCache::Mark>& before,
               const SubsonicPrincipal& caller) {
    auto& limiter = *state.auth->limiter;
    if (!limiter.is_vouched(digest)) {
        limiter.vouch(digest);
        return;
    }
    auto* cache = before ? cache_of(state) : nullptr;
    if (cache) {
        cache->remember(*before, storage::VerifiedKind::SubsonicToken, digest,
                        std::make_shared<const SubsonicPrincipal>(caller),
                        std::numeric_limits<std::int64_t>::max());
    }
}

SubsonicPrincipal by_username(const state::AppState& state, const SubsonicParams& params,
                              std::string_view username, std::string_view client_address) {
    // A token and salt verified since the last commit are that account still: nothing is read,
    // opened or hashed again, and no limiter slot is taken. A revocation, a disabled account or
    // a new password each commit, which forgets every remembered triple at once.
    const auto token = param_first(params, "t");
    const auto salt = param_first(params, "s");
    std::optional<storage::CredentialDigest> digest;
    storage::VerifiedCache* cache = nullptr;
    std::optional<storage::VerifiedCache::Mark> before;
    if (token && salt) {
        digest = token_digest(username, *salt, *token);
        cache = cache_of(state);
        if (cache) {
            if (auto caller = cache->find(storage::VerifiedKind::SubsonicToken, *digest,
                                          util::now_millis())) {
                return *std::static_pointer_cast<const SubsonicPrincipal>(caller);
            }
            before = cache->mark();
        }
    }
    // A repeat of a triple that signed in before a commit is the player's own request, not a
    // guess: it is checked again without a limiter slot, so a player loading a grid of covers
    // right after any commit never meets the in-flight bound and sees "wrong password".
    auto& limiter = *state.auth->limiter;
    std::optional<auth::SignInSlot> slot;
    if (!digest || !limiter.is_vouched(*digest)) {
        slot = auth::admit(limiter, client_address, core::ascii::to_lower(username));
        if (!slot) {
            auth::record_refusal(limiter, SignInSurface::Subsonic, SignInRefusal::Throttled);
            throw SubsonicError::wrong_credentials();
        }
    }
    const auto release = [&] {
        if (slot) {
            auth::release_slot(std::move(*slot));
            slot.reset();
        }
    };
    const auto refuse = [&] {
        // The slot is dropped unreleased: the attempt stays on record.
        if (digest) {
            limiter.unvouch(*digest);
        }
        count_wrong_credentials(state);
        return SubsonicError::wrong_credentials();
    };
    std::shared_ptr<const HeldSecret> held;
    try {
        held = held_secret(state, username);
    } catch (const util::ServiceError& e) {
        release();
        throw internal_error(e);
    } catch (const auth::SecurityError& e) {
        release();
        throw internal_error(util::ServiceError::security(e.what()));
    }
    if (!held->caller) {
        throw refuse();
    }
    bool matches = false;
    try {
        matches = secret_matches(params, held->password->text());
    } catch (const util::ServiceError& e) {
        release();
        throw internal_error(e);
    }
    if (!matches) {
        throw refuse();
    }
    release();
    if (digest) {
        vouch_for(state, *digest, before, *held->caller);
    }
    return *held->caller;
}

} // namespace

bool api_key_conflicts(const SubsonicParams& params) {
    return param_first(params, "apiKey") && (param_first(params, "u") || param_first(params, "p") ||
                                             param_first(params, "t") || param_first(params, "s"));
}

std::shared_ptr<const SubsonicPrincipal> remembered_api_key_caller(const state::AppState& state,
                                                                   std::string_view key) {
    auto* cache = state.db ? storage::verified_cache(*state.db) : nullptr;
    if (!cache) {
        return nullptr;
    }
    return std::static_pointer_cast<const SubsonicPrincipal>(
        cache->find(storage::VerifiedKind::SubsonicKey, auth::sha256(key), util::now_millis()));
}

bool api_key_remembered(const state::AppState& state, std::string_view key) {
    return remembered_api_key_caller(state, key) != nullptr;
}

std::shared_ptr<const SubsonicPrincipal> remembered_token_caller(const state::AppState& state,
                                                                 const SubsonicParams& params,
                                                                 std::string_view address) {
    const auto username = param_first(params, "u");
    const auto token = param_first(params, "t");
    const auto salt = param_first(params, "s");
    auto* cache = state.db ? storage::verified_cache(*state.db) : nullptr;
    if (!username || !token || !salt || !cache || param_first(params, "apiKey")) {
        return nullptr;
    }
    const auto digest = token_digest(*username, *salt, *token);
    const auto before = cache->mark();
    if (auto caller =
            cache->find(storage::VerifiedKind::SubsonicToken, digest, util::now_millis())) {
        return std::static_pointer_cast<const SubsonicPrincipal>(caller);
    }
    // A fresh salt: checked here against the held password, under the same limiter slot the
    // worker would take (a guess is never checked beyond the limiter's bound). Only a match is
    // answered here; anything else goes to the worker, which checks, counts and refuses it.
    const auto held = kept_secret(state, *username);
    if (!held || !held->caller) {
        return nullptr;
    }
    auto& limiter = *state.auth->limiter;
    std::optional<auth::SignInSlot> slot;
    if (!limiter.is_vouched(digest)) {
        slot = auth::admit(limiter, address, core::ascii::to_lower(*username));
        if (!slot) {
            return nullptr;
        }
    }
    const bool matches =
        auth::constant_time_eq(subsonic_token(held->password->text(), *salt), *token);
    if (slot) {
        auth::release_slot(std::move(*slot));
    }
    if (!matches) {
        return nullptr;
    }
    vouch_for(state, digest, before, *held->caller);
    return std::make_shared<const SubsonicPrincipal>(*held->caller);
}

SubsonicPrincipal authenticate(const state::AppState& state, const SubsonicParams& params,
                               std::string_view client_address) {
    if (params.empty()) {
        throw SubsonicError::missing();
    }
    if (const auto key = param_first(params, "apiKey")) {
        if (api_key_conflicts(params)) {
            throw SubsonicError::conflicting_credentials();
        }
        return by_api_key(state, *key);
    }
    const auto username = param_first(params, "u");
    if (!username) {
        throw SubsonicError::missing();
    }
    return by_username(state, params, *username, client_address);
}

} // namespace tarnwick::subsonic
