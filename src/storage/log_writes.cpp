#include "storage/log_writes.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace tarnwick::storage {

namespace {

// What one log file gathers before it hands it over: thirty frames. The system's layer writes at
// most 128 KiB less a byte in one call, and answers a larger write whose rest is a multiple of
// that as a full disk.
constexpr int gather_bytes = 124 * 1024;
// A frame's header: the page number, then the database's size in pages after the commit for the
// commit's last frame (0 for every other frame), then the salts and checksums.
constexpr int frame_header_bytes = 24;

std::atomic<unsigned long long> writes_given{0};
std::atomic<unsigned long long> writes_handed{0};
std::atomic<unsigned long long> writebacks_started{0};

sqlite3_vfs* system_layer = nullptr;

// How much is written to a file before the kernel is asked to start writing it to the disk. The
// log is synced before each copy back, and the database file after it; the machine's page cache
// otherwise holds everything written since the last sync (the kernel's own writeback starts only
// at a tenth of the memory), so each sync wrote a whole batch's pages while the checkpointer, and
// the scan's writer waiting on its copy, stood still: 0.1 to 0.25 s a sync, two a copy, a fifth
// of the checkpointer's time during a first scan of 100,000 files.
constexpr sqlite3_int64 writeback_bytes = 1024 * 1024;

// The pages of one file written since its writeback was last started.
struct Writeback {
    int fd = -1; // the system's descriptor of the file; -1 when it could not be known
    sqlite3_int64 low = 0;
    sqlite3_int64 high = 0;
    sqlite3_int64 pending = 0;
};

// Notes a write that succeeded, and past `writeback_bytes` starts the writeback of the range
// written since the last start. Starting it waits for nothing but the queue: the sync that
// follows, which does wait, then finds most pages already on their way.
void written(Writeback& writeback, sqlite3_int64 offset, int amount) noexcept {
    if (writeback.fd < 0 || amount <= 0) {
        return;
    }
    if (writeback.pending == 0) {
        writeback.low = offset;
        writeback.high = offset + amount;
    } else {
        writeback.low = std::min(writeback.low, offset);
        writeback.high = std::max(writeback.high, offset + amount);
    }
    writeback.pending += amount;
    if (writeback.pending < writeback_bytes) {
        return;
    }
    // Only a hint: should the kernel refuse it, the sync writes the pages as it always did.
    if (::sync_file_range(writeback.fd, writeback.low, writeback.high - writeback.low,
                          SYNC_FILE_RANGE_WRITE) == 0) {
        writebacks_started.fetch_add(1, std::memory_order_relaxed);
    }
    writeback.pending = 0;
}

// The descriptor of a file the system's layer opened at `path`. SQLite's Unix layer keeps it
// right after the methods, its layer and its lock state, where it has been for many years; the
// descriptor found there counts only when it is open on the file at `path` itself, so a layer
// laid out otherwise costs the hint and nothing else.
int descriptor_of(const sqlite3_file* real, const char* path) noexcept {
    struct UnixFileHead {
        const sqlite3_io_methods* methods;
        sqlite3_vfs* layer;
        void* lock_state;
        int fd;
    };
    if (path == nullptr || std::strncmp(system_layer->zName, "unix", 4) != 0 ||
        system_layer->szOsFile < static_cast<int>(sizeof(UnixFileHead))) {
        return -1;
    }
    int fd = -1;
    std::memcpy(&fd, reinterpret_cast<const char*>(real) + offsetof(UnixFileHead, fd), sizeof fd);
    struct stat opened {};
    struct stat named {};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || ::stat(path, &named) != 0 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        return -1;
    }
    return fd;
}

sqlite3_vfs gathering{};

struct MainFile;

// A log file: the system's file, opened in the room right after this, and what is gathered for it.
struct LogFile {
    sqlite3_file base; // methods: `log_methods`
    sqlite3_file* real = nullptr;
    MainFile* main = nullptr; // the database file of the same connection; nothing is gathered
                              // without it
    char* buffer = nullptr;   // `gather_bytes`, taken at the first gathered write
    sqlite3_int64 start = 0;  // where buffer[0] goes in the file
    int used = 0;             // bytes gathered
    bool commit_last = false; // the last write was the header of a commit's last frame
    Writeback writeback;
};

