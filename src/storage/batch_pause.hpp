#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "util/step_pacer.hpp"

namespace tarnwick::storage {

class Connection;
class Database;

// Between two batches of a long deletion, with no write lock held: `between_batches`, and when
// the log could not start over (the checkpointer, which copies it back beside the batches, is
// behind: a busy disk), a pause as long as the batch that `began` then took, a second at most, so
// that the copy gains on the deletion and the log stays near its restart length: batches that
// kept coming grew it to 720 MB on a loaded machine, and a writer beside them then waited a minute
// for the copy.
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

// The triggers switched off on a connection while this lives (the schema's and the temporary
// ones alike), on again when it goes, before the connection returns to the pool. SQLite compiles
// triggers into a statement as it prepares it, so each switch makes the connection's statements
// prepare again at their next run: kept for a whole run of batches, not switched per batch.
class TriggersOff {
public:
    explicit TriggersOff(Connection& connection);
    TriggersOff(const TriggersOff&) = delete;
    TriggersOff& operator=(const TriggersOff&) = delete;
    ~TriggersOff();

private:
    Connection& connection_;
};

// Runs `step` (which deletes up to the rows it is given and answers how many it did) in paced
// batches under the write lock, a transaction each of at most `batch_rows` rows and the pacer's
// time, with a `BatchCache`, `after_batch` between them: true once a step finds fewer rows than
// it asked for, false when `until` passes before a batch. Throws `storage::Error`.
bool delete_in_paced_batches(const Database& db, util::StepPacer& pacer,
                             std::chrono::steady_clock::time_point until,
                             const std::function<std::int64_t(Connection&, std::int64_t)>& step,
                             std::int64_t batch_rows = std::numeric_limits<std::int64_t>::max());

// Whether the statements of a run of batches set off the schema's triggers (`TriggersOff`).
enum class BatchTriggers { Run, Off };

// The same on one connection kept from the first batch to the last (taken, with the write lock
// held, from the writer's place in the pool, as a scan keeps its own), whose writes move the
// change counters once a batch (`BatchCounting`) rather than by a trigger statement for every
// row, and with `BatchTriggers::Off` set off no trigger of the schema either: for a deletion
// whose statements write rows only, of tables whose triggers all leave those rows alone. Each
// of those was a sub-program run for every row deleted: a third of the processor of an
// account's plays and summaries. Between batches the connection is idle, in no transaction.
bool delete_in_held_batches(const Database& db, util::StepPacer& pacer,
                            std::chrono::steady_clock::time_point until,
                            const std::function<std::int64_t(Connection&, std::int64_t)>& step,
                            std::int64_t batch_rows, BatchTriggers triggers);

// Runs `statements` in their order on `tx`, each bound to ?1 `key` and ?2 the rows still to take,
// until `limit` rows are deleted; answers how many were (at most `limit`).
std::int64_t delete_up_to(Connection& tx, std::span<const std::string_view> statements,
                          const std::string& key, std::int64_t limit);

} // namespace tarnwick::storage
