#include "remote/scrobbling/scrobble_drain.hpp"

#include "auth/instance_key.hpp"
#include "services/scrobbling/scrobble_links.hpp"
#include "storage/rows/user_rows.hpp"
#include "storage/service_call.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"
#include "util/ticker.hpp"
#include "json/reader.hpp"

#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace tarnwick::remote::scrobbling {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kCapMs = 3600000;

constexpr std::string_view kRecoverSql =
    "UPDATE scrobble_outbox SET state='uncertain', last_failure='interrupted', updated_at=? "
    "WHERE state='sending' AND updated_at < ?";
constexpr std::string_view kDueSql =
    "SELECT o.id, o.link_id, o.attempts, o.played_at, o.title, o.artists_json, o.album, "
    "o.album_artist, o.duration_ms, o.musicbrainz_recording_id, l.provider, l.destination, "
    "l.credential_nonce, l.credential_ciphertext FROM scrobble_outbox o JOIN scrobble_link l ON "
    "l.id=o.link_id WHERE o.state='pending' AND o.next_attempt_at <= ? AND l.status='active' "
    "ORDER BY o.next_attempt_at, o.id LIMIT ?";
constexpr std::string_view kClaimSql =
    "UPDATE scrobble_outbox SET state='sending', updated_at=? WHERE id=? AND state='pending'";
constexpr std::string_view kSettleSql =
    "UPDATE scrobble_outbox SET state=?, attempts=attempts+1, last_failure=?, updated_at=?, "
    "terminal_at=? WHERE id=? AND state='sending'";
constexpr std::string_view kLinkSuccessSql =
    "UPDATE scrobble_link SET last_success_at=?, last_failure=NULL, updated_at=? WHERE id=?";
constexpr std::string_view kLinkFailureSql =
    "UPDATE scrobble_link SET last_failure=?, updated_at=? WHERE id=?";
constexpr std::string_view kDeferSql =
    "UPDATE scrobble_outbox SET next_attempt_at=?, updated_at=? WHERE id=? AND state='pending'";
constexpr std::string_view kSetAsideSql =
    "UPDATE scrobble_outbox SET state='rejected', last_failure='rejected', updated_at=?, "
    "terminal_at=? WHERE id=? AND state='pending'";

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > kMax - b) {
        return kMax;
    }
    if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return a + b;
}

std::int64_t seconds_to_ms(std::uint64_t seconds) {
    return seconds > static_cast<std::uint64_t>(kMax / 1000)
               ? kMax
               : static_cast<std::int64_t>(seconds) * 1000;
}

std::optional<std::string> optional_text(const storage::Row& row, int index) {
    if (row.is_null(index)) {
        return std::nullopt;
    }
    return std::string(row.text(index));
}

// A fetched row: decoded, or only its id when it cannot be decoded and must be set aside.
struct Fetched {
    std::int64_t id = 0;
    std::optional<DueEntry> entry;
};

// Reads the row into an entry; none when its artists, provider or link id make no sense.
std::optional<DueEntry> decode(const storage::Row& row) {
    DueEntry entry;
    entry.id = row.integer(0);
    const auto link = util::Uuid::parse(row.text(1));
    const auto artists = json::read_string_array(row.text(5));
    const auto provider = storage::rows::scrobble_provider_from_text(row.text(10));
    if (!link || !artists || !provider) {
        return std::nullopt;
    }
    entry.link_id = link->to_string();
    entry.attempts = row.integer(2);
    entry.listen.played_at = row.integer(3);
    entry.listen.title = std::string(row.text(4));
    entry.listen.artists = *artists;
    entry.listen.album = optional_text(row, 6);
    entry.listen.album_artist = optional_text(row, 7);
    if (!row.is_null(8)) {
        entry.listen.duration_ms = row.integer(8);
    }
    entry.listen.musicbrainz_recording_id = optional_text(row, 9);
    entry.provider = *provider;
    entry.destination = row.is_null(11) ? std::string() : std::string(row.text(11));
    entry.credential_nonce = row.blob_bytes(12);
    entry.credential_ciphertext = row.blob_bytes(13);
    return entry;
}

std::vector<Fetched> fetch_due(const storage::Database& db, std::int64_t batch) {
    const std::int64_t now = util::now_millis();
    auto conn = db.acquire();
    auto stmt = conn->cached(kDueSql);
    stmt.bind(1, now).bind(2, batch);
    std::vector<Fetched> out;
    for (const auto row : stmt.rows()) {
        Fetched fetched{row.integer(0), decode(row)};
        out.push_back(std::move(fetched));
    }
    return out;
}

