#include "storage/pool.hpp"

#include "storage/change_counters.hpp"
#include "storage/collation.hpp"
#include "storage/statement_limits.hpp"
#include "util/assert.hpp"
#include "util/fifo_mutex.hpp"
#include "util/must_not_block.hpp"
#include "util/work_limit.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <list>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tarnwick::storage {

using Clock = std::chrono::steady_clock;

namespace {

// Checkpoints run beside the writers, never inside their commits. SQLite's own automatic
// checkpoint runs in the connection that committed, while that writer still holds the
// process-wide write lock: copying a thousand log pages into a large database file and syncing it
// made single commits of small batches hold the lock for over a second on a busy machine. A commit
// on the pool's connections only wakes this checkpointer once `due_pages` of the log are not yet
// copied back; it copies them on its own connection in PASSIVE mode, which waits for no reader or
// writer. The log's length alone says little: while readers keep it in use it cannot start over,
// and its length only grows.
//
// Should the pages not copied back still reach `forced_pages` (the checkpointer starved of the
// processor), the next writer copies them itself before it queues for the write lock
// (`catch_up`): the backlog stays bounded, and no writer holds the lock while it copies.
//
// Copied back is not yet started over. SQLite writes from the log's start again only when a write
// begins with the whole log copied back and no reader still reading from it; while readers keep
// starting, one of them is nearly always there, and a run of commits with no gap between them (a
// deletion in batches) grew the log of a 0.93 GB database to 10 GB. Such a run calls `start_over`
// between two of its transactions (`Pool::between_batches`).
class Checkpointer {
public:
    static constexpr int due_pages = 1000;
    static constexpr int forced_pages = 16 * due_pages;
    // The most a restart copies back while it holds the other writers off: a few hundred pages,
    // a few milliseconds of copying.
    static constexpr int held_tail_pages = 256;
    // The longest a writer below the log's bound tries to restart it under the write lock: the
    // readers that began before the copy finish within it (a page of a list, a search), and the
    // writers queued behind the lock wait no longer for it.
    static constexpr std::chrono::milliseconds quick_try{100};
    // A run of batches that paused for the log this recently is under way: longer than one of its
    // batches and the pause after it take (a second at most each).
    static constexpr std::chrono::seconds run_window{3};
    // The longest a run of batches waits between two of them for the copy of a log half way to
    // its bound.
    static constexpr std::chrono::seconds run_copy_wait{4};

    explicit Checkpointer(PoolOptions options)
        : options_(std::move(options)), restart_pages_(std::max(options_.log_restart_pages, 1)) {}
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;
    ~Checkpointer() { stop(); }

    // Each connection of the pool commits through the checkpointer. Its log file, overwritten
    // from the start when the log starts over, is cut back at the first commit after a restart
    // once it has grown past four times the length at which a run of writes asks for a restart:
    // a one-off large transaction does not leave its size on disk for good, and the runs'
    // restarts, which mostly come half way to the log's bound (three restart lengths and a batch
    // or two), do not cut and grow the file each time. Cut back to two lengths, the first commit
    // after a purge's restarts cut some 80 MB of the file under the write lock, waiting for the
    // pages' writeback: 64 to 119 ms instead of 20 to 55, in 5 of 9 restarts (none of 9 now).
    void attach(Connection& connection) {
        auto page_size = connection.prepare("PRAGMA page_size");
        const std::int64_t limit =
            4 * static_cast<std::int64_t>(restart_pages_) * page_size.scalar_int().value_or(4096);
        connection.exec("PRAGMA journal_size_limit = " + std::to_string(limit));
        sqlite3_wal_hook(connection.handle(), &Checkpointer::on_commit, this);
    }

    // Installed on each of the pool's connections in place of the automatic checkpoint; `pages`
    // is the log's length.
    static int on_commit(void* self, sqlite3*, const char*, int pages) {
        auto& checkpointer = *static_cast<Checkpointer*>(self);
        // A log shorter than at the last commit has started over: nothing of it is copied yet.
        if (checkpointer.length_.exchange(pages, std::memory_order_relaxed) > pages) {
            checkpointer.copied_.store(0, std::memory_order_relaxed);
            checkpointer.started_over();
        }
        if (checkpointer.backlog() >= due_pages) {
            checkpointer.wake();
        }
        return SQLITE_OK;
    }

    // Called by a writer before it queues for the write lock.
    void catch_up(std::optional<Clock::time_point> until) {
        if (backlog() >= forced_pages) {
            // A copy already under way (the checkpointer's own, or another writer's) is left to
            // end.
            std::unique_lock running(run_mutex_, std::try_to_lock);
            if (running.owns_lock() && backlog() >= forced_pages) {
                copy_back();
            }
        }
        copied_before_restart(until);
    }

