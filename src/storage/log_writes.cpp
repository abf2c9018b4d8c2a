#include "storage/log_writes.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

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

sqlite3_vfs* system_layer = nullptr;
sqlite3_vfs gathering{};

// A log file: the system's file, opened in the room right after this, and what is gathered for it.
struct LogFile {
    sqlite3_file base; // methods: `log_methods`
    sqlite3_file* real = nullptr;
    char* buffer = nullptr;   // `gather_bytes`, taken at the first gathered write
    sqlite3_int64 start = 0;  // where buffer[0] goes in the file
    int used = 0;             // bytes gathered
    bool commit_last = false; // the last write was the header of a commit's last frame
};

constexpr std::size_t real_offset = (sizeof(LogFile) + 15) / 16 * 16;

LogFile& log_of(sqlite3_file* file) noexcept {
    return *reinterpret_cast<LogFile*>(file);
}

int hand_over(LogFile& log) noexcept {
    if (log.used == 0) {
        return SQLITE_OK;
    }
    const int bytes = log.used;
    log.used = 0;
    writes_handed.fetch_add(1, std::memory_order_relaxed);
    return log.real->pMethods->xWrite(log.real, log.buffer, bytes, log.start);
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
        if (log.buffer == nullptr && amount < gather_bytes) {
            log.buffer = static_cast<char*>(sqlite3_malloc(gather_bytes));
        }
        // A commit's last header that starts nothing new is the last write of the commit: the
        // header rewritten with new checksums after pages the transaction had already written
        // to the log were written again in place (a one-frame commit's header goes this way
        // too).
        if (log.buffer == nullptr || amount >= gather_bytes || commit) {
            writes_handed.fetch_add(1, std::memory_order_relaxed);
            return log.real->pMethods->xWrite(log.real, data, amount, offset);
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

// Every file but a log is the system's own, opened in place (its methods and all); a log is the
// system's file wrapped in a `LogFile`.
int gathering_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                   int* out_flags) {
    if ((flags & SQLITE_OPEN_WAL) == 0) {
        return system_layer->xOpen(system_layer, name, file, flags, out_flags);
    }
    auto* log = new (file) LogFile{};
    log->base.pMethods = nullptr;
    log->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + real_offset);
    log->real->pMethods = nullptr;
    const int rc = system_layer->xOpen(system_layer, name, log->real, flags, out_flags);
    // SQLite closes a file whose methods are set even when its opening failed.
    if (log->real->pMethods != nullptr) {
        log->base.pMethods = &log_methods;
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
            writes_handed.load(std::memory_order_relaxed)};
}

} // namespace tarnwick::storage
