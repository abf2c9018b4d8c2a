#include "storage/pool.hpp"

#include "storage/collation.hpp"
#include "storage/statement_limits.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <vector>

namespace tarnwick::database {

using Clock = std::chrono::steady_clock;

struct Pool::State {
    struct Idle {
        std::unique_ptr<Connection> connection;
        Clock::time_point opened_at;
        Clock::time_point idle_since;
    };

    // A caller waiting for a connection. Only the first in line is woken when something frees
    // up, so a returned connection goes to one thread instead of waking every waiter to fight
    // over the lock.
    struct Waiter {
        std::condition_variable wake;
    };

    PoolOptions options;
    mutable std::mutex mutex;
    std::deque<Idle> idle;    // most recently returned at the back
    std::size_t open = 0;     // idle, on loan, or being opened
    std::list<Waiter*> queue; // waiting callers in arrival order
    bool closing = false;

    // Called with the mutex held.
    void wake_first() {
        if (!queue.empty()) {
            queue.front()->wake.notify_one();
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

std::unique_ptr<Connection> open_connection(const PoolOptions& options) {
    auto connection =
        std::make_unique<Connection>(options.path.string(), OpenOptions{options.create_if_missing});
    connection->set_busy_timeout(static_cast<int>(options.busy_timeout.count()));
    if (options.wal) {
        connection->exec("PRAGMA journal_mode = WAL");
    }
    if (options.foreign_keys) {
        connection->exec("PRAGMA foreign_keys = ON");
    }
    if (options.synchronous_normal) {
        connection->exec("PRAGMA synchronous = NORMAL");
    }
    if (options.natural_order) {
        register_natural_order(connection->handle());
    }
    return connection;
}

namespace {

// A connection is handed out only if it still answers.
bool answers(Connection& connection) {
    try {
        auto stmt = connection.cached("SELECT 1");
        return stmt.scalar_int() == 1;
    } catch (const Error&) {
        return false;
    }
}

} // namespace

Pool::Pool(PoolOptions options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    // The pool can never serve anything with no connections; treat 0 as 1 rather than hang.
    state_->options.max_connections = std::max<std::size_t>(state_->options.max_connections, 1);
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

// readers.cpp: the read-only connections opened beside this pool close with it.
void forget_readers(const Pool* main) noexcept;

Pool::~Pool() {
    forget_readers(this);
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
        if (!state.idle.empty()) {
            State::Idle entry = std::move(state.idle.back());
            state.idle.pop_back();
            lock.unlock();
            if (answers(*entry.connection)) {
                set_deadline(*entry.connection, until);
                return PooledConnection(state_, std::move(entry.connection), entry.opened_at);
            }
            entry.connection.reset();
            lock.lock();
            --state.open;
        }
    }
    State::Waiter waiter;
    State::Waiter* const me = &waiter;
    state.queue.push_back(me);
    // Opens a connection for a slot already counted as open; gives the slot back on failure.
    auto open_counted = [&] {
        try {
            return PooledConnection(state_, open_connection(state.options), Clock::now());
        } catch (...) {
            std::lock_guard relock(state.mutex);
            --state.open;
            state.wake_first();
            throw;
        }
    };

    // The caller's deadline holds for the statements it runs too, until it gives the
    // connection back.
    auto with_deadline = [&](PooledConnection connection) {
        set_deadline(*connection, until);
        return connection;
    };

    while (true) {
        if (state.queue.front() == me) {
            state.take_expired(Clock::now(), doomed);
            if (!state.idle.empty()) {
                State::Idle entry = std::move(state.idle.back());
                state.idle.pop_back();
                state.queue.pop_front();
                state.wake_first(); // another idle connection may be waiting for the next one
                lock.unlock();
                if (answers(*entry.connection)) {
                    set_deadline(*entry.connection, until);
                    return PooledConnection(state_, std::move(entry.connection), entry.opened_at);
                }
                // A connection that fails its check is replaced in the same slot.
                entry.connection.reset();
                return with_deadline(open_counted());
            }
            if (state.open < state.options.max_connections) {
                ++state.open;
                state.queue.pop_front();
                state.wake_first();
                lock.unlock();
                return with_deadline(open_counted());
            }
        }
        if (waiter.wake.wait_until(lock, deadline) == std::cv_status::timeout &&
            Clock::now() >= deadline) {
            state.queue.remove(me);
            state.wake_first();
            throw Error(kPoolTimedOut);
        }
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

void Pool::prune() {
    std::vector<std::unique_ptr<Connection>> doomed;
    std::lock_guard lock(state_->mutex);
    state_->take_expired(Clock::now(), doomed);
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
    if (connection_) {
        honour_limits(*connection_, true);
    }
    std::unique_ptr<Connection> doomed;
    {
        std::lock_guard lock(state->mutex);
        auto now = Clock::now();
        if (!connection_ || state->closing || now - opened_at_ >= state->options.max_lifetime) {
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
    {
        std::lock_guard lock(state->mutex);
        --state->open;
        state->wake_first();
    }
    pool_.reset();
    return std::move(connection_);
}

} // namespace tarnwick::database
