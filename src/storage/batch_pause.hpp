#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "storage/change_counters.hpp"
#include "storage/pool.hpp"
#include "util/step_pacer.hpp"

namespace tarnwick::storage {

class Connection;
class Database;

// Between two batches of a long deletion, with no write lock held: `between_batches` (which,
// below half the log's bound, lets the run go on while the checkpointer copies), and when the log
// could not start over (the checkpointer, which copies it back beside the batches, is behind: a
// busy disk), a pause for the copy as long as the batch that `began` then took (the try
// to restart aside), a second at most, so that the copy gains on the deletion and the log stays
// near its restart length: batches that kept coming grew it to 720 MB on a loaded machine, and a
// writer beside them then waited a minute for the copy. The pause ends once the copy has caught
// up: a purge of 10,000 tracks slept its whole pause, the failed try's half second counted in,
// 4.6 s of its 15 s on a loaded machine.
void after_batch(const Database& db, std::chrono::steady_clock::time_point began);

// A batch of a deletion or a scan changes pages of several indexes at random places: more than
// SQLite's default 2 MB page cache holds, so dirty pages were written to the log before the
// commit and again as the next step changed them (and a scan's derivations' sorts of a whole
// library spilled to temporary files). The connection gets a larger cache while it writes, put
// back when this goes (before the connection returns to the pool).
class BatchCache {
public:
    static constexpr std::int64_t cache_kib = 65536;

    explicit BatchCache(Connection& connection);
    BatchCache(const BatchCache&) = delete;
    BatchCache& operator=(const BatchCache&) = delete;
    ~BatchCache();

private:
    Connection& connection_;
    std::int64_t prior_ = -2000;
};

// Runs `step` (which deletes up to the rows it is given and answers how many it did) in paced
// batches under the write lock, a transaction each of at most `batch_rows` rows and the pacer's
// time, with a `BatchCache`, `after_batch` between them: true once a step finds fewer rows than
// it asked for, false when `until` passes before a batch. Throws `storage::Error`.
bool delete_in_paced_batches(const Database& db, util::StepPacer& pacer,
                             std::chrono::steady_clock::time_point until,
                             const std::function<std::int64_t(Connection&, std::int64_t)>& step,
                             std::int64_t batch_rows = std::numeric_limits<std::int64_t>::max());

// One write transaction on a connection a writer keeps for all of its batches (a scan's, a held
// run of deletions): begun at once ("BEGIN IMMEDIATE", the caller holding the write lock), rolled
// back when dropped uncommitted.
class BatchTransaction {
public:
    explicit BatchTransaction(Connection& connection);
    BatchTransaction(const BatchTransaction&) = delete;
    BatchTransaction& operator=(const BatchTransaction&) = delete;
    ~BatchTransaction();

    Connection& operator*() const noexcept { return connection_; }
    void commit();

private:
    Connection& connection_;
    bool open_ = false;
};

// What the statements of a run of held batches set off besides their own rows: as every
// writer's, the schema's triggers and the foreign keys' actions and checks (`All`); the triggers
// but not the foreign keys (`ActedKeys`), which are off for the run, for a deletion that does
// itself what they would do (storage::ReferenceActions); or neither (`RowsOnly`), the
// connection's triggers and foreign keys off for the run, for a deletion whose statements write
// rows of tables whose triggers all leave those rows alone and which does itself what the foreign
// keys referencing them would do.
enum class BatchEffects { All, ActedKeys, RowsOnly };

// The same on one connection kept from the first batch to the last (the writer's place in the
// pool, taken under the write lock before the first batch, so readers have one connection fewer
// meanwhile), whose writes move the change
// counters once a batch (`BatchCounting`) rather than by a trigger statement for every row, with
// what `effects` says. Each trigger, and each foreign-key action (which opens a table of its own
// for the rows it changes), was a sub-program run for every row deleted: with the counting,
// most of the processor of an account's plays and summaries. Between batches the connection is
// idle, in no transaction; once the run ends it goes back to the pool as it came, or, should its
// settings not come back, is closed.
bool delete_in_held_batches(const Database& db, util::StepPacer& pacer,
                            std::chrono::steady_clock::time_point until,
                            const std::function<std::int64_t(Connection&, std::int64_t)>& step,
                            std::int64_t batch_rows, BatchEffects effects);

// The connection a run of held batches keeps from its first batch to its last, set up as
// `delete_in_held_batches` says, for a writer whose batches do more around their steps than it
// does (a journal written before each commit, announcements after it). Each batch's
// transaction is a `BatchTransaction` on `connection()` under the write lock, with
// `begin_batch` after its BEGIN and `end_batch` before its COMMIT. Throws `storage::Error`.
class HeldWriter {
public:
    HeldWriter(const Database& db, BatchEffects effects);
    HeldWriter(const HeldWriter&) = delete;
    HeldWriter& operator=(const HeldWriter&) = delete;
    // The connection goes back to the pool, which turns its triggers and foreign keys on again
    // (or closes it): each switch makes its statements prepare again, so they are switched once
    // a run rather than a batch.
    ~HeldWriter();

    Connection& connection() const noexcept { return *connection_; }
    void begin_batch() noexcept { counting_->forget(); }
    void end_batch() { counting_->count(); }

private:
    PooledConnection connection_;
    std::optional<BatchCache> cache_;
    std::optional<BatchCounting> counting_;
};

// Whether the schema's triggers fire on `connection` (not when a run of held batches switched
// them off: a statement whose triggers would do work must then do it itself).
bool triggers_fire(Connection& connection);

// Runs `statements` in their order on `tx`, each bound to ?1 `key` and ?2 the rows still to take,
// until `limit` rows are deleted; answers how many were (at most `limit`).
std::int64_t delete_up_to(Connection& tx, std::span<const std::string_view> statements,
                          const std::string& key, std::int64_t limit);

} // namespace tarnwick::storage
