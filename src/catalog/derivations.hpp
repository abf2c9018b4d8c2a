#pragma once

// Library-wide values derived from the available tracks after every scan, purge and credit
// decision, never written per track: album and artist sort names, MusicBrainz ids, album
// participants, per-role artist statistics, the removal of albums and artists nothing refers
// to, and the artist search index. Only what differs from what the tables hold is written, so
// the tables end as a rebuild would leave them and an unchanged library writes no row. No
// transaction or lock of their own (the caller's write path provides both), but for
// `rederive_beside_writers`.

#include <cstdint>
#include <memory>
#include <optional>

#include "storage/sqlite.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage {
class Database;
}

namespace tarnwick::catalog {

// Album and artist sort names: the value most available tracks carry, ties to the smallest.
void consolidate_sort_names(storage::Connection& connection, const util::Uuid& library_id);

// MusicBrainz ids, album participants, role statistics, orphan removal (albums before artists),
// the artist search index, the available tracks per year and per genre row, and per artist name
// the genres and years of its tracks.
void rederive_library(storage::Connection& connection, const util::Uuid& library_id);

// What the derived values owe the library's sources. Every writer of tracks, credits, albums or
// artists that does not run both operations above in the same transaction counts its change with
// `mark_derivations_owed`, in the transaction of the change, so that a crash between a change and
// the next derivation leaves it owed. A derivation of the whole library reads `owed` before it
// starts and ends with `settle` in its last transaction: the count goes back to 0 only when no
// change was counted in between. 0 means the derived values are those the sources give, and a run
// would write nothing.
void mark_derivations_owed(storage::Connection& transaction, const util::Uuid& library_id);
std::int64_t owed_derivations(storage::Connection& connection, const util::Uuid& library_id);
void settle_derivations(storage::Connection& transaction, const util::Uuid& library_id,
                        std::int64_t owed_when_started);

// What each part of a whole derivation (the sort names, the MusicBrainz ids, the participants
// with the role statistics, the artist-name summaries) should write, each counted from one state
// of the library with the owed count of that state, on reading connections without the lock.
class DerivationCounts {
public:
    struct Parts;
    explicit DerivationCounts(std::unique_ptr<Parts> parts);
    DerivationCounts(DerivationCounts&&) noexcept;
    DerivationCounts& operator=(DerivationCounts&&) noexcept;
    ~DerivationCounts();

    Parts& parts() noexcept { return *parts_; }

private:
    std::unique_ptr<Parts> parts_;
};

// Counts every part of the library's derivation, on two threads (this one and one it starts and
// joins), each part on a reading connection of its own: one after the other they took about a
// second at 100,000 tracks, the credits' count half of it.
DerivationCounts count_derivations(const storage::Database& db, const util::Uuid& library_id);

// The whole derivation beside the other writers, for a caller that holds no write lock: each
// part is counted without the lock (`count_derivations`, or `counted` when the caller counted
// beforehand) and written in a transaction of its own, then the removals, the search index, the
// per-year and per-genre counts and `settle` in a last one. A part whose sources a writer changed
// between its read and its transaction (the owed count moved) is counted again in that
// transaction. At 100,000 tracks the derivation held the lock for seconds in one transaction,
// every other writer waiting; the parts' transactions now hold it for their writes. Answers how
// many parts were counted again under the lock.
std::int64_t rederive_beside_writers(const storage::Database& db, const util::Uuid& library_id,
                                     std::int64_t owed_when_started,
                                     std::optional<DerivationCounts> counted = std::nullopt);

} // namespace tarnwick::catalog