// A database file: the system's file, opened in the room right after this, and the log its
// connection writes. The log's locks are taken and given back through the database file: the
// connection gives back the log's write lock through it, and what its log gathered must be in
// the file before another connection may write there.
struct MainFile {
    sqlite3_file base; // methods: `main_methods`
    sqlite3_file* real = nullptr;
    LogFile* log = nullptr;
    Writeback writeback; // the copies back write here
};

constexpr std::size_t real_offset = (std::max(sizeof(LogFile), sizeof(MainFile)) + 15) / 16 * 16;

// The open database files by the name SQLite opened them with: SQLite names a connection's log
// with text from the same allocation, so `sqlite3_filename_database` of the log's name is that
// pointer, and a log finds its own connection's database file among those of every connection.
std::mutex open_mains_mutex;
std::unordered_map<const char*, MainFile*> open_mains;

MainFile& main_of(sqlite3_file* file) noexcept {
    return *reinterpret_cast<MainFile*>(file);
}

LogFile& log_of(sqlite3_file* file) noexcept {
    return *reinterpret_cast<LogFile*>(file);
}

int write_through(LogFile& log, const void* data, int amount, sqlite3_int64 offset) noexcept {
    writes_handed.fetch_add(1, std::memory_order_relaxed);
    const int rc = log.real->pMethods->xWrite(log.real, data, amount, offset);
    if (rc == SQLITE_OK) {
        written(log.writeback, offset, amount);
    }
    return rc;
}

int hand_over(LogFile& log) noexcept {
    if (log.used == 0) {
        return SQLITE_OK;
    }
    const int bytes = log.used;
    log.used = 0;
    return write_through(log, log.buffer, bytes, log.start);
}

bool commit_header(const void* data, int amount) noexcept {
    if (amount != frame_header_bytes) {
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    return (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
}

int log_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    LogFile& log = log_of(file);
    writes_given.fetch_add(1, std::memory_order_relaxed);
    const bool completes_commit = log.commit_last;
    const bool continues = log.used > 0 && offset == log.start + log.used;
    const bool commit = commit_header(data, amount);
    log.commit_last = commit;
    if (continues && log.used + amount <= gather_bytes) {
        std::memcpy(log.buffer + log.used, data, static_cast<std::size_t>(amount));
        log.used += amount;
    } else {
        if (const int rc = hand_over(log); rc != SQLITE_OK) {
            log.commit_last = false;
            return rc;
        }
        if (log.buffer == nullptr && amount < gather_bytes && log.main != nullptr) {
            log.buffer = static_cast<char*>(sqlite3_malloc(gather_bytes));
        }
        // A commit's last header that starts nothing new is the last write of the commit: the
        // header rewritten with new checksums after pages the transaction had already written
        // to the log were written again in place (a one-frame commit's header goes this way
        // too).
        if (log.buffer == nullptr || amount >= gather_bytes || commit) {
            return write_through(log, data, amount, offset);
        }
        std::memcpy(log.buffer, data, static_cast<std::size_t>(amount));
        log.start = offset;
        log.used = amount;
    }
    // The page of the commit's last frame: everything goes to the file before SQLite makes the
    // commit visible in the shared index.
    if (completes_commit) {
        return hand_over(log);
    }
    return SQLITE_OK;
}

int log_close(sqlite3_file* file) {
    LogFile& log = log_of(file);
    const int handed = hand_over(log);
    if (log.main != nullptr) {
        log.main->log = nullptr;
        log.main = nullptr;
    }
    const int closed =
        log.real->pMethods != nullptr ? log.real->pMethods->xClose(log.real) : SQLITE_OK;
    sqlite3_free(log.buffer);
    log.buffer = nullptr;
    return handed != SQLITE_OK ? handed : closed;
}

int log_read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
    LogFile& log = log_of(file);
    if (const int rc = hand_over(log); rc != SQLITE_OK) {
        return rc;
    }
    return log.real->pMethods->xRead(log.real, data, amount, offset);
}

