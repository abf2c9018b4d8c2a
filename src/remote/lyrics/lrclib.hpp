#pragma once

// The LRCLIB client: one per process, built at boot when "lrclib" is a configured lyrics
// provider. Lookups are single flights per key (lrclib_inflight.hpp), queued for a small pool
// of lookup workers that serve owns; a worker waits for the client's rate gate, asks the
// service's get endpoint within the request time-out and caches the verdict in
// `lyrics_lookup`. Callers never wait for the service themselves beyond the completion cell.
//
//     auto client = default_client(db, config.lyrics);   // none: remote lyrics off
//     tasks.start("lyrics lookups", [client](std::stop_token stop) {
//         run_lookup_workers(stop, client);
//     });
//     auto watcher = start_or_join_lookup(client, query, key);

#include "config/config.hpp"
#include "remote/http/outbound.hpp"
#include "remote/http/rate_gate.hpp"
#include "remote/lyrics/lrclib_answers.hpp"
#include "remote/lyrics/lrclib_inflight.hpp"
#include "storage/database.hpp"
#include "util/job_queue.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace tarnwick::remote::lyrics {

inline constexpr std::string_view provider_name = "lrclib";
inline constexpr std::uint64_t answer_ceiling = 1048576;
inline constexpr std::chrono::milliseconds lookup_wait{4000};
inline constexpr std::size_t lookup_workers = 4;

struct LookupJob {
    InflightLookup registration;
    LyricsQuery query;
};

// The lookups waiting for a worker. Closing drops what waits: each dropped job releases its
// registration, which wakes its watchers with "done" and finds nothing cached.
// Closing drops the waiting jobs: each registration releases its key and wakes its watchers.
using LookupQueue = util::JobQueue<LookupJob>;

class LrclibClient {
public:
    LrclibClient(storage::Database db, const config::LyricsSettings& settings, std::string base,
                 std::shared_ptr<const http::Client> http);
    LrclibClient(const LrclibClient&) = delete;
    LrclibClient& operator=(const LrclibClient&) = delete;

    storage::Database db;
    std::string base; // no trailing "/"
    std::shared_ptr<const http::Client> http;
    http::RateGate gate;
    std::chrono::milliseconds request_timeout;
    std::int64_t hit_ttl_ms;
    std::int64_t miss_ttl_ms;
    std::chrono::milliseconds wait = lookup_wait;
    InflightRegistry registry;
    LookupQueue queue;
};

// "TarnwickServer/<version> (<source address>)".
std::string user_agent();

// None when no provider is configured; throws http::ClientBuildError when the HTTP client
// cannot be built. Trailing "/" of `base` are cut.
std::shared_ptr<LrclibClient> build_client(const storage::Database& db,
                                           const config::LyricsSettings& settings,
                                           std::string_view base);
// `build_client` at the configured service address.
std::shared_ptr<LrclibClient> default_client(const storage::Database& db,
                                             const config::LyricsSettings& settings);

// Joins the key's running lookup or queues a new one; a watcher of its completion cell, or
// nothing when 64 lookups are registered already.
std::optional<Completion> start_or_join_lookup(const std::shared_ptr<LrclibClient>& client,
                                               const LyricsQuery& query, std::string_view key);

// The address of the get request for the query.
std::string request_url(const LrclibClient& client, const LyricsQuery& query);

// What one exchange came to: the verdict to cache (a 404 is a miss), or why there is none.
std::variant<Verdict, LyricsLookupFailure> read_exchange(const http::CappedBody& answer,
                                                         std::int64_t duration_ms);

// One lookup: the turn at the rate gate, the exchange, the verdict cached (or a warning).
// Returns quietly when `stop` is requested during the wait for the turn.
void lookup(LrclibClient& client, std::string_view key, const LyricsQuery& query,
            const std::stop_token& stop = {});

// Runs the lookup workers until `stop`: `workers` threads (this one among them) take queued
// lookups. At stop the queue closes, dropping what waits, and a running exchange is cut.
void run_lookup_workers(std::stop_token stop, std::shared_ptr<LrclibClient> client,
                        std::size_t workers = lookup_workers);

} // namespace tarnwick::remote::lyrics
