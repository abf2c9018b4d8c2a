#include "services/scrobbling/scrobble_state.hpp"

#include <limits>

#include "services/service_state.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "storage/service_call.hpp"
#include "util/saturating.hpp"
#include "util/service_error.hpp"

namespace tarnwick::services::scrobbling {

namespace {

// Byte order of the provider word and of the name; NULL names sort first within a provider.
constexpr std::string_view links_sql =
    "SELECT id, provider, destination, status, last_success_at, last_failure"
    " FROM scrobble_link WHERE user_id = ?1 AND status <> 'unlinked'"
    " ORDER BY provider COLLATE BINARY, destination COLLATE BINARY";

} // namespace

const std::string_view link_counters_sql =
    "SELECT"
    " COALESCE(SUM(state = 'pending' AND attempts = 0), 0) AS pending,"
    " COALESCE(SUM(state = 'pending' AND attempts > 0), 0) AS retrying,"
    " COALESCE(SUM(state = 'uncertain' AND retried_at IS NULL), 0) AS uncertain,"
    " MIN(CASE WHEN state = 'pending' THEN created_at END) AS oldest_pending_at"
    " FROM scrobble_outbox INDEXED BY scrobble_outbox_link_idx"
    " WHERE link_id = ?1 AND state IN ('pending', 'uncertain')";

namespace {

using util::saturating_sub;

storage::rows::ScrobbleProvider stored_provider(std::string_view word) {
    const auto provider = storage::rows::scrobble_provider_from_text(word);
    if (!provider) {
        throw util::ServiceError::database("a scrobble link holds an unknown provider");
    }
    return *provider;
}

} // namespace

std::string_view health_text(LinkHealth health) noexcept {
    switch (health) {
    case LinkHealth::Healthy:
        return "healthy";
    case LinkHealth::Degraded:
        return "degraded";
    case LinkHealth::Broken:
        return "broken";
    }
    return "healthy";
}

std::string_view unavailable_text(ScrobbleUnavailable reason) noexcept {
    return reason == ScrobbleUnavailable::NoApplicationConfigured ? "no_application_configured"
                                                                  : "browser_journey_needs_https";
}

LinkHealth judge_health(bool broken, std::int64_t uncertain,
                        std::optional<std::int64_t> oldest_pending_at, std::int64_t now,
                        std::chrono::milliseconds stale_after) noexcept {
    if (broken) {
        return LinkHealth::Broken;
    }
    if (uncertain > 0) {
        return LinkHealth::Degraded;
    }
    if (oldest_pending_at && saturating_sub(now, *oldest_pending_at) > stale_after.count()) {
        return LinkHealth::Degraded;
    }
    return LinkHealth::Healthy;
}

std::vector<ScrobbleLinkState> list_links(const storage::Database& db, const util::Uuid& account_id,
                                          std::int64_t now, std::chrono::milliseconds stale_after) {
    return storage::service_call([&] {
        auto conn = db.acquire();
        struct Link {
            std::string id;
            bool broken = false;
            ScrobbleLinkState state;
        };
        std::vector<Link> links;
        {
            auto statement = conn->cached(links_sql);
            statement.bind(1, account_id.to_string());
            for (const auto row : statement.rows()) {
                Link link;
                link.id = storage::col_text(row, "id");
                link.broken = storage::col_text(row, "status") == "broken";
                link.state.provider = stored_provider(storage::col_text(row, "provider"));
                link.state.destination =
                    storage::col_opt_text(row, "destination").value_or(std::string());
                link.state.last_success_at = storage::col_opt_int(row, "last_success_at");
                link.state.last_failure = storage::col_opt_text(row, "last_failure");
                links.push_back(std::move(link));
            }
        }
        std::vector<ScrobbleLinkState> out;
        out.reserve(links.size());
        for (auto& link : links) {
            auto statement = conn->cached(link_counters_sql);
            statement.bind(1, link.id);
            if (statement.step()) {
                const auto row = statement.row();
                link.state.pending = storage::col_int(row, "pending");
                link.state.retrying = storage::col_int(row, "retrying");
                link.state.uncertain = storage::col_int(row, "uncertain");
                link.state.oldest_pending_at = storage::col_opt_int(row, "oldest_pending_at");
            }
            link.state.health = judge_health(link.broken, link.state.uncertain,
                                             link.state.oldest_pending_at, now, stale_after);
            out.push_back(std::move(link.state));
        }
        return out;
    });
}

std::optional<ScrobbleUnavailable> lastfm_unavailable(const services::DomainServices& services) {
    switch (services.lastfm_availability) {
    case services::LastfmAvailability::NoApplication:
        return ScrobbleUnavailable::NoApplicationConfigured;
    case services::LastfmAvailability::NoHttpsPublicUrl:
        return ScrobbleUnavailable::BrowserJourneyNeedsHttps;
    case services::LastfmAvailability::Ready:
        return std::nullopt;
    }
    return ScrobbleUnavailable::NoApplicationConfigured;
}

std::vector<ScrobbleDestinationName> destination_names(const services::DomainServices& services) {
    std::vector<ScrobbleDestinationName> out;
    if (!services.declared_destinations) {
        return out;
    }
    const auto lastfm = lastfm_unavailable(services);
    // The table's keys are (provider word, name): its order is the answer's order.
    for (const auto& [key, fingerprint] : *services.declared_destinations) {
        const auto provider = storage::rows::scrobble_provider_from_text(key.first);
        if (!provider) {
            continue;
        }
        ScrobbleDestinationName name;
        name.provider = *provider;
        name.destination = key.second;
        if (*provider == storage::rows::ScrobbleProvider::LastFm) {
            name.unavailable = lastfm;
        }
        out.push_back(std::move(name));
    }
    return out;
}

} // namespace tarnwick::services::scrobbling