    // With a restart due, the writer about to try it under the write lock (`start_over_held`)
    // first waits here, holding nothing, for the checkpointer to copy the log back: below the
    // log's bound the held try waits for no copy at all, and past it for a few pauses only, and on
    // a busy disk one copy of a few thousand pages and its sync took longer, so every held try
    // gave up while a first scan of 100,000 files grew the log to 3.4 GB. The wait is the writers'
    // back-pressure too: while they wait they stop writing, so a log written faster than it is
    // copied back still starts over. It lasts at most four times `log_restart_wait` per restart
    // length the log has grown to (four seconds at most; past the bound, until the copy ends,
    // ending the reads that hold it up as the held try does) and half the time left before `until`;
    // one that does not end in time puts the next wait, and the held try, off by an eighth of a
    // restart length.
    //
    // Beside a run of batches (a deletion) that paused for the log within `run_window`, and below
    // the log's bound, the writer does not wait: the run waits for the copy of the log it writes
    // and restarts it between its batches itself (`start_over`), and a one-row write beside the
    // deletion of a large library waited here up to a second for the copy of the deletion's batch.
    void copied_before_restart(std::optional<Clock::time_point> until) {
        const int length = length_.load(std::memory_order_relaxed);
        if (length < std::max(restart_pages_, retry_at_.load(std::memory_order_relaxed)) ||
            backlog() <= held_tail_pages || util::work_limit_reached() ||
            (length < hard_pages() && run_under_way())) {
            return;
        }
        // Past six restart lengths (some 400 MB at the default length, three quarters of the
        // log's bound) the wait ends only with the copy, at a minute at most: a disk whose syncs
        // took seconds beside other busy processes let play reports, each waiting its few
        // seconds in vain, grow the log to 700 MB.
        const auto pause = length >= hard_pages()
                               ? Clock::duration(std::chrono::minutes(1))
                               : std::min<Clock::duration>(4 * options_.log_restart_wait *
                                                               std::max(length / restart_pages_, 1),
                                                           std::chrono::seconds(4));
        const auto now = Clock::now();
        auto deadline = now + pause;
        // A request's write keeps half its time left for itself: it must not miss its deadline
        // waiting on the log.
        if (until && now + (*until - now) / 2 < deadline) {
            deadline = now + (*until - now) / 2;
        }
        if (!wait_for_copy(deadline, length >= hard_pages())) {
            retry_at_.store(length_.load(std::memory_order_relaxed) + retry_step(),
                            std::memory_order_relaxed);
        }
    }

    // Between two transactions of a run of writes, no write lock held: once the log is
    // `restart_pages_` long and the checkpointer has copied all of it but `held_tail_pages`
    // (below half the bound; a pause that finds more left goes on and leaves the try to a later
    // one), copies the rest back and lets it start over, retrying every few ms while readers that
    // began before the copy finish, for at most the pool's `log_restart_wait`.
    // Beside other writers that may not be enough: each of their commits brings the readers
    // that begin after it into the log, as fast as the earlier ones leave it. Given `writers`
    // (the process-wide write lock), once no more than `held_tail_pages` are left to copy, it
    // takes that lock and tries again holding it, for at most `log_restart_wait` more: no commit
    // comes while the last readers finish, and the pages copied under the lock are that tail
    // alone. Half way to the log's bound, the run first waits here, holding nothing, for the
    // checkpointer to copy the log back (`wait_for_copy`, a few seconds at most), and tries every
    // time rather than after a restart length more: a pause as long as each batch did not hold
    // a deletion's log below the bound on a busy disk (the deletion of a 100,000-track library
    // grew it to 100 MB), and past the bound every writer waits for the copy holding the write
    // lock, which kept the writers beside the deletion waiting up to 5.6 s.
    // Answers whether the log is now shorter than `restart_pages_`, or the run may go on without
    // a pause for the copy (below half the bound, the copy under way).
    bool start_over(util::FifoMutex* writers) {
        run_seen_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        const int length = length_.load(std::memory_order_relaxed);
        const bool far = length >= hard_pages() / 2;
        if (!far &&
            length < std::max(restart_pages_, run_retry_at_.load(std::memory_order_relaxed))) {
            return length < restart_pages_;
        }
        // Below half the bound the run waits for no copy: while the checkpointer has more than
        // the tail left, the run goes on and tries at its next pause. Right after a batch's
        // commit it nearly always has (that batch at least), so a run's log mostly starts over at
        // half the bound, where the pause waits for the copy. A purge of 10,000 tracks waited
        // here, and for the copy after the try failed, 2.3 s of its 9 to 10 s for copies the
        // checkpointer made meanwhile anyway; going on, it took 7.0 to 7.5 s, its log 210 to 240
        // MB at the longest instead of 110 to 240, its writers' longest wait unchanged.
        if (!far && backlog() > held_tail_pages) {
            wake();
            return true;
        }
        if (far) {
            wait_for_copy(Clock::now() + run_copy_wait, false);
            // Still under way: the writers beside it leave the copy to it.
            run_seen_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        }
        const auto deadline = Clock::now() + options_.log_restart_wait;
        Restart result = retry_restart(deadline, writers != nullptr ? held_tail_pages : 0);
        if (result == Restart::Busy && writers != nullptr && backlog() <= held_tail_pages &&
            !util::work_limit_reached()) {
            const util::FifoMutex::Guard held = writers->try_lock_until(deadline);
            // A writer served first may have left more behind than the tail.
            if (held.owns_lock() && backlog() <= held_tail_pages) {
                result = retry_restart(Clock::now() + options_.log_restart_wait, 0);
            }
        }
        if (result == Restart::Done) {
            // Started over: the next try is due at the bound again, however often tries failed
            // before. Left at the failures' lengths, the bound rose by a restart length with each
            // failure, and under a steady load of readers the log grew to gigabytes between two
            // restarts.
            started_over();
            return true;
        }
        // Given up: the run goes on, and pauses again once the log has grown by as much again.
        // The writers' own tries under the lock keep their mark: a run's failures never put
        // them off.
        run_retry_at_.store(length_.load(std::memory_order_relaxed) + restart_pages_,
                            std::memory_order_relaxed);
        return false;
    }