// Sets a row that cannot be read aside as rejected, alone, so it no longer blocks the queue.
bool set_aside(const storage::Database& db, std::int64_t id) {
    const std::int64_t now = util::now_millis();
    auto guard = storage::write_lock(db);
    auto conn = db.acquire();
    auto stmt = conn->cached(kSetAsideSql);
    stmt.bind(1, now).bind(2, now).bind(3, id);
    return stmt.run() == 1;
}

bool claim(const storage::Database& db, std::int64_t id) {
    const std::int64_t now = util::now_millis();
    auto guard = storage::write_lock(db);
    auto conn = db.acquire();
    auto stmt = conn->cached(kClaimSql);
    stmt.bind(1, now).bind(2, id);
    return stmt.run() == 1;
}

// The opened credential, or none when it does not open or is not UTF-8 text.
std::optional<auth::WipedText> open_credential(const auth::InstanceKey& key,
                                               const DueEntry& entry) {
    std::vector<std::uint8_t> clear;
    try {
        clear = auth::open_bound_secret(
            key, entry.credential_nonce, entry.credential_ciphertext,
            auth::seal_context(auth::scrobble_credential_purpose, entry.link_id));
    } catch (const auth::SecurityError&) {
        return std::nullopt;
    }
    auth::WipedText text(std::move(clear));
    if (!util::is_valid_utf8(text.view())) {
        return std::nullopt;
    }
    return text;
}

bool terminal(std::string_view target) {
    return target == "sent" || target == "rejected" || target == "abandoned" ||
           target == "cancelled" || target == "discarded";
}

} // namespace

bool DrainReport::any() const noexcept {
    return accepted || retrying || abandoned || rejected || uncertain || broken || recovered ||
           unserviced || rested;
}

DrainSettings DrainSettings::from(const config::ScrobbleSettings& settings) {
    DrainSettings out;
    const auto interval = settings.drain_interval;
    out.interval_ms = interval.secs > static_cast<std::uint64_t>(kMax / 1000)
                          ? kCapMs
                          : std::max<std::int64_t>(1, interval.as_millis());
    const auto timeout = settings.request_timeout;
    out.timeout_ms = timeout.secs > static_cast<std::uint64_t>(kMax / 1000)
                         ? kMax
                         : std::max<std::int64_t>(1, timeout.as_millis());
    out.stale_ms = saturating_add(out.timeout_ms, 60000);
    out.batch = settings.batch > static_cast<std::uint64_t>(kMax)
                    ? kMax
                    : static_cast<std::int64_t>(settings.batch);
    out.max_attempts = settings.max_attempts;
    return out;
}

bool settle(const services::ServiceState& state, const DueEntry& entry, std::string_view target,
            std::optional<std::string_view> cause) {
    const std::int64_t now = util::now_millis();
    const bool settled = storage::service_call([&] {
        auto guard = storage::write_lock(*state.db);
        auto tx = storage::begin_immediate(*state.db);
        {
            auto stmt = tx->cached(kSettleSql);
            stmt.bind(1, target).bind(2, cause).bind(3, now);
            if (terminal(target)) {
                stmt.bind(4, now);
            } else {
                stmt.bind_null(4);
            }
            stmt.bind(5, entry.id);
            if (stmt.run() != 1) {
                tx.rollback();
                return false;
            }
        }
        if (target == "sent") {
            auto stmt = tx->cached(kLinkSuccessSql);
            stmt.bind(1, now).bind(2, now).bind(3, entry.link_id);
            stmt.run();
        } else if (cause) {
            auto stmt = tx->cached(kLinkFailureSql);
            stmt.bind(1, *cause).bind(2, now).bind(3, entry.link_id);
            stmt.run();
        }
        tx.commit();
        return true;
    });
    if (!settled) {
        util::log_warn(outbox_log_target,
                       "a scrobble verdict arrived after its row had been settled elsewhere",
                       {{"entry", entry.id}, {"verdict", std::string(target)}});
    }
    return settled;
}

bool break_link(const services::ServiceState& state, std::string_view link_id,
                std::string_view cause) {
    const std::int64_t now = util::now_millis();
    const bool broke = storage::service_call([&] {
        auto guard = storage::write_lock(*state.db);
        auto tx = storage::begin_immediate(*state.db);
        const bool changed = services::scrobbling::break_link(
            *tx, link_id, cause, now, services::scrobbling::BreakFrom::Active);
        tx.commit();
        return changed;
    });
    if (!broke) {
        util::log_warn(outbox_log_target, "a link could not be broken; it had changed elsewhere",
                       {{"link", std::string(link_id)}});
    }
    return broke;
}

