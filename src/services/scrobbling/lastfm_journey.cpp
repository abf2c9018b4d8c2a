#include "services/scrobbling/lastfm_journey.hpp"

#include <vector>

#include "auth/security.hpp"
#include "services/service_state.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "storage/service_call.hpp"
#include "util/service_error.hpp"
#include "json/query.hpp"

namespace tarnwick::services::scrobbling {

namespace {

constexpr std::string_view delete_account_journeys_sql =
    "DELETE FROM lastfm_authorization WHERE user_id = ?1";
constexpr std::string_view insert_journey_sql =
    "INSERT INTO lastfm_authorization (state, user_id, destination, destination_fingerprint,"
    " cookie_hash, created_at, expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr std::string_view read_journey_sql =
    "SELECT user_id, destination, destination_fingerprint, cookie_hash, expires_at"
    " FROM lastfm_authorization WHERE state = ?1";
constexpr std::string_view delete_journey_sql = "DELETE FROM lastfm_authorization WHERE state = ?1";

const std::string* declared_lastfm(const services::DomainServices& services,
                                   std::string_view destination) {
    if (!services.declared_destinations) {
        return nullptr;
    }
    const auto found =
        services.declared_destinations->find({std::string("lastfm"), std::string(destination)});
    return found == services.declared_destinations->end() ? nullptr : &found->second;
}

struct StoredJourney {
    std::string user_id;
    std::string destination;
    std::string fingerprint;
    std::vector<std::uint8_t> cookie_hash;
    std::int64_t expires_at = 0;
};

} // namespace

std::optional<std::string> query_token(std::optional<std::string_view> query) {
    if (!query) {
        return std::nullopt;
    }
    std::optional<std::string> token;
    for (auto& [name, value] : json::form_pairs(*query)) {
        if (name != "token") {
            continue;
        }
        if (token) {
            return std::nullopt; // a second token is ambiguous: refused, not resolved
        }
        token = std::move(value);
    }
    if (token && token->empty()) {
        return std::nullopt;
    }
    return token;
}

OpenedJourney open_journey(const storage::Database& db, const services::DomainServices& services,
                           const util::Uuid& account_id, std::string_view destination,
                           std::int64_t now, Deadline deadline) {
    if (!services.lastfm_linking) {
        throw util::ServiceError::unavailable();
    }
    const std::string* fingerprint = declared_lastfm(services, destination);
    if (fingerprint == nullptr) {
        throw util::ServiceError::not_found();
    }
    // The state travels in the return address; the cookie stays with the browser. Drawn apart,
    // so that seeing one tells nothing of the other.
    OpenedJourney opened;
    opened.state = auth::random_token("");
    opened.cookie_value = auth::random_token("");
    const auto digest = auth::sha256(opened.cookie_value);
    const std::vector<std::uint8_t> cookie_hash(digest.begin(), digest.end());
    storage::service_call([&] {
        const auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        tx->cached(delete_account_journeys_sql).bind(1, account_id.to_string()).run();
        tx->cached(insert_journey_sql)
            .bind(1, opened.state)
            .bind(2, account_id.to_string())
            .bind(3, destination)
            .bind(4, *fingerprint)
            .bind(5, cookie_hash)
            .bind(6, now)
            .bind(7, now + lifetime_ms)
            .run();
        tx.commit();
    });
    return opened;
}

Journey consume_journey(const storage::Database& db, const services::DomainServices& services,
                        std::string_view state, std::string_view cookie, std::int64_t now,
                        Deadline deadline) {
    if (!services.lastfm_linking) {
        throw util::ServiceError::unavailable();
    }
    const auto stored = storage::service_call([&]() -> std::optional<StoredJourney> {
        const auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        StoredJourney journey;
        {
            auto statement = tx->cached(read_journey_sql);
            statement.bind(1, state);
            if (!statement.step()) {
                return std::nullopt; // rolled back: nothing was changed
            }
            const auto row = statement.row();
            journey.user_id = storage::col_text(row, "user_id");
            journey.destination = storage::col_text(row, "destination");
            journey.fingerprint = storage::col_text(row, "destination_fingerprint");
            journey.cookie_hash = storage::col_blob(row, "cookie_hash");
            journey.expires_at = storage::col_int(row, "expires_at");
        }
        // Consumed whatever follows: a failed return leaves nothing to try again.
        tx->cached(delete_journey_sql).bind(1, state).run();
        tx.commit();
        return journey;
    });
    if (!stored || now >= stored->expires_at ||
        !auth::token_hash_matches(cookie, stored->cookie_hash)) {
        throw util::ServiceError::not_found();
    }
    Journey journey;
    journey.user_id = storage::service_call([&] { return storage::decode_uuid(stored->user_id); });
    journey.destination = stored->destination;
    // A journey never links a machine the person did not choose.
    const std::string* fingerprint = declared_lastfm(services, journey.destination);
    if (fingerprint == nullptr || *fingerprint != stored->fingerprint) {
        throw util::ServiceError::not_found();
    }
    return journey;
}

std::string opening_cookie(std::string_view value, bool secure) {
    std::string text = std::string(cookie_name) + "=" + std::string(value) +
                       "; Path=" + std::string(callback_path) +
                       "; HttpOnly; SameSite=Lax; Max-Age=" + std::to_string(lifetime_secs);
    if (secure) {
        text += "; Secure";
    }
    return text;
}

std::string clearing_cookie(bool secure) {
    std::string text = std::string(cookie_name) + "=; Path=" + std::string(callback_path) +
                       "; HttpOnly; SameSite=Lax; Max-Age=0";
    if (secure) {
        text += "; Secure";
    }
    return text;
}

std::string settings_location(std::string_view destination) {
    return "/settings/scrobbling?linked=lastfm&destination=" + std::string(destination);
}

} // namespace tarnwick::services::scrobbling
