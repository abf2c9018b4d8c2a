#pragma once

// Indexes a bulk write drops while it adds many rows and builds again once they are in: building
// an index over the table's rows (sorted once) costs far less than an entry put at a random place
// of it for every row written. What is dropped is recorded in `deferred_index` (each index's name
// and the CREATE statement sqlite_schema held for it) in the transaction that drops it, so that
// however the writer ends (its end, its failure, a stop, a killed process) the next call of
// `build_deferred_indexes` makes the schema whole again: the writer calls it when it ends, and the
// migration runner before any step, at every start.

#include "storage/sqlite.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::storage {

class Connection;
class Database;

// In the caller's write transaction: records each named index that exists and drops it; an
// index that does not exist (dropped already by another writer, or by a later schema) is
// skipped. Returns how many it dropped. Throws `storage::Error`.
std::size_t defer_indexes(Connection& transaction, std::span<const std::string_view> names);

// Builds every recorded index again, each in a write transaction of its own (the CREATE and the
// deletion of its record), and returns how many it built. Does nothing on a database without the
// record table (one the migrations have not reached yet).
//
// On a connection of the caller's own that holds the write lock or has the file to itself (the
// migration runner), outside a transaction. Throws `storage::Error`.
std::size_t build_deferred_indexes(Connection& connection);
// Through the pool: the write lock is taken for each index and given back between them, so that
// another writer waits for one index at most; each waits first for the log's copy and restart
// (`between_batches`) and builds with a `BatchCache`. Over 100,000 tracks beside a writer due
// every 20 ms, each build took 60-190 ms and its commit 9-22 ms (0.15-0.32 s together in a run
// on a busier machine). Throws `storage::Error`.
std::size_t build_deferred_indexes(const Database& db);

// A reader's statement as the caller's connection can prepare it: every `INDEXED BY` clause that
// names a deferred index left out (SQLite refuses to prepare the statement while the index is gone;
// without the clause the planner takes another, slower plan that returns the same rows), the
// text as given otherwise. A statement whose check and run fall on either side of the drop fails
// (`lost_named_index`): the read that made it runs again through `read_past_index_drops`. A drop
// happens at the start of a large first scan into a near-empty catalogue, and of a library's
// deletion that takes most of the catalogue. Throws `storage::Error`.
std::string without_deferred_indexes(Connection& connection, std::string_view sql);

// Whether `error` is SQLite refusing a statement because an index it names with INDEXED BY is
// not there: the statement was checked before an index was dropped and ran after.
bool lost_named_index(const Error& error);

// Runs `read`, and runs it once more when it failed because an index its statement names went
// away between its check and its run: the drop commits with its record, so the second check
// sees it and leaves the clause out. The second run's failure, or any other, is the caller's.
// For reads only (whatever the first run did is done again).
template <class Read>
decltype(auto) read_past_index_drops(Read&& read) {
    try {
        return read();
    } catch (const Error& error) {
        if (!lost_named_index(error)) {
            throw;
        }
    }
    return read();
}

} // namespace tarnwick::storage
