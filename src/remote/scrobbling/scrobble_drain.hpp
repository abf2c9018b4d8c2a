#pragma once

// The outbox drain: the background task that delivers queued listens. A pass recovers stale
// claims as uncertain, reads one batch of due rows of active links (oldest first), and handles
// them one at a time: claim (pending -> sending, one guarded statement), submit through the
// link's adapter with the request time-out as deadline, then settle, reschedule or break in one
// immediate transaction. Every UPDATE names the state it starts from; a write that changes no
// row means another writer got there first.
//
// The task is a std::jthread of serve's task list: a stop cuts a submission in flight (through
// the outbound client's progress callback) and ends the pass without writing anything more, so
// the row stays `sending` until a later pass declares it uncertain ("interrupted").

#include "remote/remote_state.hpp"
#include "remote/scrobbling/scrobble_adapter.hpp"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarnwick::remote::scrobbling {

inline constexpr std::string_view outbox_log_target =
    "tarnwick_server::services::scrobbling::outbox";

// The outcome counts of one pass.
struct DrainReport {
    std::uint64_t accepted = 0;
    std::uint64_t retrying = 0;
    std::uint64_t abandoned = 0;
    std::uint64_t rejected = 0;
    std::uint64_t uncertain = 0;
    std::uint64_t broken = 0;
    std::uint64_t recovered = 0;
    std::uint64_t unserviced = 0;
    std::uint64_t rested = 0;
    bool any() const noexcept;
};

// The settings a pass reads, derived from the scrobbling settings.
struct DrainSettings {
    std::int64_t interval_ms = 60000; // at least 1; one hour when it does not fit
    std::int64_t timeout_ms = 30000;  // one submission's deadline
    std::int64_t stale_ms = 90000;    // time-out + 60 s, saturating
    std::int64_t batch = 50;          // at most the largest signed 64-bit value
    std::uint32_t max_attempts = 30;
    static DrainSettings from(const config::ScrobbleSettings& settings);
};

// One due row as the pass reads it.
struct DueEntry {
    std::int64_t id = 0;
    std::string link_id;
    std::int64_t attempts = 0;
    ScrobbleListen listen;
    ScrobbleProvider provider = ScrobbleProvider::ListenBrainz;
    std::string destination; // empty for a NULL destination
    std::vector<std::uint8_t> credential_nonce;
    std::vector<std::uint8_t> credential_ciphertext;
};

// One pass. Throws ServiceError Database when a statement fails (rows already settled keep
// their state). A stop ends it at once; nothing is written after it.
DrainReport drain(const remote::RemoteState& state, const std::stop_token& stop = {});

// One pass with its report: INFO "scrobble queue drained" when a counter moved, WARN "could not
// drain the scrobble queue" on failure.
void drain_once(const remote::RemoteState& state, const std::stop_token& stop = {});

// The task: a pass at once, then one per drain interval (missed ticks run at once, one after
// another, until the schedule has caught up) until stopped.
void drain_task(std::stop_token stop, remote::RemoteState state);

// sending -> target (attempts + 1; `terminal_at` unless the target is "uncertain"), with the
// link's success or failure noted. False, with a WARN, when the row had left `sending`.
bool settle(const services::ServiceState& state, const DueEntry& entry, std::string_view target,
            std::optional<std::string_view> cause);

// Breaks an active link with the cause (its pending rows cancelled). False, with a WARN, when
// the link was no longer active.
bool break_link(const services::ServiceState& state, std::string_view link_id,
                std::string_view cause);

// Moves a pending row's next attempt `delay_ms` ahead. False, with a WARN, when it had left
// `pending`.
bool defer_row(const services::ServiceState& state, const DueEntry& entry, std::int64_t delay_ms);

inline constexpr std::string_view retry_log_target = "tarnwick_server::services::scrobbling::retry";

enum class RetryOutcome : std::uint8_t { Rescheduled, Abandoned, SettledElsewhere };

// A retryable verdict: abandoned ("attempts_exhausted") once attempts + 1 reaches the maximum,
// otherwise pending again after the backoff ("rate_limited" with a retry-after, "retryable"
// without).
RetryOutcome reschedule(const services::ServiceState& state, const DueEntry& entry,
                        std::optional<std::int64_t> retry_after_ms, std::uint32_t max_attempts);

// The delay before the next attempt: 60 s doubled per earlier attempt (at least the retry-after,
// capped at one hour) for the first six, one hour from then on; plus the row's jitter, a fixed
// fraction of a quarter of that base.
std::int64_t backoff_ms(std::int64_t row_id, std::int64_t attempts, std::int64_t retry_after_ms);

} // namespace tarnwick::remote::scrobbling
