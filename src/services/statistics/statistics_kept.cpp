#include "services/statistics/statistics_kept.hpp"

#include <chrono>
#include <mutex>
#include <tuple>

#include "services/statistics/kept_parts.hpp"
#include "storage/verified_cache.hpp"
#include "util/fifo_mutex.hpp"
#include "util/work_limit.hpp"

namespace tarnwick::services::statistics {

namespace {

// Where the windows are kept: in the database's store of kept answers, under no table (a window
// follows the tables it counted itself, play by play), so they close with the database and share
// its one budget and its order of letting go.

// The last answer, for as long as nothing at all is committed: under the database's commit
// mark it was made at (taken before its read and still standing after it), for its window's
// first instant and length.
struct LastAnswer {
    storage::VerifiedCache::Mark mark;
    std::int64_t from = 0;
    std::int64_t limit = 0;
    std::shared_ptr<const WindowCounts> counts;
};

struct Window {
    util::FifoMutex turn; // one request at a time brings the window up to date
    Kept kept;            // under `turn`: a window's
    Overall overall;      // under `turn`: every play's
    std::mutex last_mutex;
    std::optional<LastAnswer> last; // under `last_mutex`
};

constexpr auto kWindowKind = storage::VerifiedKind::StatisticsWindow;

struct Key {
    Uuid account;
    std::uint8_t period = 0;
    std::int32_t offset = 0;
    // The lists' length for the counts over all time, which keep only the places shown; 0 for a
    // window, whose kept counts make lists of any length.
    std::int64_t limit = 0;
};

// The store's key: the account's 16 bytes, then the period, the offset and the length.
storage::CredentialDigest digest_of(const Key& key) {
    storage::CredentialDigest digest{};
    std::copy(key.account.bytes.begin(), key.account.bytes.end(), digest.begin());
    digest[16] = key.period;
    const auto offset = static_cast<std::uint32_t>(key.offset);
    const auto limit = static_cast<std::uint64_t>(key.limit);
    for (std::size_t i = 0; i < 4; ++i) {
        digest[17 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    }
    for (std::size_t i = 0; i < 8; ++i) {
        digest[21 + i] = static_cast<std::uint8_t>(limit >> (8 * i));
    }
    return digest;
}

// The window kept under the key, if any.
std::shared_ptr<Window> kept_window(storage::VerifiedCache& cache, const Key& key) {
    const auto found = cache.find_lasting(kWindowKind, digest_of(key), false);
    // The store keeps the window as it keeps any answer; the request holding the window's turn
    // brings it up to date in place.
    return found ? std::static_pointer_cast<Window>(std::const_pointer_cast<void>(found->value))
                 : nullptr;
}

std::shared_ptr<Window> window_for(storage::VerifiedCache& cache, const Key& key) {
    // One maker at a time per database, so two first requests share one window.
    const auto lease = cache.reading_turns().lease("statistics window");
    const auto guard = lease.mutex().lock();
    if (auto window = kept_window(cache, key)) {
        return window;
    }
    auto window = std::make_shared<Window>();
    auto lasting = std::make_shared<storage::VerifiedCache::Lasting>();
    lasting->value = window;
    lasting->bytes = sizeof(Window);
    cache.keep_lasting(kWindowKind, digest_of(key), std::move(lasting));
    return window;
}

// Notes what the window holds now; the store lets go of the least recently used answers while
// all hold more than its budget.
void note(storage::VerifiedCache& cache, const Key& key, const std::shared_ptr<Window>& window,
          std::size_t bytes) {
    // Nothing when the window was let go meanwhile.
    cache.resize_lasting(kWindowKind, digest_of(key), window.get(), sizeof(Window) + bytes);
}

// The window's last answer while nothing was committed since it was made.
std::shared_ptr<const WindowCounts> last_answer(const storage::VerifiedCache& cache, Window& window,
                                                std::int64_t from, std::int64_t limit) {
    const auto now = cache.mark();
    const std::lock_guard lock(window.last_mutex);
    if (now && window.last && window.last->mark == *now && window.last->from == from &&
        window.last->limit == limit) {
        return window.last->counts;
    }
    return nullptr;
}

// The counts of the window under the key through `count` (the connection, the window; gives
// the counts and whether they were kept), one request at a time, with the last answer kept
// while nothing is committed.
template <class Count>
std::shared_ptr<const WindowCounts> through_window(const storage::Database& db, const Key& key,
                                                   std::int64_t from, std::int64_t limit,
                                                   Count&& count) {
    auto* cache = storage::verified_cache(db);
    const auto window = window_for(*cache, key);
    if (auto answer = last_answer(*cache, *window, from, limit)) {
        return answer;
    }
    // One request at a time per window. A caller whose request is over stops waiting; its own
    // count then stops at its first step.
    util::FifoMutex::Guard turn;
    while (!turn.owns_lock() && !util::work_limit_reached()) {
        turn = window->turn.try_lock_until(std::chrono::steady_clock::now() +
                                           std::chrono::milliseconds(100));
    }
    if (!turn.owns_lock()) {
        return nullptr;
    }
    if (auto answer = last_answer(*cache, *window, from, limit)) {
        return answer; // made by the caller ahead in line
    }
    std::shared_ptr<const WindowCounts> out;
    bool kept = false;
    std::size_t bytes = 0;
    const auto before = cache->mark();
    {
        auto conn = db.acquire();
        std::tie(out, kept, bytes) = count(*conn, *window);
    }
    {
        // Kept only when no commit came between the mark and the end of the read: the read's
        // view is then the database at that mark.
        const std::lock_guard lock(window->last_mutex);
        if (before && kept && cache->mark() == before) {
            window->last = LastAnswer{*before, from, limit, out};
        } else {
            window->last.reset();
        }
    }
    note(*cache, key, window, bytes);
    return out;
}

} // namespace

std::shared_ptr<const WindowCounts>
kept_window_counts(const storage::Database& db, const util::Uuid& account, StatsPeriod period,
                   std::int64_t from, std::int32_t utc_offset_minutes, std::int64_t limit) {
    auto* cache = storage::verified_cache(db);
    if (cache == nullptr) {
        return nullptr;
    }
    const Key key{account, static_cast<std::uint8_t>(period), utc_offset_minutes};
    return through_window(db, key, from, limit, [&](Connection& conn, Window& window) {
        try {
            auto out = counted(conn, window.kept, account.to_string(), from,
                               std::int64_t{utc_offset_minutes} * 60'000, limit);
            return std::tuple(out, window.kept.built, window.kept.bytes);
        } catch (...) {
            window.kept = Kept{}; // half brought up to date: counted afresh next time
            throw;
        }
    });
}

std::shared_ptr<const WindowCounts> kept_overall_counts(const storage::Database& db,
                                                        const util::Uuid& account,
                                                        std::int32_t utc_offset_minutes,
                                                        std::int64_t limit) {
    auto* cache = storage::verified_cache(db);
    if (cache == nullptr) {
        return nullptr;
    }
    const Key key{account, static_cast<std::uint8_t>(StatsPeriod::All), utc_offset_minutes, limit};
    // The counts rest on the tables they were counted from, which a caller remembering them
    // (catalog::remembered_read) is told of; the counters and the play log, read to carry them
    // forward, are not among them.
    std::vector<std::string> rests_on;
    auto out = through_window(db, key, kAllTime, limit, [&](Connection& conn, Window& window) {
        Overall& kept = window.overall;
        const std::string me = account.to_string();
        const std::int64_t offset_ms = std::int64_t{utc_offset_minutes} * 60'000;
        try {
            storage::TablesRead unnoted;
            {
                const storage::ReadTransaction view(conn);
                const Serials serials = read_serials(conn);
                if (!carry_overall(conn, kept, me, offset_ms, limit, serials)) {
                    count_overall_afresh(conn, kept, me, offset_ms, limit, serials);
                }
            }
            unnoted.forget();
        } catch (...) {
            kept = Overall{}; // half carried forward: counted afresh next time
            throw;
        }
        auto counts = kept.counts;
        const bool built = kept.built;
        if (built) {
            rests_on = kept.tables;
        } else {
            kept = Overall{}; // counted in a view whose tables cannot all be watched: not kept
        }
        return std::tuple(counts, built, kept.bytes);
    });
    // (The last answer, given without a read, names none: it is then not remembered.)
    if (auto* reads = storage::TablesRead::current(); reads != nullptr && out) {
        for (const std::string& table : rests_on) {
            reads->add(table);
        }
    }
    return out;
}

std::shared_ptr<const WindowCounts>
kept_current_counts(const storage::Database& db, const util::Uuid& account, StatsPeriod period,
                    std::int64_t from, std::int32_t utc_offset_minutes, std::int64_t limit) {
    auto* cache = storage::verified_cache(db);
    if (cache == nullptr) {
        return nullptr;
    }
    const auto window =
        kept_window(*cache, Key{account, static_cast<std::uint8_t>(period), utc_offset_minutes,
                                period == StatsPeriod::All ? limit : 0});
    return window ? last_answer(*cache, *window, from, limit) : nullptr;
}

std::size_t kept_bytes(const storage::Database& db) {
    const auto* cache = storage::verified_cache(db);
    if (cache == nullptr) {
        return 0;
    }
    for (const auto& of : cache->lasting_stats()) {
        if (of.kind == kWindowKind) {
            return of.bytes;
        }
    }
    return 0;
}

} // namespace tarnwick::services::statistics