int log_truncate(sqlite3_file* file, sqlite3_int64 size) {
    LogFile& log = log_of(file);
    if (const int rc = hand_over(log); rc != SQLITE_OK) {
        return rc;
    }
    return log.real->pMethods->xTruncate(log.real, size);
}

int log_sync(sqlite3_file* file, int flags) {
    LogFile& log = log_of(file);
    if (const int rc = hand_over(log); rc != SQLITE_OK) {
        return rc;
    }
    return log.real->pMethods->xSync(log.real, flags);
}

int log_file_size(sqlite3_file* file, sqlite3_int64* size) {
    LogFile& log = log_of(file);
    if (const int rc = hand_over(log); rc != SQLITE_OK) {
        return rc;
    }
    return log.real->pMethods->xFileSize(log.real, size);
}

int log_lock(sqlite3_file* file, int level) {
    LogFile& log = log_of(file);
    if (const int rc = hand_over(log); rc != SQLITE_OK) {
        return rc;
    }
    return log.real->pMethods->xLock(log.real, level);
}

int log_unlock(sqlite3_file* file, int level) {
    LogFile& log = log_of(file);
    if (const int rc = hand_over(log); rc != SQLITE_OK) {
        return rc;
    }
    return log.real->pMethods->xUnlock(log.real, level);
}

int log_check_reserved(sqlite3_file* file, int* out) {
    LogFile& log = log_of(file);
    return log.real->pMethods->xCheckReservedLock(log.real, out);
}

int log_file_control(sqlite3_file* file, int op, void* arg) {
    LogFile& log = log_of(file);
    if (const int rc = hand_over(log); rc != SQLITE_OK) {
        return rc;
    }
    return log.real->pMethods->xFileControl(log.real, op, arg);
}

int log_sector_size(sqlite3_file* file) {
    LogFile& log = log_of(file);
    return log.real->pMethods->xSectorSize(log.real);
}

int log_device(sqlite3_file* file) {
    LogFile& log = log_of(file);
    return log.real->pMethods->xDeviceCharacteristics(log.real);
}

int log_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    LogFile& log = log_of(file);
    if (log.real->pMethods->iVersion < 2 || log.real->pMethods->xShmMap == nullptr) {
        return SQLITE_IOERR_SHMMAP;
    }
    return log.real->pMethods->xShmMap(log.real, region, size, extend, out);
}

int log_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
    LogFile& log = log_of(file);
    if (log.real->pMethods->iVersion < 2 || log.real->pMethods->xShmLock == nullptr) {
        return SQLITE_IOERR_SHMLOCK;
    }
    return log.real->pMethods->xShmLock(log.real, offset, n, flags);
}

void log_shm_barrier(sqlite3_file* file) {
    LogFile& log = log_of(file);
    if (log.real->pMethods->iVersion >= 2 && log.real->pMethods->xShmBarrier != nullptr) {
        log.real->pMethods->xShmBarrier(log.real);
    }
}

int log_shm_unmap(sqlite3_file* file, int remove) {
    LogFile& log = log_of(file);
    if (log.real->pMethods->iVersion < 2 || log.real->pMethods->xShmUnmap == nullptr) {
        return SQLITE_OK;
    }
    return log.real->pMethods->xShmUnmap(log.real, remove);
}

int log_fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
    *out = nullptr; // never mapped: read through `log_read`, after what is gathered
    return SQLITE_OK;
}

int log_unfetch(sqlite3_file*, sqlite3_int64, void*) {
    return SQLITE_OK;
}

const sqlite3_io_methods log_methods = {
    3,
    &log_close,
    &log_read,
    &log_write,
    &log_truncate,
    &log_sync,
    &log_file_size,
    &log_lock,
    &log_unlock,
    &log_check_reserved,
    &log_file_control,
    &log_sector_size,
    &log_device,
    &log_shm_map,
    &log_shm_lock,
    &log_shm_barrier,
    &log_shm_unmap,
    &log_fetch,
    &log_unfetch,
};

// The database file's methods are the system file's, but for its close (which forgets it) and
// the log's locks.
sqlite3_file* real_of_main(sqlite3_file* file) noexcept {
    return main_of(file).real;
}