    // A run of batches's pause after a restart that did not come, holding nothing: waits for the
    // checkpointer to copy the log back but for its tail, until `until` at most, so that the copy
    // gains on the run; the writers beside it leave the copy to it meanwhile.
    bool run_waits_for_copy(Clock::time_point until) {
        run_seen_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        const bool copied = wait_for_copy(until, false);
        run_seen_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        return copied;
    }

    // Called by a writer that has just taken the write lock (`writers`), with it held, so that a
    // steady stream of request writers, which never pause between batches, lets the log start over
    // too: while the writer holds the lock no commit brings new readers into the log, and readers
    // that begin once it is all copied back read the database file alone. Below the log's bound
    // the writer copies nothing and waits for no copy under the lock: once the log is
    // `restart_pages_` long and the checkpointer (which the writers waited for before they queued,
    // `copied_before_restart`) has left no more than `held_tail_pages`, it copies that tail and
    // restarts the log as soon as the readers that began before the copy have finished, trying
    // for a `log_restart_wait` per restart length the log has reached, `quick_try` at most (or
    // until `until`). With more than the tail left it leaves the restart to a later writer. Every
    // writer queued behind the lock waits for whatever its holder does there: a wait for the copy
    // of a deletion's batch under the lock (400 ms, then as long again for the restart) came
    // between the batches, and a writer beside the deletion of a large library waited behind it
    // as well as behind the batch. A try that fails is made again by the writer after an eighth
    // of a restart length more: on a loaded machine (load 20 to 30) tries under the lock failed
    // one after another, each finding the log copied back and a reader still in it, and put off by
    // a whole restart length after each failure the log of play reports grew to 2.4 GB. Past the
    // bound (`hard_pages`) the writer waits for the copy under the lock and the try goes on until
    // the log starts over, for at most sixteen waits (4 s by default), and each round of a
    // `log_restart_wait` that does not see it ends the reads lent before the round
    // (`end_reads_lent_before`): a read that stays in the log can then hold it up for a round,
    // never for good. Quick while the log is short.
    void start_over_held(std::optional<Clock::time_point> until) {
        const int length = length_.load(std::memory_order_relaxed);
        if (length < std::max(restart_pages_, retry_at_.load(std::memory_order_relaxed)) ||
            util::work_limit_reached()) {
            return;
        }
        const auto by = [&](Clock::time_point point) {
            return until && *until < point ? *until : point;
        };
        Restart result = Restart::Busy;
        if (length >= hard_pages()) {
            // The checkpointer copies the bulk, and the writer waits for it rather than copies it
            // itself: one copy of thousands of pages with its sync can take longer than a writer
            // may hold the lock on a busy machine, and a wait can be given up at the deadline.
            const Clock::duration share =
                std::min<Clock::duration>(16 * options_.log_restart_wait, std::chrono::seconds(4));
            if (wait_for_copy(by(Clock::now() + share), true)) {
                result = restart_ending_reads(by(Clock::now() + share));
            }
        } else {
            if (backlog() > held_tail_pages) {
                return; // still being copied: a later writer tries, the retry mark unmoved
            }
            const Clock::duration share = std::min<Clock::duration>(
                options_.log_restart_wait * std::max(length / restart_pages_, 1), quick_try);
            result = retry_restart(by(Clock::now() + share), 0);
        }
        if (result == Restart::Done) {
            started_over();
            return;
        }
        retry_at_.store(length_.load(std::memory_order_relaxed) + retry_step(),
                        std::memory_order_relaxed);
    }

    // Every connection the pool lends to a read with a deadline (a request's) is noted while it
    // is on loan, with the thread that took it, so that a writer that finds the log past its
    // bound can end the reads that keep it in use. Work with no deadline (a backup's copy, a
    // library's derivation) is never ended: it reads for as long as it takes, once.
    void lent(Connection& connection) {
        std::lock_guard lock(loans_mutex_);
        loans_[&connection] = Loan{++loans_made_, std::this_thread::get_id()};
    }

    // Before the connection goes back to the pool (or out of it): its next loan starts afresh.
    void returned(Connection& connection) noexcept {
        std::lock_guard lock(loans_mutex_);
        loans_.erase(&connection);
        end_reading(connection, false);
    }

