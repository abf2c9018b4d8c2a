#pragma once

// What every scrobbling destination shares: the listen handed to it, the verdict it answers,
// the adapter interface the outbox drain calls, and the reading of an exchange's outcome into a
// verdict with the destination's own log events.
//
//     const auto adapter = find_adapter(services, provider, destination);
//     const Submission done = adapter->submit(listen, credential.view(), {deadline, &stop});
//     if (!done.verdict) { ... the deadline or the stop cut it: nobody knows ... }
//
// An adapter makes at most one HTTP exchange per call and never retries; every outcome but a
// cut is a verdict. It never logs, stores or returns the credential.

#include "config/config.hpp"
#include "remote/http/outbound.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::remote {
struct RemoteClients;
}

namespace tarnwick::remote::scrobbling {

using ScrobbleProvider = config::ScrobbleProvider;

// One listen as the outbox froze it.
struct ScrobbleListen {
    std::int64_t played_at = 0; // Unix ms
    std::string title{};
    std::vector<std::string> artists{};
    std::optional<std::string> album{};
    std::optional<std::string> album_artist{};
    std::optional<std::int64_t> duration_ms{};
    std::optional<std::string> musicbrainz_recording_id{};
};

// The outcome of one submission, in the order of its kinds.
struct ScrobbleVerdict {
    enum class Kind : std::uint8_t { Accepted, Retryable, AuthBroken, Rejected, Ambiguous };
    Kind kind = Kind::Accepted;
    // Retryable only: the delay the destination asked for, in whole seconds.
    std::optional<std::uint64_t> retry_after{};

    static ScrobbleVerdict accepted() { return {Kind::Accepted}; }
    static ScrobbleVerdict retryable(std::optional<std::uint64_t> after = std::nullopt) {
        return {Kind::Retryable, after};
    }
    static ScrobbleVerdict auth_broken() { return {Kind::AuthBroken}; }
    static ScrobbleVerdict rejected() { return {Kind::Rejected}; }
    static ScrobbleVerdict ambiguous() { return {Kind::Ambiguous}; }
    friend bool operator==(const ScrobbleVerdict&, const ScrobbleVerdict&) = default;
};

// How the caller bounds a submission: the exchange is cut at the deadline or at the stop,
// wherever it is.
struct Cancel {
    std::optional<std::chrono::steady_clock::time_point> deadline{};
    const std::stop_token* stop = nullptr;
};

// A verdict, or none when the deadline (or, with `stopped`, the stop) cut the exchange.
struct Submission {
    std::optional<ScrobbleVerdict> verdict;
    bool stopped = false;
};

class ScrobbleAdapter {
public:
    virtual ~ScrobbleAdapter() = default;
    // Blocks on the caller's thread for the one exchange.
    virtual Submission submit(const ScrobbleListen& listen, std::string_view credential,
                              const Cancel& cancel) const = 0;
};

// An adapter that sends its exchanges to one endpoint through the outbound client.
class EndpointAdapter : public ScrobbleAdapter {
public:
    EndpointAdapter(std::shared_ptr<const http::Client> http, std::string endpoint)
        : http_(std::move(http)), endpoint_(std::move(endpoint)) {}
    const std::string& endpoint() const noexcept { return endpoint_; }

protected:
    std::shared_ptr<const http::Client> http_;
    std::string endpoint_;
};

// The time limit of a submission's exchange: none of its own, the caller's deadline bounds it.
inline constexpr std::chrono::milliseconds unbounded{86400000};

// The artists joined with ", " (the empty text for none).
std::string joined_artists(const std::vector<std::string>& artists);

// Milliseconds to whole seconds, rounded towards negative infinity (-1 ms is -1 s).
std::int64_t floor_seconds(std::int64_t millis) noexcept;

// "401 Unauthorized": the status with its standard reason phrase, when it has one.
std::string status_text(long status);

// The words a destination's log events are made of.
struct Voice {
    std::string_view target;     // "tarnwick_server::remote::scrobblers::listenbrainz"
    std::string_view name;       // "listenbrainz", "maloja", "last.fm"
    std::string_view credential; // "token", "key", "credentials"
};

// An exchange that brought no answer, or was cut: the cut (no verdict), or the failure class's
// verdict with its WARN event ("... could not be assembled", "... refused the connection", "...
// did not answer a request that had already left").
Submission unanswered(const Voice& voice, const http::CappedBody& answer);

// The verdict of the status line alone, with its event; `delay` counts only for a 429 (zero
// when absent).
ScrobbleVerdict verdict_from_status(const Voice& voice, long status,
                                    std::optional<std::uint64_t> delay);

// Adapters by (provider, destination name), and the Last.fm authorisers by destination name.
// Filled once by boot before any task starts and only read afterwards.
using AdapterMap =
    std::map<std::pair<ScrobbleProvider, std::string>, std::shared_ptr<const ScrobbleAdapter>>;

// The adapter serving the destination, or none.
std::shared_ptr<const ScrobbleAdapter>
find_adapter(const RemoteClients& clients, ScrobbleProvider provider, std::string_view destination);

} // namespace tarnwick::remote::scrobbling