bool defer_row(const services::ServiceState& state, const DueEntry& entry, std::int64_t delay_ms) {
    const std::int64_t now = util::now_millis();
    const bool moved = storage::service_call([&] {
        auto guard = storage::write_lock(*state.db);
        auto conn = state.db->acquire();
        auto stmt = conn->cached(kDeferSql);
        stmt.bind(1, saturating_add(now, delay_ms)).bind(2, now).bind(3, entry.id);
        return stmt.run() == 1;
    });
    if (!moved) {
        util::log_warn(outbox_log_target,
                       "a row could not be moved aside; it had been settled elsewhere",
                       {{"entry", entry.id}});
    }
    return moved;
}

DrainReport drain(const remote::RemoteState& state, const std::stop_token& stop) {
    const DrainSettings settings = DrainSettings::from(state.services->scrobble);
    const storage::Database& db = *state.db;
    DrainReport report;

    // 1. Stale claims: a row left `sending` by a stopped process or a failed pass is never sent
    //    again once its claim is older than the time-out plus a minute.
    storage::service_call([&] {
        const std::int64_t now = util::now_millis();
        const std::int64_t cutoff = saturating_add(now, -settings.stale_ms);
        auto guard = storage::write_lock(db);
        auto conn = db.acquire();
        auto stmt = conn->cached(kRecoverSql);
        stmt.bind(1, now).bind(2, cutoff);
        report.recovered = static_cast<std::uint64_t>(stmt.run());
    });

    // 2. The pass's memory.
    std::unordered_set<std::string> broken_links;
    std::unordered_map<std::string, std::int64_t> resting_links;

    // 3, 4. The due rows, each decoded on its own.
    const std::vector<Fetched> due =
        storage::service_call([&] { return fetch_due(db, settings.batch); });

    for (const Fetched& fetched : due) {
        if (stop.stop_requested()) {
            return report;
        }
        if (!fetched.entry) {
            if (storage::service_call([&] { return set_aside(db, fetched.id); })) {
                ++report.rejected;
                util::log_warn(outbox_log_target,
                               "an outbox row could not be read; it was set aside as rejected",
                               {{"entry", fetched.id}});
            }
            continue;
        }
        const DueEntry& entry = *fetched.entry;
        if (broken_links.contains(entry.link_id)) {
            continue; // the break cancelled it
        }
        if (const auto rest = resting_links.find(entry.link_id); rest != resting_links.end()) {
            if (defer_row(state, entry, rest->second)) {
                ++report.rested;
            }
            continue;
        }
        const auto adapter = find_adapter(*state.remote, entry.provider, entry.destination);
        if (!adapter) {
            if (defer_row(state, entry, settings.interval_ms)) {
                ++report.unserviced;
            }
            continue;
        }
        auto credential = open_credential(*state.instance_key, entry);
        if (!credential) {
            if (break_link(state, entry.link_id, "credential_unreadable")) {
                ++report.broken;
            }
            broken_links.insert(entry.link_id);
            continue;
        }
        if (!storage::service_call([&] { return claim(db, entry.id); })) {
            continue; // another writer got there first
        }

        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.timeout_ms);
        const Submission done =
            adapter->submit(entry.listen, credential->view(), {deadline, &stop});
        credential.reset(); // wiped: its one exchange is over
        if (done.stopped || stop.stop_requested()) {
            return report; // the row stays `sending`; a later pass settles it
        }
        if (!done.verdict) {
            util::log_warn(
                outbox_log_target, "a scrobble submission passed its deadline and is now uncertain",
                {{"entry", entry.id},
                 {"provider", std::string(storage::rows::scrobble_provider_text(entry.provider))}});
            resting_links[entry.link_id] = settings.interval_ms;
            if (settle(state, entry, "uncertain", "ambiguous")) {
                ++report.uncertain;
            }
            continue;
        }
        using Kind = ScrobbleVerdict::Kind;
        const ScrobbleVerdict& verdict = *done.verdict;
        switch (verdict.kind) {
        case Kind::Accepted:
            if (settle(state, entry, "sent", std::nullopt)) {
                ++report.accepted;
            }
            break;
        case Kind::Rejected:
            if (settle(state, entry, "rejected", "rejected")) {
                ++report.rejected;
            }
            break;
        case Kind::Ambiguous:
            if (settle(state, entry, "uncertain", "ambiguous")) {
                ++report.uncertain;
            }
            break;
        case Kind::AuthBroken:
            settle(state, entry, "cancelled", "auth_broken");
            if (break_link(state, entry.link_id, "auth_broken")) {
                ++report.broken;
            }
            broken_links.insert(entry.link_id);
            break;
        case Kind::Retryable: {
            std::optional<std::int64_t> retry_after_ms;
            if (verdict.retry_after) {
                retry_after_ms = seconds_to_ms(*verdict.retry_after);
                resting_links[entry.link_id] =
                    std::max(std::min(*retry_after_ms, kCapMs), settings.interval_ms);
            }
            switch (reschedule(state, entry, retry_after_ms, settings.max_attempts)) {
            case RetryOutcome::Rescheduled:
                ++report.retrying;
                break;
            case RetryOutcome::Abandoned:
                ++report.abandoned;
                break;
            case RetryOutcome::SettledElsewhere:
                break;
            }
            break;
        }
        }
    }
    return report;
}