    // Reads ended so far to let the log start over (tests).
    std::uint64_t reads_ended() const { return reads_ended_.load(std::memory_order_relaxed); }

    void stop() {
        std::jthread thread;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            thread = std::move(thread_);
        }
        // Asks the thread to stop, which ends its wait, and joins it.
        thread = std::jthread();
        std::lock_guard running(run_mutex_);
        connection_.reset();
    }

private:
    enum class Restart { Done, Busy, Failed };

    // The log's bound in pages: six restart lengths (some 400 MB at the default length), which
    // leaves the commits already under way room below 512 MB. Past it the writers wait for the
    // log to start over and end the reads that keep it in use.
    int hard_pages() const { return 6 * restart_pages_; }

    // Whether a run of batches paused for the log (`start_over`) within `run_window`: it is under
    // way, and restarts the log between its batches.
    bool run_under_way() const {
        const auto seen = Clock::duration(run_seen_.load(std::memory_order_relaxed));
        return Clock::now().time_since_epoch() - seen < run_window;
    }

    // How much longer the log grows before a writer tries again after a try that failed.
    int retry_step() const { return std::max(restart_pages_ / 8, 1); }

    void started_over() {
        retry_at_.store(0, std::memory_order_relaxed);
        run_retry_at_.store(0, std::memory_order_relaxed);
    }

    std::uint64_t loans_made() {
        std::lock_guard lock(loans_mutex_);
        return loans_made_;
    }