int main_close(sqlite3_file* file) {
    MainFile& main = main_of(file);
    {
        const std::lock_guard lock(open_mains_mutex);
        std::erase_if(open_mains, [&](const auto& entry) { return entry.second == &main; });
    }
    if (main.log != nullptr) {
        main.log->main = nullptr;
        main.log = nullptr;
    }
    return main.real->pMethods != nullptr ? main.real->pMethods->xClose(main.real) : SQLITE_OK;
}

int main_read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
    sqlite3_file* real = real_of_main(file);
    return real->pMethods->xRead(real, data, amount, offset);
}

int main_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    MainFile& main = main_of(file);
    const int rc = main.real->pMethods->xWrite(main.real, data, amount, offset);
    if (rc == SQLITE_OK) {
        written(main.writeback, offset, amount);
    }
    return rc;
}

int main_truncate(sqlite3_file* file, sqlite3_int64 size) {
    sqlite3_file* real = real_of_main(file);
    return real->pMethods->xTruncate(real, size);
}

int main_sync(sqlite3_file* file, int flags) {
    sqlite3_file* real = real_of_main(file);
    return real->pMethods->xSync(real, flags);
}

int main_file_size(sqlite3_file* file, sqlite3_int64* size) {
    sqlite3_file* real = real_of_main(file);
    return real->pMethods->xFileSize(real, size);
}

int main_lock(sqlite3_file* file, int level) {
    sqlite3_file* real = real_of_main(file);
    return real->pMethods->xLock(real, level);
}

int main_unlock(sqlite3_file* file, int level) {
    sqlite3_file* real = real_of_main(file);
    return real->pMethods->xUnlock(real, level);
}

int main_check_reserved(sqlite3_file* file, int* out) {
    sqlite3_file* real = real_of_main(file);
    return real->pMethods->xCheckReservedLock(real, out);
}

int main_file_control(sqlite3_file* file, int op, void* arg) {
    sqlite3_file* real = real_of_main(file);
    return real->pMethods->xFileControl(real, op, arg);
}

int main_sector_size(sqlite3_file* file) {
    sqlite3_file* real = real_of_main(file);
    return real->pMethods->xSectorSize(real);
}

int main_device(sqlite3_file* file) {
    sqlite3_file* real = real_of_main(file);
    return real->pMethods->xDeviceCharacteristics(real);
}

int main_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    sqlite3_file* real = real_of_main(file);
    if (real->pMethods->iVersion < 2 || real->pMethods->xShmMap == nullptr) {
        return SQLITE_IOERR_SHMMAP;
    }
    return real->pMethods->xShmMap(real, region, size, extend, out);
}

// SQLite's number of the log's write lock among the shared-memory locks.
constexpr int log_write_lock = 0;

int main_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
    MainFile& main = main_of(file);
    // The connection gives the log's write lock back: what its log still gathers are frames of a
    // transaction that ended without its commit (a commit hands everything over with its last
    // frame), pages it had spilled before a rollback. They go to the file now, past the last
    // commit where no reader looks, so that they can never land later over the frames of the
    // next writer, who writes from that same place. Failing that they are dropped: nothing
    // reads them.
    if (main.log != nullptr && main.log->used > 0 && offset == log_write_lock &&
        (flags & SQLITE_SHM_UNLOCK) != 0) {
        (void)hand_over(*main.log);
    }
    if (main.real->pMethods->iVersion < 2 || main.real->pMethods->xShmLock == nullptr) {
        return SQLITE_IOERR_SHMLOCK;
    }
    return main.real->pMethods->xShmLock(main.real, offset, n, flags);
}

void main_shm_barrier(sqlite3_file* file) {
    sqlite3_file* real = real_of_main(file);
    if (real->pMethods->iVersion >= 2 && real->pMethods->xShmBarrier != nullptr) {
        real->pMethods->xShmBarrier(real);
    }
}

int main_shm_unmap(sqlite3_file* file, int remove) {
    sqlite3_file* real = real_of_main(file);
    if (real->pMethods->iVersion < 2 || real->pMethods->xShmUnmap == nullptr) {
        return SQLITE_OK;
    }
    return real->pMethods->xShmUnmap(real, remove);
}

