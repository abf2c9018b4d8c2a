#pragma once

// The SQLite connection pool: hands open connections to threads, first come first served, with
// an acquire time-out and idle and lifetime limits. A connection is checked when it fails rather
// than by a query before each hand-out: one whose statement failed in a way that leaves it
// unusable (`Connection::unusable`) is closed when it comes back, and the next caller gets a
// fresh one in its place. Every connection it opens gets the same settings (pragmas, busy
// time-out, the natural-order collation, an SQL random() drawn from the calling thread's own
// generator rather than SQLite's one for the process). A pool of writing connections to a file
// checkpoints its log on a thread of its own, started at the first checkpoint due and stopped with
// the pool, so that no commit copies the log while its writer holds the write lock; should that
// thread fall far behind, the next writer copies the log back before it takes the write lock
// (`before_write`), and a long run of write transactions lets the log start over between two of
// them (`between_batches`), holding the other writers off for a moment when they keep it in use.
//
//     storage::Pool pool(options);            // opens the first connection at once
//     storage::PooledConnection conn = pool.acquire();
//     conn->exec("...");                       // back to the pool when `conn` is dropped
//
// Most callers reach the pool through `storage::Database` (database.hpp).

#include "storage/sqlite.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace tarnwick::util {
class FifoMutex;
}

namespace tarnwick::storage {

// The text of the error a caller gets when no connection frees up within the acquire time-out.
inline constexpr const char* kPoolTimedOut = "pool timed out while waiting for an open connection";

struct PoolOptions {
    std::filesystem::path path;
    bool create_if_missing = true;
    // Connection settings; the integrity check turns all but foreign keys off.
    bool wal = true;                // PRAGMA journal_mode = WAL
    bool foreign_keys = true;       // PRAGMA foreign_keys = ON
    bool synchronous_normal = true; // PRAGMA synchronous = NORMAL
    bool natural_order = true;      // register the "natural_order" collation
    std::chrono::milliseconds busy_timeout{5000};
    // Pool settings.
    std::size_t max_connections = 8;
    std::chrono::milliseconds acquire_timeout{5000};
    std::chrono::milliseconds idle_timeout{std::chrono::minutes(10)};
    std::chrono::milliseconds max_lifetime{std::chrono::minutes(30)};
    // The log of a pool of writing connections to a file: a long run of write transactions (a
    // deletion in batches) pauses between two of them once the log is `log_restart_pages` long,
    // for at most `log_restart_wait` beside the other writers and as long again holding them off,
    // until the log can start over (`Pool::between_batches`).
    // The log's file is cut back to four times that length when it starts over after growing
    // past it.
    int log_restart_pages = 16000;
    std::chrono::milliseconds log_restart_wait{250};
};

// The options for one short look at an existing database file (a copy under check, a stored key
// binding): one connection, the file never created, no WAL, synchronous setting or collation.
PoolOptions inspection_options(const std::filesystem::path& file);

class Pool;

// A connection on loan from the pool; it goes back when dropped (an open transaction left on it
// is rolled back first).
class PooledConnection {
public:
    PooledConnection() = default;
    PooledConnection(PooledConnection&&) noexcept;
    PooledConnection& operator=(PooledConnection&&) noexcept;
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;
    ~PooledConnection();

    Connection& operator*() const noexcept { return *connection_; }
    Connection* operator->() const noexcept { return connection_.get(); }
    Connection& get() const noexcept { return *connection_; }
    explicit operator bool() const noexcept { return connection_ != nullptr; }

    // Takes the connection out of the pool for good: the pool stops counting it (and may open a
    // replacement); the caller closes it by dropping the result.
    std::unique_ptr<Connection> detach();

private:
    friend class Pool;
    using Clock = std::chrono::steady_clock;
    PooledConnection(std::shared_ptr<void> pool, std::unique_ptr<Connection> connection,
                     Clock::time_point opened_at);
    void give_back() noexcept;

    std::shared_ptr<void> pool_; // the pool's shared state
    std::unique_ptr<Connection> connection_;
    Clock::time_point opened_at_{};
};

class Pool {
public:
    using Clock = std::chrono::steady_clock;

    // Opens the first connection at once (within the acquire time-out) and keeps it idle.
    // Throws `storage::Error` when it cannot be opened or its settings cannot be applied.
    explicit Pool(PoolOptions options);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Waits up to the acquire time-out, in arrival order; throws `storage::Error` with
    // `kPoolTimedOut` when nothing frees up.
    PooledConnection acquire();
    // The same, but gives up at `deadline` when it comes before the acquire time-out (none:
    // the acquire time-out alone).
    PooledConnection acquire(std::optional<Clock::time_point> deadline);
    // For the holder of the write lock: served before every reader in line, from a place
    // readers never take (one connection beyond `max_connections`), so that readers holding
    // every connection cannot keep a write waiting.
    PooledConnection acquire_for_writer(std::optional<Clock::time_point> deadline = {});

