#pragma once

// Short reads beside the pool. A credential check runs on every request; on the pool of
// writers' connections it would queue behind whatever the workers hold, so such reads take a
// connection from a second pool of read-only connections, opened on demand and sized for the
// request workers. A read-only connection sees every committed write at the start of each
// statement, so a revoked credential is refused at once.
//
//     auto conn = storage::read_connection(db);   // one statement, no transaction
//     auto stmt = conn->cached("SELECT ...");

#include "storage/database.hpp"

#include <chrono>
#include <optional>
#include <stop_token>

namespace tarnwick::storage {

// A read-only connection for the database of `db`, opened with the pool's settings and time-out
// (the deadline as `Pool::acquire`). A database that is no plain file (in memory, a URI), or
// whose read-only connections cannot be opened, is read on its own pool instead.
PooledConnection
read_connection(const Database& db,
                std::optional<std::chrono::steady_clock::time_point> deadline = {});

// The most read-only connections `read_connection` keeps for one database.
std::size_t reader_count(const PoolOptions& options);

// How many threads may each hold a read-only connection at once (the server's request
// workers); told before the first read. Readers opened after it are at least that many, so a
// request thread never waits in line for one: with fewer, every caller behind the first
// waiter queues and is woken in turn, a context switch per read.
void expect_reading_threads(std::size_t threads) noexcept;

// Every `interval` until `stop`, closes the idle connections of `db`'s pool and of its readers
// that are past their idle or lifetime limit (`Pool::prune`). A connection's mapping of the file
// counts in the process's resident memory as far as its reads touched it, so the connections a
// burst of reads opened would otherwise hold the file's pages once each, gigabytes at the size of
// a large catalogue, until some later acquire closed them. The server's task.
void close_idle_connections(std::stop_token stop, Database db, std::chrono::milliseconds interval);

} // namespace tarnwick::storage
