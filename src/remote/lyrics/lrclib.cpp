#include "remote/lyrics/lrclib.hpp"

#include "tarnwick/build_info.hpp"
#include "util/clock.hpp"
#include "util/form_encoding.hpp"
#include "util/logging.hpp"
#include "util/run_workers.hpp"
#include "util/saturating.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <limits>
#include <thread>
#include <vector>

namespace tarnwick::remote::lyrics {

namespace {

constexpr std::string_view log_target = "tarnwick_server::remote::lrclib";

constexpr const char* kCacheSql =
    "INSERT INTO lyrics_lookup (provider, lookup_key, outcome, synced_lyrics, plain_lyrics, "
    "fetched_at, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (provider, lookup_key) DO "
    "UPDATE SET outcome = excluded.outcome, synced_lyrics = excluded.synced_lyrics, "
    "plain_lyrics = excluded.plain_lyrics, fetched_at = excluded.fetched_at, expires_at = "
    "excluded.expires_at";

using util::saturating_add;

void unreached(const LyricsLookupFailure& failure) {
    util::log_warn(log_target, "lyrics lookup unreached; nothing cached",
                   {{"provider", provider_name}, {"verdict", display_text(failure)}});
}

void cache(LrclibClient& client, std::string_view key, const Verdict& verdict) {
    try {
        const std::int64_t fetched_at = util::now_millis();
        const std::int64_t ttl = verdict.outcome == storage::metadata::LyricsLookupOutcome::Miss
                                     ? client.miss_ttl_ms
                                     : client.hit_ttl_ms;
        auto guard = storage::write_lock(client.db);
        auto tx = storage::begin_immediate(client.db);
        auto stmt = tx->cached(kCacheSql);
        stmt.bind(1, provider_name)
            .bind(2, key)
            .bind(3, outcome_text(verdict.outcome))
            .bind(4, verdict.synced)
            .bind(5, verdict.plain)
            .bind(6, fetched_at)
            .bind(7, saturating_add(fetched_at, ttl));
        stmt.run();
        tx.commit();
    } catch (const std::exception& error) {
        util::log_warn(log_target, "lyrics lookup answered but could not be cached",
                       {{"provider", provider_name}, {"error", error.what()}});
        return;
    }
    util::log_debug(log_target, "lyrics lookup cached",
                    {{"provider", provider_name}, {"outcome", outcome_text(verdict.outcome)}});
}

} // namespace

LrclibClient::LrclibClient(storage::Database db_, const config::LyricsSettings& settings,
                           std::string base_, std::shared_ptr<const http::Client> http_)
    : db(std::move(db_)), base(std::move(base_)), http(std::move(http_)),
      gate(http::interval_for_rate(settings.rate_per_sec)),
      request_timeout(settings.request_timeout.as_chrono()), hit_ttl_ms(settings.ttl.as_millis()),
      miss_ttl_ms(settings.miss_ttl.as_millis()) {}

std::string user_agent() {
    return std::string("TarnwickServer/") + build_info::version + " (" + build_info::source_url +
           ")";
}

std::shared_ptr<LrclibClient> build_client(const storage::Database& db,
                                           const config::LyricsSettings& settings,
                                           std::string_view base) {
    if (!settings.lrclib) {
        return nullptr;
    }
    http::ClientOptions options;
    options.connect_timeout = settings.request_timeout.as_chrono() / 3;
    options.user_agent = user_agent();
    auto http = http::Client::build(options);
    while (base.ends_with('/')) {
        base.remove_suffix(1);
    }
    return std::make_shared<LrclibClient>(db, settings, std::string(base), std::move(http));
}

std::shared_ptr<LrclibClient> default_client(const storage::Database& db,
                                             const config::LyricsSettings& settings) {
    return build_client(db, settings, settings.lrclib_url);
}

std::optional<Completion> start_or_join_lookup(const std::shared_ptr<LrclibClient>& client,
                                               const LyricsQuery& query, std::string_view key) {
    // The registration keeps the client alive through an aliasing handle on its registry.
    std::shared_ptr<InflightRegistry> registry(client, &client->registry);
    LookupStart start = register_lookup(registry, key);
    if (start.registration) {
        client->queue.push(
            std::make_unique<LookupJob>(LookupJob{std::move(*start.registration), query}));
    }
    return std::move(start.watcher);
}

std::string request_url(const LrclibClient& client, const LyricsQuery& query) {
    std::vector<std::pair<std::string, std::string>> pairs{
        {"artist_name", query.artist},
        {"track_name", query.title},
        {"duration", std::to_string(rounded_seconds(query.duration_ms))}};
    if (query.album && !util::trim(*query.album).empty()) {
        pairs.emplace_back("album_name", *query.album);
    }
    return client.base + "/api/get?" + util::form_urlencode(pairs);
}

std::variant<Verdict, LyricsLookupFailure> read_exchange(const http::CappedBody& answer,
                                                         std::int64_t duration_ms) {
    using Kind = LyricsLookupFailure::Kind;
    if (answer.timed_out || answer.cancelled) {
        return LyricsLookupFailure{Kind::TimedOut};
    }
    if (answer.status == 0) {
        return LyricsLookupFailure{Kind::Transport};
    }
    if (answer.status == 404) {
        return Verdict{};
    }
    if (answer.status != 200) {
        return LyricsLookupFailure{
            Kind::Status, static_cast<std::uint16_t>(std::clamp(answer.status, 0L, 65535L))};
    }
    if (answer.error) {
        return LyricsLookupFailure{
            *answer.error == http::BodyReadError::TooLarge ? Kind::TooLarge : Kind::Transport};
    }
    const auto decoded = decode_answer(answer.body);
    if (!decoded) {
        return LyricsLookupFailure{Kind::NotUnderstood};
    }
    return classify_answer(*decoded, duration_ms);
}

void lookup(LrclibClient& client, std::string_view key, const LyricsQuery& query,
            const std::stop_token& stop) {
    // The wait for the turn does not count against the exchange's time limit.
    if (!http::wait_turn(client.gate, stop)) {
        return;
    }
    const http::CappedBody answer = client.http->get(
        request_url(client, query), {client.request_timeout, answer_ceiling, &stop});
    const auto read = read_exchange(answer, query.duration_ms);
    if (const auto* failure = std::get_if<LyricsLookupFailure>(&read)) {
        return unreached(*failure);
    }
    cache(client, key, std::get<Verdict>(read));
}

void run_lookup_workers(std::stop_token stop, std::shared_ptr<LrclibClient> client,
                        std::size_t workers) {
    const auto work = [&client, &stop] {
        while (auto job = client->queue.pop(stop)) {
            try {
                lookup(*client, job->registration.key(), job->query, stop);
            } catch (const std::exception& error) {
                util::log_warn(log_target, "lyrics lookup failed",
                               {{"provider", provider_name}, {"error", error.what()}});
            }
            // The job goes here: its registration is released whatever the lookup did.
        }
    };
    // Once stopped, the waiting lookups are dropped at once, so their watchers wake now.
    util::run_workers(workers, work, [&client] { client->queue.close(); });
}

} // namespace tarnwick::remote::lyrics
