#pragma once

// Per-table change counters. `table_change` holds one counter per table of the database; every
// write a connection of a writing pool makes to a table adds one to that table's counter in the
// same transaction, by temporary triggers the pool sets up on each of its connections (not part
// of the schema, which has no triggers: they live and die with the connection). So whoever
// writes through this server's storage layer (a request, a scan, a background task, the command
// line, a foreign-key cascade, an automatic or an explicit transaction) moves the counter with
// the commit that changed the table, and a rolled-back write moves nothing. A remembered answer
// keeps the counters of the tables its read looked at and holds while they stand
// (verified_cache.hpp, catalog/remembered.hpp). A program that writes the file without this
// layer (sqlite3 by hand) moves no counter: what was remembered before stays until the next
// start, or until this server writes those tables.
//
// The search index's tables (virtual tables, and the tables they keep their rows in) have no
// counter: an answer that reads them is remembered only under a scope that names the index's
// state (a search's answer, under the index's structure records).

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::storage {

class Connection;

// After the migrations: gives every table its counter row, drops those of tables that are gone,
// and moves every counter once, so that nothing remembered by a process that saw the schema
// before counts as current. Does nothing when the database has no counter table yet. Runs in a
// transaction of its own on `connection`, which must hold the write lock.
void keep_change_counters(Connection& connection);

// Sets up the connection so that its writes move the counters: the temporary triggers of every
// table with a counter, again whenever the schema changed since. Quick when nothing changed.
// Throws `storage::Error`.
void count_changes(Connection& connection);

// Sets where the connection keeps its temporary data (PRAGMA temp_store = `mode`). SQLite drops
// the connection's temporary schema on that change, and the counting triggers with it: on a
// connection that counted they are put back at once, or at its next loan when it is inside a
// transaction (whose end could take them away again). Throws `storage::Error`.
void set_temp_store(Connection& connection, std::int64_t mode);

// Removes them (a connection about to run the migrations, which rebuild tables).
void stop_counting_changes(Connection& connection);

// A connection's writes counted by the connection itself over a run of write transactions (a
// scan's batches) instead of by its triggers: each trigger ran a statement of its own for every
// row written, tens of them for each file a scan writes, and made every statement that wrote a
// row keep a journal of the pages it changed. While it stands the connection has no counting
// triggers; SQLite tells it of every row change, in any table, by any statement, trigger or
// foreign-key action, and `count` moves, once, the counter of every table changed since the
// last count. The connection is set up to count by its triggers again at its next loan or write
// transaction after this goes. Throws `storage::Error`.
class BatchCounting {
public:
    explicit BatchCounting(Connection& connection);
    BatchCounting(const BatchCounting&) = delete;
    BatchCounting& operator=(const BatchCounting&) = delete;
    ~BatchCounting();

    // In the transaction that made them, before it commits: the counters of the tables written
    // since the last count (or `forget`) move once each.
    void count();
    // At the start of a transaction: what a transaction that was rolled back wrote is forgotten.
    void forget() noexcept {
        written_.clear();
        lost_ = false;
    }

    // SQLite's call for a row change; not for callers.
    void changed(const char* database, const char* table) noexcept;

private:
    Connection& connection_;
    // Each table written since the last count, once.
    std::vector<std::string> written_;
    // A change whose table could not be noted: every counter moves at the next count.
    bool lost_ = false;
};

} // namespace tarnwick::storage