    // Ends every read lent before the `serial`th loan, by another thread than this one (the
    // writer's own connections are its to finish), that is still on loan: its statement stops
    // at its next look at its limits as one past its deadline does, and so does every later one
    // until the connection goes back. Its caller gets an error, never an answer from a state
    // that is gone; a read lent after the log was copied back reads the database file alone and
    // is left be.
    void end_reads_lent_before(std::uint64_t serial) {
        const auto self = std::this_thread::get_id();
        std::lock_guard lock(loans_mutex_);
        for (auto& [connection, loan] : loans_) {
            if (loan.serial <= serial && loan.thread != self && !loan.ended) {
                loan.ended = true;
                end_reading(*connection, true);
                reads_ended_.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }

    // Waits, waking the checkpointer, until no more than `held_tail_pages` are left to copy,
    // `deadline` passes or the thread's work limit is reached; answers whether the copy came.
    // With `ending`, each `log_restart_wait` of it ends the reads lent before that round began:
    // a read that began before pages it still needs stops the copy of every page written after.
    bool wait_for_copy(Clock::time_point deadline, bool ending) {
        std::uint64_t lent_before = ending ? loans_made() : 0;
        auto round = Clock::now() + options_.log_restart_wait;
        while (backlog() > held_tail_pages && Clock::now() < deadline &&
               !util::work_limit_reached()) {
            wake();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (ending && Clock::now() >= round) {
                end_reads_lent_before(lent_before);
                lent_before = loans_made();
                round = Clock::now() + options_.log_restart_wait;
            }
        }
        return backlog() <= held_tail_pages;
    }

    // Past the bound, with the write lock held and the log copied back but for its tail: tries
    // to restart the log in rounds of `log_restart_wait` until `deadline`, ending after each
    // round the reads lent before it that are still on loan.
    Restart restart_ending_reads(Clock::time_point deadline) {
        Restart result = Restart::Busy;
        while (Clock::now() < deadline && !util::work_limit_reached()) {
            const std::uint64_t lent_before = loans_made();
            result = retry_restart(std::min(deadline, Clock::now() + options_.log_restart_wait), 0);
            if (result == Restart::Done) {
                return result;
            }
            end_reads_lent_before(lent_before);
            if (result == Restart::Failed) {
                // A checkpoint that failed at once (its connection could not be opened) is not
                // tried again in a busy loop.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return result;
    }

    // Pages of the log not yet copied back, as of the last commit.
    int backlog() const {
        const int pages = length_.load(std::memory_order_relaxed);
        const int copied = copied_.load(std::memory_order_relaxed);
        return pages >= copied ? pages - copied : pages;
    }

    void wake() {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            return;
        }
        due_ = true;
        if (!thread_.joinable()) {
            thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
        }
        wake_.notify_one();
    }

    void run(std::stop_token stop) {
        while (true) {
            {
                std::unique_lock lock(mutex_);
                if (!wake_.wait(lock, stop, [&] { return due_; })) {
                    return;
                }
                due_ = false;
            }
            std::lock_guard running(run_mutex_);
            copy_back();
        }
    }

    // Tries to restart the log every few ms until it is done, fails for good, `deadline` passes,
    // or (`tail` above 0) no more than `tail` pages are left to copy (answered as Busy).
    Restart retry_restart(Clock::time_point deadline, int tail) {
        while (true) {
            // A copy under way on the checkpointer's own thread is one this needs anyway.
            std::unique_lock running(run_mutex_, deadline);
            const Restart result = running.owns_lock() ? try_restart() : Restart::Failed;
            // A request whose answer is settled waits no longer: its work stops at the next
            // statement.
            if (result != Restart::Busy || (tail > 0 && backlog() <= tail) ||
                Clock::now() >= deadline || util::work_limit_reached()) {
                return result;
            }
            running.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // With `run_mutex_` held. A PASSIVE checkpoint first, which copies without taking SQLite's
    // write lock; only when it has copied the whole log, a RESTART checkpoint that waits for
    // nobody (no busy handler): it takes SQLite's write lock for an instant and fails at once
    // while a writer, or a reader that began before the copy, is still in the log. Once it
    // succeeds, the next writer writes the log from its start (readers that begin meanwhile read
    // the database file alone and do not hold it up). A commit slipping in between the two
    // checkpoints is copied under that lock: the pages of one write.
    Restart try_restart() {
        try {
            if (!connection_) {
                connection_ = open_connection(options_);
            }
            sqlite3* handle = connection_->handle();
            int log = 0;
            int done = 0;
            if (sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log,
                                          &done) != SQLITE_OK) {
                return Restart::Busy;
            }
            copied_.store(done, std::memory_order_relaxed);
            if (log < restart_pages_) {
                return Restart::Done; // started over meanwhile by a writer
            }
            if (done < log) {
                return Restart::Busy; // a reader still reads pages the rest would overwrite
            }
            sqlite3_busy_timeout(handle, 0);
            const int rc =
                sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_RESTART, &log, &done);
            connection_->set_busy_timeout(static_cast<int>(options_.busy_timeout.count()));
            if (rc == SQLITE_OK) {
                // The next commit reports the log's new length.
                length_.store(0, std::memory_order_relaxed);
                copied_.store(0, std::memory_order_relaxed);
                return Restart::Done;
            }
            return (rc & 0xff) == SQLITE_BUSY ? Restart::Busy : Restart::Failed;
        } catch (const std::exception&) {
            connection_.reset(); // opened again at the next try
            return Restart::Failed;
        }
    }

    // With `run_mutex_` held.
    void copy_back() {
        try {
            if (!connection_) {
                connection_ = open_connection(options_);
            }
            int log = 0;
            int done = 0;
            if (sqlite3_wal_checkpoint_v2(connection_->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                          &log, &done) == SQLITE_OK) {
                // The log as it is now, which may be shorter than the last commit said: started
                // over or cut back outside this pool (another process's checkpoint) with no commit
                // of ours since. Left at the last commit's length, a writer would wait for a copy
                // of pages that are no longer there, up to its whole pause.
                if (log >= 0 && log < length_.load(std::memory_order_relaxed)) {
                    length_.store(log, std::memory_order_relaxed);
                }
                copied_.store(done, std::memory_order_relaxed);
            }
        } catch (const std::exception&) {
            connection_.reset(); // opened again at the next wake-up
        }
        copy_tries_.fetch_add(1, std::memory_order_relaxed);
    }

public:
    std::uint64_t copy_tries() const { return copy_tries_.load(std::memory_order_relaxed); }

private:
    PoolOptions options_;
    const int restart_pages_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    bool due_ = false;
    bool stopped_ = false;
    // One copy at a time, on the checkpointer's own connection.
    std::timed_mutex run_mutex_;
    std::unique_ptr<Connection> connection_;
    // The log's length at the last commit, and the pages of it copied back by the last
    // checkpoint (both counted from the log's start).
    std::atomic<int> length_{0};
    std::atomic<int> copied_{0};
    // After a restart that did not come in time, the log's length at which the writers try the
    // next (0 again once the log has started over), and at which a run of batches pauses for it
    // again.
    std::atomic<int> retry_at_{0};
    std::atomic<int> run_retry_at_{0};
    // When a run of batches last paused for the log (`Clock`'s count; none yet: the earliest).
    std::atomic<Clock::rep> run_seen_{std::numeric_limits<Clock::rep>::min() / 2};
    // The reads on loan (`lent`, `returned`).
    struct Loan {
        std::uint64_t serial = 0;
        std::thread::id thread;
        bool ended = false;
    };
    std::mutex loans_mutex_;
    std::unordered_map<Connection*, Loan> loans_;
    std::uint64_t loans_made_ = 0;
    std::atomic<std::uint64_t> reads_ended_{0};
    // The copies tried since the pool opened, whether they copied anything or not (tests).
    std::atomic<std::uint64_t> copy_tries_{0};
    std::jthread thread_;
};

bool checkpoints_beside(const PoolOptions& options) {
    const std::string path = options.path.string();
    return options.wal && !path.empty() && path != ":memory:" && !path.starts_with("file:");
}

} // namespace

struct Pool::State {
    struct Idle {
        std::unique_ptr<Connection> connection;
        Clock::time_point opened_at;
        Clock::time_point idle_since;
    };

    // A caller waiting for a connection. What frees up is handed to the first in line under the
    // lock (an idle connection, or room to open one) before it is woken, so each waiter wakes
    // to a connection of its own. Left for the first in line to take once it runs, every later
    // waiter and every newcomer would queue behind that one thread's wake-up while connections
    // sat idle: under a steady stream of requests the line never emptied, and each loan cost a
    // sleep and a wake-up.
    struct Waiter {
        std::condition_variable wake;
        std::optional<Idle> granted; // an idle connection handed over
        bool slot = false;           // room to open one, already counted in `open`
        bool writer = false;         // holds the write lock: may use the writers' place
        bool served() const noexcept { return granted || slot; }
    };

    PoolOptions options;
    // Set for a pool of writing connections to a database file; outlives every connection the
    // pool opened, since a connection on loan keeps this state alive.
    std::unique_ptr<Checkpointer> checkpointer;
    mutable std::mutex mutex;
    std::deque<Idle> idle;    // most recently returned at the back
    std::size_t open = 0;     // idle, on loan, or being opened
    std::list<Waiter*> queue; // waiting callers in arrival order
    bool closing = false;

    // Connections on loan (or being opened). Readers may hold `max_connections` of them; in a
    // pool of writing connections to a file in WAL mode (where a write runs beside readers) one
    // more is kept for the holder of the write lock, so that readers holding every connection
    // (a slow read at many connections) never make a write wait or give up.
    std::size_t on_loan() const noexcept { return open - idle.size(); }
    bool may_lend(bool writer) const noexcept {
        return on_loan() < options.max_connections + (writer && checkpointer ? 1 : 0);
    }
    // The loans add up: every connection counted is idle or on loan, and no more are on loan
    // than the readers' bound and the writer's place allow.
    bool loans_add_up() const noexcept {
        return idle.size() <= open && on_loan() <= options.max_connections + (checkpointer ? 1 : 0);
    }

    // Called with the mutex held, whenever a connection may have become free: hands each idle
    // connection (the most recently returned first), then each slot to open one, to the waiters
    // in arrival order (a writer first), taking them off the line and waking them. Afterwards a
    // waiter is in line only when nothing is free, so a newcomer finding nobody in line may
    // take what is.
    void wake_first() {
        TW_ASSERT(loans_add_up(), "the pool's connections are each idle or on loan, within bounds");
        while (!queue.empty()) {
            Waiter* first = queue.front();
            if (!may_lend(first->writer)) {
                return;
            }
            if (!idle.empty()) {
                first->granted = std::move(idle.back());
                idle.pop_back();
            } else {
                ++open;
                first->slot = true;
            }
            queue.pop_front();
            first->wake.notify_one();
        }
    }

    bool expired(const Idle& entry, Clock::time_point now) const {
        return now - entry.opened_at >= options.max_lifetime ||
               now - entry.idle_since >= options.idle_timeout;
    }

    // Moves expired idle connections to `doomed` (closed by the caller outside the lock).
    void take_expired(Clock::time_point now, std::vector<std::unique_ptr<Connection>>& doomed) {
        for (auto it = idle.begin(); it != idle.end();) {
            if (expired(*it, now)) {
                doomed.push_back(std::move(it->connection));
                it = idle.erase(it);
                --open;
            } else {
                ++it;
            }
        }
    }
};

namespace {

// SQL's random(), drawn from a generator of the calling thread. SQLite's own draws every value
// from one generator of the process behind one mutex: a read ordering thousands of rows by
// RANDOM() (a random album page, similar songs' draw) took that mutex once a row, and 16 such
// reads at once spent more time queued on it than sorting. The values are the same kind:
// any 64-bit integer, fresh at every call.
void thread_random(sqlite3_context* context, int, sqlite3_value**) {
    thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }()};
    sqlite3_result_int64(context, static_cast<sqlite3_int64>(generator()));
}

void register_thread_random(sqlite3* db) {
    const int rc = sqlite3_create_function_v2(db, "random", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS,
                                              nullptr, thread_random, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        throw Error(sqlite3_errmsg(db), rc & 0xff, rc);
    }
}

} // namespace

