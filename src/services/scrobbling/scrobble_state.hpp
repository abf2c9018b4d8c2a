#pragma once

// What an account sees of its scrobbling: its live links with their health and queue counters,
// and the destinations the operator declared with whether each can be linked now. Reads only:
// no write lock, no transaction. The JSON API and the `scrobble status` command share them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/rows/user_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage {
class Database;
}
namespace tarnwick::services {
struct DomainServices;
}

namespace tarnwick::services::scrobbling {

enum class LinkHealth { Healthy, Degraded, Broken };
// "healthy", "degraded", "broken".
std::string_view health_text(LinkHealth health) noexcept;

// Why a declared destination cannot be linked now.
enum class ScrobbleUnavailable { NoApplicationConfigured, BrowserJourneyNeedsHttps };
// "no_application_configured", "browser_journey_needs_https".
std::string_view unavailable_text(ScrobbleUnavailable reason) noexcept;

// One live link and the queue behind it: counters, never content.
struct ScrobbleLinkState {
    storage::rows::ScrobbleProvider provider = storage::rows::ScrobbleProvider::ListenBrainz;
    std::string destination; // "" for a link stored without a name
    LinkHealth health = LinkHealth::Healthy;
    std::int64_t pending = 0;   // waiting, never attempted
    std::int64_t retrying = 0;  // waiting after at least one failure
    std::int64_t uncertain = 0; // ambiguous and not yet answered
    std::optional<std::int64_t> oldest_pending_at;
    std::optional<std::int64_t> last_success_at;
    std::optional<std::string> last_failure;
};

// One declared destination, named without its address.
struct ScrobbleDestinationName {
    storage::rows::ScrobbleProvider provider = storage::rows::ScrobbleProvider::ListenBrainz;
    std::string destination;
    std::optional<ScrobbleUnavailable> unavailable; // none: it can be linked now
    bool available() const noexcept { return !unavailable; }
};

// The health rule: broken status first, then an unanswered uncertain entry, then a pending
// entry older than `stale_after` (strictly; the age and the duration saturate), else healthy.
LinkHealth judge_health(bool broken, std::int64_t uncertain,
                        std::optional<std::int64_t> oldest_pending_at, std::int64_t now,
                        std::chrono::milliseconds stale_after) noexcept;

// The one aggregate statement over a link's outbox rows (?1: the link id), answered from the
// outbox index on (link_id, state), named so that the statistics of a skewed queue never turn
// it into a scan; exposed for the plan check.
extern const std::string_view link_counters_sql;

// The account's links that are not `unlinked`, ordered by provider word then destination bytes
// (a link without a name first), each with its counters judged against the one instant `now`.
// A database failure is ServiceError Database.
std::vector<ScrobbleLinkState> list_links(const storage::Database& db, const util::Uuid& account_id,
                                          std::int64_t now, std::chrono::milliseconds stale_after);

// Why the Last.fm journey cannot start, for every declared Last.fm destination alike; none
// when it can.
std::optional<ScrobbleUnavailable> lastfm_unavailable(const services::DomainServices& services);

// Every declared destination, sorted by provider word then name bytes. No database access.
std::vector<ScrobbleDestinationName> destination_names(const services::DomainServices& services);

} // namespace tarnwick::services::scrobbling