void drain_once(const remote::RemoteState& state, const std::stop_token& stop) {
    try {
        const DrainReport report = drain(state, stop);
        if (report.any()) {
            util::log_info(outbox_log_target, "scrobble queue drained",
                           {{"accepted", report.accepted},
                            {"retrying", report.retrying},
                            {"abandoned", report.abandoned},
                            {"rejected", report.rejected},
                            {"uncertain", report.uncertain},
                            {"broken", report.broken},
                            {"unserviced", report.unserviced},
                            {"rested", report.rested},
                            {"recovered", report.recovered}});
        }
    } catch (const util::ServiceError& error) {
        util::log_warn(outbox_log_target, "could not drain the scrobble queue",
                       {{"error", error.what()}});
    }
}

void drain_task(std::stop_token stop, remote::RemoteState state) {
    const auto period =
        std::chrono::milliseconds(DrainSettings::from(state.services->scrobble).interval_ms);
    // Ticks at fixed points after the first pass; a pass that outlasts periods catches up at once.
    util::run_every(stop, period, [&] { drain_once(state, stop); });
}

namespace {

constexpr std::string_view kRescheduleSql =
    "UPDATE scrobble_outbox SET state='pending', attempts=?, next_attempt_at=?, last_failure=?, "
    "updated_at=? WHERE id=? AND state='sending'";

} // namespace

std::int64_t backoff_ms(std::int64_t row_id, std::int64_t attempts, std::int64_t retry_after_ms) {
    const std::int64_t ra = std::min<std::int64_t>(retry_after_ms, 3600000);
    const auto k = static_cast<std::uint64_t>(attempts);
    const std::int64_t base =
        k < 6 ? std::max<std::int64_t>(std::int64_t{60000} << k, ra) : std::int64_t{3600000};
    const std::uint64_t magnitude = row_id < 0
                                        ? std::uint64_t{0} - static_cast<std::uint64_t>(row_id)
                                        : static_cast<std::uint64_t>(row_id);
    const auto h = static_cast<std::uint32_t>((magnitude * 0x9E3779B97F4A7C15ULL) >> 32);
    const auto window = static_cast<std::uint32_t>(base / 4);
    const std::uint32_t jitter = window == 0 ? 0 : h % window;
    return base + jitter;
}

RetryOutcome reschedule(const services::ServiceState& state, const DueEntry& entry,
                        std::optional<std::int64_t> retry_after_ms, std::uint32_t max_attempts) {
    const std::int64_t n = entry.attempts == kMax ? kMax : entry.attempts + 1;
    const std::uint64_t counted =
        n < 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(n);
    if (counted >= max_attempts) {
        return settle(state, entry, "abandoned", "attempts_exhausted")
                   ? RetryOutcome::Abandoned
                   : RetryOutcome::SettledElsewhere;
    }
    const std::int64_t now = util::now_millis();
    const std::int64_t delay = backoff_ms(entry.id, entry.attempts, retry_after_ms.value_or(0));
    const std::int64_t next = now > kMax - delay ? kMax : now + delay;
    const std::string_view cause = retry_after_ms ? "rate_limited" : "retryable";
    const bool rescheduled = storage::service_call([&] {
        auto guard = storage::write_lock(*state.db);
        auto tx = storage::begin_immediate(*state.db);
        {
            auto stmt = tx->cached(kRescheduleSql);
            stmt.bind(1, n).bind(2, next).bind(3, cause).bind(4, now).bind(5, entry.id);
            if (stmt.run() != 1) {
                tx.rollback();
                return false;
            }
        }
        auto stmt = tx->cached(kLinkFailureSql);
        stmt.bind(1, cause).bind(2, now).bind(3, entry.link_id);
        stmt.run();
        tx.commit();
        return true;
    });
    if (!rescheduled) {
        util::log_warn(retry_log_target,
                       "a retryable verdict arrived after its row had been settled elsewhere",
                       {{"entry", entry.id}});
        return RetryOutcome::SettledElsewhere;
    }
    return RetryOutcome::Rescheduled;
}

} // namespace tarnwick::remote::scrobbling