std::unique_ptr<Connection> open_connection(const PoolOptions& options) {
    auto connection =
        std::make_unique<Connection>(options.path.string(), OpenOptions{options.create_if_missing});
    connection->set_busy_timeout(static_cast<int>(options.busy_timeout.count()));
    // Before the first page is written: for a database that has pages it only sets the size of
    // the copies "VACUUM INTO" makes from it (the backups).
    connection->exec("PRAGMA page_size = " + std::to_string(page_size));
    if (options.wal) {
        connection->exec("PRAGMA journal_mode = WAL");
    }
    if (options.foreign_keys) {
        connection->exec("PRAGMA foreign_keys = ON");
    }
    if (options.synchronous_normal) {
        connection->exec("PRAGMA synchronous = NORMAL");
    }
    // Pages are read through a mapping of the file, shared by every connection, instead of
    // being copied into each connection's own 2 MB page cache: a big read (a page of songs with
    // their relations, a search over thousands of matches) otherwise spends about half its time
    // in pread copying pages, and each connection keeps copies of the same pages. Mapped pages
    // are the kernel's page cache, given back under memory pressure. The size is SQLite's
    // ceiling (0x7fff0000): the whole catalogue of a large library. The main database only: a
    // temporary table (a search's matches) is filled and emptied per call, and a mapping of its
    // file would be grown and dropped each time.
    connection->exec("PRAGMA main.mmap_size = 2147418112");
    if (options.natural_order) {
        register_natural_order(connection->handle());
    }
    register_thread_random(connection->handle());
    return connection;
}

