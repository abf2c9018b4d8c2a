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

} // namespace tarnwick::storage