int main_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    sqlite3_file* real = real_of_main(file);
    if (real->pMethods->iVersion < 3 || real->pMethods->xFetch == nullptr) {
        *out = nullptr;
        return SQLITE_OK;
    }
    return real->pMethods->xFetch(real, offset, amount, out);
}

int main_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    sqlite3_file* real = real_of_main(file);
    if (real->pMethods->iVersion < 3 || real->pMethods->xUnfetch == nullptr) {
        return SQLITE_OK;
    }
    return real->pMethods->xUnfetch(real, offset, page);
}

const sqlite3_io_methods main_methods = {
    3,
    &main_close,
    &main_read,
    &main_write,
    &main_truncate,
    &main_sync,
    &main_file_size,
    &main_lock,
    &main_unlock,
    &main_check_reserved,
    &main_file_control,
    &main_sector_size,
    &main_device,
    &main_shm_map,
    &main_shm_lock,
    &main_shm_barrier,
    &main_shm_unmap,
    &main_fetch,
    &main_unfetch,
};

// Opens the system's file in the room after a wrapper at `file` and gives the wrapper `methods`
// once the system's file has its own (SQLite closes a file whose methods are set even when its
// opening failed).
template <typename Wrapper>
int open_wrapped(Wrapper*& wrapper, sqlite3_filename name, sqlite3_file* file, int flags,
                 int* out_flags, const sqlite3_io_methods& methods) {
    wrapper = new (file) Wrapper{};
    wrapper->base.pMethods = nullptr;
    wrapper->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + real_offset);
    wrapper->real->pMethods = nullptr;
    const int rc = system_layer->xOpen(system_layer, name, wrapper->real, flags, out_flags);
    if (wrapper->real->pMethods != nullptr) {
        wrapper->base.pMethods = &methods;
    }
    return rc;
}

// A log is the system's file wrapped in a `LogFile`, a database file with a name (the one a log
// is named after) in a `MainFile`; every other file is the system's own, opened in place.
int gathering_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                   int* out_flags) {
    if ((flags & SQLITE_OPEN_MAIN_DB) != 0 && name != nullptr) {
        MainFile* main = nullptr;
        const int rc = open_wrapped(main, name, file, flags, out_flags, main_methods);
        if (main->base.pMethods != nullptr) {
            main->writeback.fd = descriptor_of(main->real, name);
            const std::lock_guard lock(open_mains_mutex);
            open_mains[name] = main;
        }
        return rc;
    }
    if ((flags & SQLITE_OPEN_WAL) == 0) {
        return system_layer->xOpen(system_layer, name, file, flags, out_flags);
    }
    LogFile* log = nullptr;
    const int rc = open_wrapped(log, name, file, flags, out_flags, log_methods);
    if (log->base.pMethods != nullptr) {
        log->writeback.fd = descriptor_of(log->real, name);
    }
    if (log->base.pMethods != nullptr && name != nullptr) {
        const std::lock_guard lock(open_mains_mutex);
        if (const auto found = open_mains.find(sqlite3_filename_database(name));
            found != open_mains.end() && found->second->log == nullptr) {
            log->main = found->second;
            found->second->log = log;
        }
    }
    return rc;
}

} // namespace

bool gather_log_writes() noexcept {
    static const bool registered = [] {
        system_layer = sqlite3_vfs_find(nullptr);
        if (system_layer == nullptr) {
            return false;
        }
        gathering = *system_layer;
        gathering.pNext = nullptr;
        gathering.zName = kGatheringFileLayer;
        gathering.szOsFile = static_cast<int>(real_offset) + system_layer->szOsFile;
        gathering.xOpen = &gathering_open;
        return sqlite3_vfs_register(&gathering, 1) == SQLITE_OK;
    }();
    return registered;
}

LogWriteCounts log_write_counts() noexcept {
    return {writes_given.load(std::memory_order_relaxed),
            writes_handed.load(std::memory_order_relaxed),
            writebacks_started.load(std::memory_order_relaxed)};
}

} // namespace tarnwick::storage