namespace {

// A connection of the pool: the common settings, and the pool's checkpointer in place of the
// automatic checkpoint.
std::unique_ptr<Connection> open_pooled(const Pool::State& state) {
    auto connection = open_connection(state.options);
    if (state.checkpointer) {
        state.checkpointer->attach(*connection);
    }
    return connection;
}

} // namespace

Pool::Pool(PoolOptions options)
    : state_(std::make_shared<State>()), companions_(make_companions()) {
    state_->options = std::move(options);
    // The pool can never serve anything with no connections; treat 0 as 1 rather than hang.
    state_->options.max_connections = std::max<std::size_t>(state_->options.max_connections, 1);
    if (checkpoints_beside(state_->options)) {
        state_->checkpointer = std::make_unique<Checkpointer>(state_->options);
    }
    { PooledConnection first = acquire(); }
    // Idle connections past their limits are closed by the next acquire or prune(); the pool
    // starts no thread of its own.
}

PoolOptions inspection_options(const std::filesystem::path& file) {
    PoolOptions options;
    options.path = file;
    options.create_if_missing = false;
    options.wal = false;
    options.synchronous_normal = false;
    options.natural_order = false;
    options.max_connections = 1;
    return options;
}

Pool::~Pool() {
    // The read-only connections and the cache's close first, so the last connection to close is
    // one that writes.
    companions_.reset();
    if (state_->checkpointer) {
        state_->checkpointer->stop();
    }
    std::vector<std::unique_ptr<Connection>> doomed;
    {
        std::lock_guard lock(state_->mutex);
        state_->closing = true;
        for (auto& entry : state_->idle) {
            doomed.push_back(std::move(entry.connection));
            --state_->open;
        }
        state_->idle.clear();
        for (State::Waiter* waiter : state_->queue) {
            waiter->wake.notify_one();
        }
    }
}

PooledConnection Pool::acquire() {
    return acquire(std::nullopt);
}

PooledConnection Pool::acquire(std::optional<Clock::time_point> until) {
    PooledConnection connection = lend(until, false);
    if (state_->checkpointer && until) {
        state_->checkpointer->lent(*connection);
    }
    return counting(std::move(connection));
}

PooledConnection Pool::acquire_for_writer(std::optional<Clock::time_point> until) {
    return counting(lend(until, true));
}

PooledConnection Pool::counting(PooledConnection connection) const {
    // Every connection of a writing pool moves the change counters of the tables it writes;
    // one whose counting cannot be set up is not lent, since its writes would go unseen.
    if (state_->checkpointer) {
        count_changes(*connection);
    }
    return connection;
}

PooledConnection Pool::lend(std::optional<Clock::time_point> until, bool writer) {
    TW_ASSERT(util::may_block(), "a pooled connection is never waited for on an I/O thread");
    auto& state = *state_;
    auto deadline = Clock::now() + state.options.acquire_timeout;
    if (until && *until < deadline) {
        deadline = *until;
    }
    std::vector<std::unique_ptr<Connection>> doomed; // closed after the lock is released
    std::unique_lock lock(state.mutex);
    // Nobody in line and a connection idle: taken at once, without joining the queue.
    if (state.queue.empty()) {
        state.take_expired(Clock::now(), doomed);
        if (!state.idle.empty() && state.may_lend(writer)) {
            State::Idle entry = std::move(state.idle.back());
            state.idle.pop_back();
            lock.unlock();
            set_deadline(*entry.connection, until);
            return PooledConnection(state_, std::move(entry.connection), entry.opened_at);
        }
    }
    State::Waiter waiter;
    waiter.writer = writer;
    State::Waiter* const me = &waiter;
    if (writer) {
        state.queue.push_front(me); // only the write lock's holder: one at a time
    } else {
        state.queue.push_back(me);
    }
    state.wake_first(); // with nobody ahead and room to open one, it is this caller's
    while (!waiter.served()) {
        if (waiter.wake.wait_until(lock, deadline) == std::cv_status::timeout &&
            Clock::now() >= deadline && !waiter.served()) {
            state.queue.remove(me);
            throw Error(kPoolTimedOut);
        }
    }
    lock.unlock();
    if (waiter.granted && !state.expired(*waiter.granted, Clock::now())) {
        set_deadline(*waiter.granted->connection, until);
        return PooledConnection(state_, std::move(waiter.granted->connection),
                                waiter.granted->opened_at);
    }
    // Room to open one, or a connection past its lifetime whose place a new one takes.
    waiter.granted.reset();
    try {
        auto connection = PooledConnection(state_, open_pooled(state), Clock::now());
        set_deadline(*connection, until);
        return connection;
    } catch (...) {
        std::lock_guard relock(state.mutex);
        --state.open;
        state.wake_first();
        throw;
    }
}

const PoolOptions& Pool::options() const noexcept {
    return state_->options;
}

std::size_t Pool::size() const {
    std::lock_guard lock(state_->mutex);
    return state_->open;
}

