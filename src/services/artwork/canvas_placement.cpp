#include "services/artwork/canvas_placement.hpp"

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "core/hashing.hpp"
#include "util/logging.hpp"

namespace tarnwick::services::artwork {

namespace {

// The store's per-hash lock: a placement of the same canvas waits while it is being decided.
class HashLocks {
public:
    void lock(const std::string& hash) {
        std::unique_lock guard(mutex_);
        freed_.wait(guard, [&] { return !held_.contains(hash); });
        held_.insert(hash);
    }
    void unlock(const std::string& hash) {
        {
            std::lock_guard guard(mutex_);
            held_.erase(hash);
        }
        freed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::set<std::string> held_;
};

// One table for the process, on purpose: what a hash's lock guards is a file of the canvas folder
// and the row naming it, and every handle that reaches them shares it: the serving state, the
// sweep task's own copy of the database handle, the command line's and the tests' second
// openings of one data folder. A table per state or per handle would let two of them decide one
// file at once. It holds only the hashes being decided, so it never grows with the store.
HashLocks& hash_locks() {
    static HashLocks locks;
    return locks;
}

bool is_format(std::string_view text) {
    if (text.empty() || text.size() > 16) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) {
            return false;
        }
    }
    return true;
}

} // namespace

HashGuard::HashGuard(std::string hash) : hash_(std::move(hash)) {
    hash_locks().lock(hash_);
}

HashGuard::~HashGuard() {
    hash_locks().unlock(hash_);
}

HashGuard lock_hash(std::string hash) {
    return HashGuard(std::move(hash));
}

void drop_canvas_if_unreferenced(const storage::Database& db,
                                 const std::filesystem::path& canvas_dir,
                                 std::string_view hash) noexcept {
    try {
        const std::string key(hash);
        if (!core::extract::is_hash_text(key)) {
            util::log_warn(log_target, "cannot decide whether a canvas is still referenced",
                           {{"hash", util::debug_value(key)}, {"error", "not a canvas hash"}});
            return;
        }
        const auto held = lock_hash(key);
        std::optional<std::string> format;
        try {
            auto write = storage::write_lock(db);
            auto tx = storage::begin_immediate(db);
            {
                auto used = tx->cached("SELECT EXISTS(SELECT 1 FROM track_canvas WHERE "
                                       "canvas_hash = ?)");
                used.bind(1, key);
                if (used.scalar_int().value_or(1) != 0) {
                    return;
                }
            }
            auto gone = tx->cached("DELETE FROM canvas WHERE hash = ? RETURNING format");
            gone.bind(1, key);
            format = gone.scalar_text();
            gone.reset();
            tx.commit();
        } catch (const std::exception& error) {
            util::log_warn(log_target, "cannot decide whether a canvas is still referenced",
                           {{"hash", key}, {"error", error.what()}});
            return;
        }
        if (!format) {
            return;
        }
        std::error_code error;
        if (!is_format(*format)) {
            error = std::make_error_code(std::errc::invalid_argument);
        } else {
            std::filesystem::remove(canvas_dir / (key + "." + *format), error);
        }
        if (error) {
            util::log_warn(log_target, "an unreferenced canvas is left in the store",
                           {{"hash", key}, {"error", error.message()}});
        }
    } catch (...) {
        // Logging or allocation failed: the store's periodic sweep finds the canvas later.
    }
}

} // namespace tarnwick::services::artwork
