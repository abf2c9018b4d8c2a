#pragma once

// Whole-catalogue reads of one account remembered until a commit writes a table they read, for
// reads whose answer depends only on stored rows: each of those rows changes only by a commit,
// and every commit that writes a table moves its change counter (storage/change_counters.hpp),
// whichever process makes it. The tables are the ones the read's statements looked at, as
// SQLite names them when it compiles each statement (storage::TablesRead), so a read cannot
// leave one out; an answer that read a table without a counter (the search index) is never kept,
// unless its read leaves those reads out because its scope names their state (the search keeps
// the index's structure records in its scope).
// An answer is kept only when the counters of its tables, taken before its read, still stand
// after it, so a commit that lands while it is read is never hidden; the commits of the quality
// analysis, a play report or a star elsewhere leave it standing. Callers asking for the same
// answer at once wait for the first one's read and share it, rather than each reading the whole
// catalogue beside it.
//
//     auto artists = catalog::remembered<std::vector<Artist>>(
//         db, storage::VerifiedKind::AlbumArtists, account, scope_text, [&] { return read(); });
//
// A read whose answer also depends on the time of the request (a window of the last days, a
// seed of the listener's day) is a timed one (`remembered_at`): it is given the moment it
// answers for, and its statements say, through `holds_only`, the moments around it at which each
// would give the same rows (the window's next and last edge a stored time crosses, the day's
// start and end). The answer is kept for those moments only, so no time edge can leave it stale.
//
//     auto mix = catalog::remembered_at<Mix>(db, kind, account, scope, now, [&] {
//         catalog::holds_only(day_of(now));
//         return read(now);
//     });

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/database.hpp"
#include "storage/verified_cache.hpp"
#include "util/uuid.hpp"

namespace tarnwick::catalog {

// The moments of the clock, in milliseconds since 1970, at which a timed read gives one answer:
// from `from` on, up to but not including `until`.
struct Moments {
    std::int64_t from = std::numeric_limits<std::int64_t>::min();
    std::int64_t until = std::numeric_limits<std::int64_t>::max();

    bool holds_at(std::int64_t now) const noexcept { return from <= now && now < until; }
    bool always() const noexcept {
        return from == std::numeric_limits<std::int64_t>::min() &&
               until == std::numeric_limits<std::int64_t>::max();
    }
    // Only the moments both hold at.
    void narrow(const Moments& other) noexcept {
        from = from > other.from ? from : other.from;
        until = until < other.until ? until : other.until;
    }
    friend bool operator==(const Moments&, const Moments&) = default;
};

// Inside a read (`remembered_read`, this thread's innermost): its answer holds only at
// `moments`. Outside one, nothing.
void holds_only(const Moments& moments) noexcept;

// The answer of `read` for the account and `scope` (every other input of the read, as text: the
// library filter, a limit), remembered as said above; read afresh when the database's commits
// cannot be watched. `read` runs on the calling thread (its statements are watched there).
// With `now`, the read is a timed one: an answer kept is given only at the moments its read
// said it holds at (`holds_only`), and a read that said none holds at every moment. Without it,
// an answer whose read narrowed its moments is never kept.
std::shared_ptr<const void>
remembered_read(const storage::Database& db, storage::VerifiedKind kind, const util::Uuid& account,
                const std::string& scope, const std::function<std::shared_ptr<const void>()>& read,
                std::optional<std::int64_t> now = std::nullopt);

// The answer kept for the account and `scope` while its tables are unchanged, without reading
// anything (for the I/O side, which must not block): null when none is kept, or when a commit
// came since the counters were last read (a worker then reads them).
std::shared_ptr<const void> remembered_kept(const storage::Database& db, storage::VerifiedKind kind,
                                            const util::Uuid& account, const std::string& scope);

// The library filter of a read (`library_filter`: every library, or the named ones) as the
// scope text its answer is remembered under.
inline std::string filter_scope(const std::optional<std::string>& filter) {
    return filter ? "only " + *filter : "all";
}

// State a read carries forward itself (the values of the rows it read, found again by id, and
// what it read them under), kept in the same store as the whole answers, under the tables
// `tables` with their counters `serials` (the read's own `before`): found for the account and
// `scope` while those counters stand (none: while the store keeps it), else null. Its builder
// estimates its `bytes`.
// A null cache keeps nothing.
std::shared_ptr<const void> kept_state_of(const storage::VerifiedCache* cache,
                                          storage::VerifiedKind kind, const util::Uuid& account,
                                          const std::string& scope);
void keep_state_of(const storage::VerifiedCache* cache, storage::VerifiedKind kind,
                   const util::Uuid& account, const std::string& scope,
                   std::shared_ptr<const void> state, std::vector<std::string> tables,
                   std::vector<std::int64_t> serials, std::size_t bytes);

template <class T>
std::shared_ptr<const T> kept_state(const storage::VerifiedCache* cache, storage::VerifiedKind kind,
                                    const util::Uuid& account, const std::string& scope) {
    return std::static_pointer_cast<const T>(kept_state_of(cache, kind, account, scope));
}

template <class T, class Read>
std::shared_ptr<const T> remembered(const storage::Database& db, storage::VerifiedKind kind,
                                    const util::Uuid& account, const std::string& scope,
                                    Read&& read) {
    return std::static_pointer_cast<const T>(
        remembered_read(db, kind, account, scope, [&]() -> std::shared_ptr<const void> {
            return std::make_shared<const T>(read());
        }));
}

// A timed read at `now` (milliseconds since 1970), remembered as said above.
template <class T, class Read>
std::shared_ptr<const T> remembered_at(const storage::Database& db, storage::VerifiedKind kind,
                                       const util::Uuid& account, const std::string& scope,
                                       std::int64_t now, Read&& read) {
    return std::static_pointer_cast<const T>(remembered_read(
        db, kind, account, scope,
        [&]() -> std::shared_ptr<const void> { return std::make_shared<const T>(read()); }, now));
}

template <class T>
std::shared_ptr<const T> kept(const storage::Database& db, storage::VerifiedKind kind,
                              const util::Uuid& account, const std::string& scope) {
    return std::static_pointer_cast<const T>(remembered_kept(db, kind, account, scope));
}

} // namespace tarnwick::catalog