std::size_t Pool::idle_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->idle.size();
}

std::size_t Pool::waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
}

std::uint64_t Pool::checkpointer_copy_tries() const {
    return state_->checkpointer ? state_->checkpointer->copy_tries() : 0;
}

std::uint64_t Pool::reads_ended_for_the_log() const {
    return state_->checkpointer ? state_->checkpointer->reads_ended() : 0;
}

void Pool::prune() {
    std::vector<std::unique_ptr<Connection>> doomed;
    std::lock_guard lock(state_->mutex);
    state_->take_expired(Clock::now(), doomed);
}

void Pool::before_write() {
    before_write(std::nullopt);
}

void Pool::before_write(std::optional<Clock::time_point> deadline) {
    if (state_->checkpointer) {
        state_->checkpointer->catch_up(deadline);
    }
}

bool Pool::between_batches() {
    return !state_->checkpointer || state_->checkpointer->start_over(nullptr);
}

bool Pool::between_batches(util::FifoMutex& writers) {
    return !state_->checkpointer || state_->checkpointer->start_over(&writers);
}

bool Pool::wait_for_copy(Clock::time_point until) {
    return !state_->checkpointer || state_->checkpointer->run_waits_for_copy(until);
}

void Pool::holding_write_lock(std::optional<Clock::time_point> deadline) {
    if (state_->checkpointer) {
        state_->checkpointer->start_over_held(deadline);
    }
}

// ---------------------------------------------------------------------------------------------

PooledConnection::PooledConnection(std::shared_ptr<void> pool,
                                   std::unique_ptr<Connection> connection,
                                   Clock::time_point opened_at)
    : pool_(std::move(pool)), connection_(std::move(connection)), opened_at_(opened_at) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(std::move(other.pool_)), connection_(std::move(other.connection_)),
      opened_at_(other.opened_at_) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
        give_back();
        pool_ = std::move(other.pool_);
        connection_ = std::move(other.connection_);
        opened_at_ = other.opened_at_;
    }
    return *this;
}

PooledConnection::~PooledConnection() {
    give_back();
}

void PooledConnection::give_back() noexcept {
    if (!connection_ || !pool_) {
        connection_.reset();
        return;
    }
    auto* state = static_cast<Pool::State*>(pool_.get());
    if (state->checkpointer) {
        state->checkpointer->returned(*connection_);
    }
    // The rollback below must not be cut short by the deadline of the work that ended.
    honour_limits(*connection_, false);
    set_deadline(*connection_, std::nullopt);
    if (connection_->in_transaction()) {
        try {
            connection_->exec("ROLLBACK");
        } catch (...) {
            // A connection that cannot roll back is not returned.
            connection_.reset();
        }
    }
    // A writer that did the foreign keys' actions itself (`ForeignKeys::ActedByCaller`) or ran
    // its rows without triggers (`BatchEffects::RowsOnly`) turned them off: they are on again
    // before anyone else gets the connection, however its work ended, or the connection is not
    // returned.
    if (connection_ && state->options.foreign_keys) {
        int enforced = 1;
        sqlite3_db_config(connection_->handle(), SQLITE_DBCONFIG_ENABLE_FKEY, -1, &enforced);
        if (enforced == 0) {
            try {
                connection_->exec("PRAGMA foreign_keys = ON");
            } catch (...) {
                connection_.reset();
            }
        }
    }
    if (connection_) {
        int firing = 1;
        sqlite3_db_config(connection_->handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &firing);
        if (firing == 0 && (sqlite3_db_config(connection_->handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER,
                                              1, &firing) != SQLITE_OK ||
                            firing != 1)) {
            connection_.reset();
        }
    }
    if (connection_) {
        honour_limits(*connection_, true);
    }
    std::unique_ptr<Connection> doomed;
    {
        std::lock_guard lock(state->mutex);
        TW_ASSERT(state->idle.size() < state->open,
                  "a connection comes back only from a loan, once");
        auto now = Clock::now();
        if (!connection_ || connection_->unusable() || state->closing ||
            now - opened_at_ >= state->options.max_lifetime) {
            doomed = std::move(connection_);
            --state->open;
        } else {
            state->idle.push_back({std::move(connection_), opened_at_, now});
        }
        state->wake_first();
    }
    pool_.reset();
}

std::unique_ptr<Connection> PooledConnection::detach() {
    if (!connection_) {
        return nullptr;
    }
    auto* state = static_cast<Pool::State*>(pool_.get());
    if (state->checkpointer) {
        state->checkpointer->returned(*connection_);
    }
    {
        std::lock_guard lock(state->mutex);
        TW_ASSERT(state->idle.size() < state->open,
                  "a connection leaves the pool only from a loan");
        --state->open;
        state->wake_first();
    }
    if (state->checkpointer) {
        // Out of the pool it may outlive the checkpointer: SQLite's own checkpoint again.
        sqlite3_wal_autocheckpoint(connection_->handle(), Checkpointer::due_pages);
    }
    pool_.reset();
    return std::move(connection_);
}

} // namespace tarnwick::storage
