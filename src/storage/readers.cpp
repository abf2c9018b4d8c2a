#include "storage/readers.hpp"
#include "storage/verified_cache.hpp"
#include "util/cores.hpp"
#include "util/form_encoding.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace tarnwick::storage {

namespace {

std::atomic<std::size_t> reading_threads{0};

// The file as a read-only SQLite URI; '%', '?' and '#' are the characters a URI path escapes.
std::string read_only_uri(const std::string& path) {
    std::string uri = "file:";
    util::append_percent_encoded(uri, path,
                                 [](unsigned char c) { return c != '%' && c != '?' && c != '#'; });
    return uri + "?mode=ro";
}

std::unique_ptr<Pool> open_readers(const PoolOptions& main) {
    const std::string path = main.path.string();
    if (path.empty() || path == ":memory:" || path.starts_with("file:")) {
        return nullptr;
    }
    PoolOptions options = main;
    options.path = read_only_uri(path);
    options.create_if_missing = false;
    // Connection settings that write are the writers' business.
    options.wal = false;
    options.synchronous_normal = false;
    options.foreign_keys = false;
    options.max_connections = reader_count(main);
    try {
        return std::make_unique<Pool>(std::move(options));
    } catch (const Error&) {
        return nullptr;
    }
}

} // namespace

// Each is opened once, on first use; an absent one after that means the pool serves alone (it
// reads on itself; its commits cannot be watched).
struct Pool::Companions {
    std::once_flag readers_opened;
    std::unique_ptr<Pool> readers;
    std::once_flag cache_opened;
    std::shared_ptr<VerifiedCache> cache;
};

std::unique_ptr<Pool::Companions, Pool::CompanionsDeleter> Pool::make_companions() {
    return std::unique_ptr<Companions, CompanionsDeleter>(new Companions());
}

void Pool::CompanionsDeleter::operator()(Companions* companions) const noexcept {
    delete companions;
}

void expect_reading_threads(std::size_t threads) noexcept {
    reading_threads.store(threads, std::memory_order_relaxed);
}

std::size_t reader_count(const PoolOptions& options) {
    // One for each thread that reads (the request workers, as the server tells), and never
    // fewer than the pool itself has. Connections are opened only when that many reads run at
    // once.
    const std::size_t cores = util::usable_cores();
    return std::max<std::size_t>({options.max_connections, 4 * cores, std::size_t{16},
                                  reading_threads.load(std::memory_order_relaxed)});
}

void close_idle_connections(std::stop_token stop, Database db, std::chrono::milliseconds interval) {
    std::mutex mutex;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(mutex);
            wake.wait_for(lock, stop, interval, [] { return false; });
        }
        Pool& main = db.pool();
        main.prune();
        // Through the once flag, so the read is ordered after another thread's opening; opening
        // them here early costs one connection that the first read would open anyway.
        auto& beside = main.companions();
        std::call_once(beside.readers_opened,
                       [&] { beside.readers = open_readers(main.options()); });
        if (beside.readers) {
            beside.readers->prune();
        }
    }
}

PooledConnection read_connection(const Database& db,
                                 std::optional<std::chrono::steady_clock::time_point> deadline) {
    Pool& main = db.pool();
    auto& beside = main.companions();
    std::call_once(beside.readers_opened, [&] { beside.readers = open_readers(main.options()); });
    // The readers live until `main` is destroyed, which the caller's handle prevents.
    return beside.readers ? beside.readers->acquire(deadline) : main.acquire(deadline);
}

std::shared_ptr<VerifiedCache> shared_verified_cache(const Database& db) {
    Pool& main = db.pool();
    auto& beside = main.companions();
    std::call_once(beside.cache_opened, [&] {
        const auto& options = main.options();
        // Only a database the pool writes in WAL mode has the index the cache watches.
        beside.cache = options.wal ? VerifiedCache::open(options.path.string()) : nullptr;
    });
    return beside.cache;
}

VerifiedCache* verified_cache(const Database& db) {
    // The cache lives until `main` is destroyed, which the caller's handle prevents.
    return shared_verified_cache(db).get();
}

} // namespace tarnwick::storage
