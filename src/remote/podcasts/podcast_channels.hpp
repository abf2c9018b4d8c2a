#pragma once

// Podcast channels: who may manage them, the feed fetch, subscribing, the listing with episodes
// and bookmark positions, removal with the downloaded files, and the refresh task that fetches
// every channel again (and its cover into the artwork store) in the background.
//
//     auto outcome = subscribe(state, *http::parse_feed_url(text, true, false), me);
//     if (auto* refused = std::get_if<FeedRefusal>(&outcome)) { 422 with refused->code }
//     refresh_all(state);   // the task takes it at once

#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "remote/http/image_fetch.hpp"
#include "remote/podcasts/podcast_feed.hpp"
#include "services/service_state.hpp"
#include "storage/rows/podcast_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::remote::podcasts {

// An enabled administrator while podcasts are on: the one rule of both APIs for subscribing,
// refreshing, removing channels and managing episodes. A failed read answers false.
bool may_manage(const services::ServiceState& state, const util::Uuid& account_id);

// Test seams of the fetches the podcast services make.
struct FetchSeams {
    http::Resolver resolve;      // empty: the system's
    bool allow_loopback = false; // on only in tests that serve feeds from this machine
};

// The feed at `address` under the podcast settings (limit, time-out, plain http), read against
// that address; or the failure's code ("invalid_feed" for an unreadable document).
std::variant<ParsedFeed, std::string> fetch_feed(const config::Url& address,
                                                 const config::PodcastSettings& settings,
                                                 const std::stop_token* stop = nullptr,
                                                 const FetchSeams& seams = {});

inline constexpr std::size_t max_channels = 500;
inline constexpr std::size_t max_episodes_listed = 500;

struct FeedRefusal {
    std::string code; // a FetchFailure code or "invalid_feed"
};

// Subscribes the instance to the feed: Conflict when already subscribed or 500 channels are
// there (checked again under the write lock); the feed is fetched and read before anything is
// stored; its episodes are stored "new". Asks the refresh task for the channel (its cover) and
// answers the channel with its episodes. ServiceError Conflict, Database.
std::variant<storage::rows::PodcastChannelItem, FeedRefusal>
subscribe(const services::ServiceState& state, const config::Url& feed_url,
          const util::Uuid& account_id, const FetchSeams& seams = {});

// The channels by title (no case), then id, each with its count of episodes not deleted; one
// when `channel_id` is given (NotFound when there is none). With `with_episodes`, each carries
// its newest 500 episodes not deleted, with this account's positions.
std::vector<storage::rows::PodcastChannelItem>
list_channels(const storage::Database& db, const util::Uuid& account_id,
              const std::optional<util::Uuid>& channel_id, bool with_episodes, bool with_sources);

// Asks the refresh task for every channel; returns at once.
void refresh_all(const services::ServiceState& state);
// Asks the refresh task for one channel; returns at once.
void request_refresh(const services::ServiceState& state, const util::Uuid& channel_id);

// Fetches one channel again: on success its fields and episodes (upserted by guid, the status
// of a known episode untouched), then its cover when due; on failure status "error" and the
// code, with its episodes and `refreshed_at` kept. Nothing happens for an unknown channel.
void refresh_channel(const services::ServiceState& state, const util::Uuid& channel_id,
                     const std::stop_token* stop = nullptr, const FetchSeams& seams = {});

// Removes the channel (its episodes and bookmarks go with it) and then the files of its
// downloaded episodes, under the folder lock. NotFound when there is no such channel.
void remove_channel(const services::ServiceState& state, const util::Uuid& channel_id);

// The refresh task's loop: it waits for a request, the stop, or the interval (when set; the
// first tick one interval after the start), then refreshes channel by channel, looking at the
// stop between them; a stop cuts a running fetch.
void run_refresh_task(std::stop_token stop, services::ServiceState state, FetchSeams seams = {});

} // namespace tarnwick::remote::podcasts