    const PoolOptions& options() const noexcept;
    // Connections the pool counts (idle and on loan).
    std::size_t size() const;
    std::size_t idle_count() const;
    // Callers queued for a connection right now.
    std::size_t waiting() const;
    // The copies of the log its checkpointer thread has tried, whether they copied anything or
    // not (tests, which wait for one instead of sleeping).
    std::uint64_t checkpointer_copy_tries() const;
    // The reads ended so far because they kept the log past its bound from starting over
    // (`holding_write_lock`; tests).
    std::uint64_t reads_ended_for_the_log() const;
    // Closes idle connections past their idle or lifetime limit (acquire does too; no thread
    // of the pool does: the server's task `close_idle_connections` calls it, readers.hpp).
    void prune();
    // Called by a writer before it queues for the write lock: when the log not yet copied back
    // into the database file has grown far past what the checkpointer keeps up with, the writer
    // copies it back itself, outside the lock, so that the log stays bounded. When the log is
    // past its restart length and not yet copied back, the writer waits for the checkpointer
    // to copy it (for a moment that grows with the log, at most until `deadline`), so that its
    // try to restart the log under the lock (`holding_write_lock`) finds only a short tail left
    // and writes that outrun the copy wait for it. Below the bound it does not wait beside a run
    // of batches that paused for the log in the last few seconds (`between_batches`), which
    // waits for the copy and restarts the log itself. Quick otherwise.
    void before_write();
    void before_write(std::optional<Clock::time_point> deadline);
    // Called by a long run of write transactions between two of them, with no write lock held.
    // Readers that keep starting keep the log in use, and SQLite starts it over only when a write
    // begins with all of it copied back and no reader still reading from it: commits that follow
    // each other with no gap would grow it without end. Once the log is `log_restart_pages` long,
    // this copies it back and restarts it as soon as the readers that began before the copy have
    // finished (later readers read from the file alone), holding SQLite's write lock only for the
    // instant of the restart; it gives up after `log_restart_wait` so that the run goes on, and
    // then tries again only once the log has grown by another `log_restart_pages`. Below half the
    // log's bound it tries only once the checkpointer has copied all but a short tail, and
    // otherwise lets the run go on at once (it tries again at the next pause). Answers whether
    // the log is now short of that bound, or the run goes on without a pause for the copy.
    // Quick when it already is.
    bool between_batches();
    // The same beside other writers, whose commits bring new readers into the log as fast as the
    // earlier ones leave it: once all but the last few hundred pages are copied back, the try
    // goes on holding `writers` (the process-wide write lock) for at most `log_restart_wait`
    // more, so that no commit comes while the last readers finish. Only that tail is copied
    // under the lock.
    bool between_batches(util::FifoMutex& writers);
    // Called by a long run of write transactions between two of them, with no write lock held,
    // after `between_batches` found that the log could not start over: waits until the
    // checkpointer has copied the log back (all but a few hundred pages) or `until` passes, so
    // that the copy gains on the run, which the writers beside it leave the copy to meanwhile.
    // Answers whether the copy came. Quick when the log is copied back already.
    bool wait_for_copy(Clock::time_point until);
    // Called by every writer as soon as it holds the write lock (`storage::write_lock`), before
    // it begins: once the log is `log_restart_pages` long and copied back but for a short tail
    // (`before_write` waited for that), it lets the log start over while no other writer can
    // commit, for at most `log_restart_wait` and 100 ms (or until `deadline`); the writer's own
    // commit then comes at the log's start. Below the bound it waits for no copy under the lock:
    // the writers queued behind it would wait as long. Request writers follow each other with no
    // pause and so never reach `between_batches`: without this, a steady stream of them (play
    // reports, stars) grew the log by every commit. Quick while the log is short, and after a try
    // that did not come in time, until the log has grown by an eighth of that length. Past six
    // restart lengths, the log's bound, the try lasts until the log starts over (at most sixteen
    // `log_restart_wait`s), and a read lent with a deadline (`acquire(deadline)`) to another
    // thread that stays in the log through a `log_restart_wait` of it is ended: its statements
    // fail as past their deadline.
    void holding_write_lock(std::optional<Clock::time_point> deadline);

    struct State;

    // What readers.cpp opens beside this pool on first use (the read-only pool, the verified
    // cache). Kept by the pool, so that they close with it (before its own connections) and no
    // table keyed by the pool's address outlives or mistakes it.
    struct Companions;
    Companions& companions() noexcept { return *companions_; }
    // Both defined in readers.cpp, beside what they make and close.
    struct CompanionsDeleter {
        void operator()(Companions* companions) const noexcept;
    };
    static std::unique_ptr<Companions, CompanionsDeleter> make_companions();

private:
    PooledConnection lend(std::optional<Clock::time_point> deadline, bool writer);
    PooledConnection counting(PooledConnection connection) const;
    std::shared_ptr<State> state_;
    std::unique_ptr<Companions, CompanionsDeleter> companions_;
};

// The page size of every database this server makes, and of its backups: SQLite's own. Pages a
// quarter of the size wrote less log a play report (7.6 against 17.7 KB), but the log is bounded
// by its restarts whatever the page; they cost the large deletions about 7 % and a first scan's
// batch writer two fifths more CPU a file at 100,000 files, put index entries past 230 bytes (a
// long relative path) and rows past 989 bytes into overflow pages, deepen every tree of a large
// library and made its deep index walks a tenth to two fifths slower (docs/storage.md). A
// database keeps the size it was made with (SQLite changes it only by a copy), so one made with
// 1 KB pages keeps them until it is restored from a backup.
inline constexpr int page_size = 4096;

// Opens one connection with the pool's connection settings (used for connections outside any
// pool too).
std::unique_ptr<Connection> open_connection(const PoolOptions& options);

} // namespace tarnwick::storage
