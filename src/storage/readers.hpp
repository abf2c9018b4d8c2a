#pragma once

// Short reads beside the pool. A credential check runs on every request; on the pool of
// writers' connections it would queue behind whatever the workers hold, so such reads take a
// connection from a second pool of read-only connections, opened on demand and sized for the
// request workers. A read-only connection sees every committed write at the start of each
// statement, so a revoked credential is refused at once.
//
//     auto conn = database::read_connection(db);   // one statement, no transaction
//     auto stmt = conn->cached("SELECT ...");

#include "storage/database.hpp"

#include <chrono>
#include <optional>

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

} // namespace tarnwick::database
