#pragma once

// The scanner's shared state (this is the design's scan coordinator): the live progress channel
// of every scan in flight, the per-library queues and maintenance locks, the in-flight counts,
// the library-change signal, and the scheduler that asks for scans at start and on an interval.
//
// Scans of one library run from that library's FIFO queue on one worker thread, one after the
// other, each under the library's maintenance lock; libraries run side by side. Nothing is
// de-duplicated: every request is its own `scan_job` row and its own scan.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "catalog/extracted_track.hpp"
#include "library/extract/extract.hpp"
#include "storage/database.hpp"
#include "storage/rows/library_rows.hpp"
#include "util/broadcast.hpp"
#include "util/fifo_mutex.hpp"
#include "util/uuid.hpp"

namespace tarnwick::library::scan {

using ProgressChannel = util::Broadcast<storage::rows::ScanJobRecord>;
using ProgressReceiver = ProgressChannel::Receiver;

// How many progress records a listener may fall behind before it loses the oldest.
inline constexpr std::size_t progress_slots = 128;

inline constexpr std::string_view scanner_log_target = "tarnwick_server::library::scanner";

// The per-file step a scan runs on its pool (`examine_file`): path, artwork folder, the known
// track, full scan.
using FileExaminer =
    std::function<extract::FileOutcome(const std::filesystem::path&, const std::filesystem::path&,
                                       const std::optional<extract::KnownTrack>&, bool)>;

class ScannerHandle {
public:
    // A parallelism of 0 is taken as 1.
    ScannerHandle(std::shared_ptr<storage::Database> db, std::filesystem::path artwork_dir,
                  std::uint64_t parallelism, std::vector<std::filesystem::path> link_roots = {});
    // Stops the scheduler, lets the running scans finish their current step and joins every
    // worker; queued scans stay "queued" for the next start.
    ~ScannerHandle();
    ScannerHandle(const ScannerHandle&) = delete;
    ScannerHandle& operator=(const ScannerHandle&) = delete;

    const storage::Database& db() const noexcept { return *db_; }
    const std::filesystem::path& artwork_dir() const noexcept { return artwork_dir_; }
    std::uint64_t parallelism() const noexcept { return parallelism_; }
    const std::vector<std::filesystem::path>& link_roots() const noexcept { return link_roots_; }
    const FileExaminer& file_examiner() const noexcept { return examiner_; }
    // Replaces the per-file step before any scan starts; tests use it to make a worker fail.
    void set_file_examiner(FileExaminer examiner) { examiner_ = std::move(examiner); }
    // True once the handle is being torn down: a running job ends at its next step.
    bool stopping() const;

    // Registers the scan's channel, counts it in flight and appends it to its library's queue.
    // Returns at once.
    void start_scan(const util::Uuid& scan_id, const storage::rows::LibraryRoot& library);
    // Publishes the record on its scan's channel; nothing without a channel or a receiver.
    void publish_progress(const storage::rows::ScanJobRecord& record);
    // A receiver of the scan's records from now on; nothing when the scan is not in flight.
    std::optional<ProgressReceiver> subscribe_progress(const util::Uuid& scan_id);

    // The library's maintenance lock, waited for in arrival order.
    util::FifoMutex::Guard library_lock(const util::Uuid& library_id);
    // The lock only when nobody holds it and no scan of the library is queued or running.
    std::optional<util::FifoMutex::Guard> try_library_lock(const util::Uuid& library_id);

    std::uint64_t in_flight_total() const;
    std::uint64_t in_flight(const util::Uuid& library_id) const;
    // Waits until no scan of the library is queued or running, or the handle is torn down. A
    // job's record says "completed" a moment before its thread lets the library go, so whoever
    // acts on the library next in this process waits for this, not only for the record.
    void wait_library_idle(const util::Uuid& library_id) const;
    // Waits until the in-flight total is 0 or the deadline passes; true when it is 0.
    bool wait_idle_until(std::chrono::steady_clock::time_point deadline) const;

    // The in-flight total with the version of the counts: the version advances at every scan
    // that enters or leaves the counts, so a waiter that remembers the last version it saw
    // also notices a scan that came and went in between.
    struct InFlightSnapshot {
        std::uint64_t version = 0;
        std::uint64_t total = 0;
    };
    InFlightSnapshot in_flight_snapshot() const;
    // Waits until the version differs from `seen`, the handle is torn down or the deadline
    // passes; answers the counts then.
    InFlightSnapshot wait_in_flight_change(std::uint64_t seen,
                                           std::chrono::steady_clock::time_point deadline) const;
    // Runs `hook` after every later change of the in-flight counts, on the thread that made
    // it, until removed; removal waits for a run in progress. Keep it short (it wakes a loop).
    std::uint64_t add_in_flight_hook(std::function<void()> hook);
    void remove_in_flight_hook(std::uint64_t id);

    // The library-change signal: a count raised at every library creation, edit or deletion.
    void libraries_changed();
    std::uint64_t library_changes() const;
    // Waits until the count differs from `seen` or the deadline passes; returns the count.
    std::uint64_t wait_library_change(std::uint64_t seen,
                                      std::chrono::steady_clock::time_point deadline) const;
    // Runs `hook` after every later library change, on the thread that announces it, until
    // the hook is removed; removal waits for a run in progress. Keep it short (it wakes a loop).
    std::uint64_t add_library_change_hook(std::function<void()> hook);
    void remove_library_change_hook(std::uint64_t id);

    // Starts the scheduler thread (owned by the handle): resume queued rows, the boot pass, then
    // a pass every `interval` (none: no scheduled passes).
    void spawn_scheduler(std::optional<std::chrono::milliseconds> interval);

private:
    struct LibraryQueue {
        std::deque<std::pair<util::Uuid, storage::rows::LibraryRoot>> scans;
        std::thread worker;
        bool running = false;
    };
    void drain_queue(util::Uuid library_id);
    void run_scan(const util::Uuid& scan_id, const storage::rows::LibraryRoot& library);
    void end_in_flight(const util::Uuid& library_id);
    void run_in_flight_hooks();
    void run_scheduler(std::optional<std::chrono::milliseconds> interval);
    std::shared_ptr<util::FifoMutex> lock_of(const util::Uuid& library_id);

    std::shared_ptr<storage::Database> db_;
    std::filesystem::path artwork_dir_;
    std::uint64_t parallelism_;
    std::vector<std::filesystem::path> link_roots_;
    FileExaminer examiner_ = extract::examine_file;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::unordered_map<util::Uuid, std::shared_ptr<ProgressChannel>, util::UuidHash> channels_;
    std::unordered_map<util::Uuid, std::shared_ptr<util::FifoMutex>, util::UuidHash> locks_;
    std::unordered_map<util::Uuid, LibraryQueue, util::UuidHash> queues_;
    std::unordered_map<util::Uuid, std::uint64_t, util::UuidHash> in_flight_;
    std::uint64_t in_flight_total_ = 0;
    std::uint64_t in_flight_version_ = 0;
    std::uint64_t library_changes_ = 0;
    std::mutex hooks_mutex_; // held while the hooks run, so that a removed one never runs
    std::uint64_t next_hook_ = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> change_hooks_;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> in_flight_hooks_;
    std::thread scheduler_;
};

// Inserts a "queued" row (no requester for the scheduler, library creation and the watcher)
// and starts its scan; returns the scan id. A database error is thrown and no scan starts.
util::Uuid queue_scan(ScannerHandle& scanner, const storage::rows::LibraryRoot& library,
                      std::string_view trigger, const std::optional<util::Uuid>& requested_by);

// Whether any scan of the library is queued or running.
bool has_scan_in_flight(const ScannerHandle& scanner, const util::Uuid& library_id);

// Inserts a "queued" row of a scan of the listed folders (the watcher's, trigger "watch", no
// requester, the scope as a JSON array) and starts it; returns the scan id. A database error is
// thrown and no scan starts.
util::Uuid queue_scoped_scan(ScannerHandle& scanner, const storage::rows::LibraryRoot& library,
                             const std::vector<std::string>& scope);

// A manual scan by an owner or manager of the library. ServiceError NotFound for a library the
// account cannot see or may not scan (a listener gets the same answer as a stranger).
util::Uuid request_scan(ScannerHandle& scanner, const util::Uuid& library_id,
                        const util::Uuid& account_id);

// One pass over every library in creation order, leaving out `skip`.
void queue_all_libraries(ScannerHandle& scanner, std::string_view trigger,
                         const std::vector<util::Uuid>& skip);

// Closes the rows a stopped process left "running" (boot, before the scheduler starts; the data
// folder lock guarantees no live process runs them). Returns how many were closed.
std::int64_t close_stale_scans(const storage::Database& db);

// One file's record outside a scan, with the extraction a scan uses. Throws std::runtime_error
// with the failure text ("library root: ...", "relative path: not a path inside the library",
// or the extraction's own text).
catalog::ExtractedTrack read_file_tags(const ScannerHandle& scanner,
                                       const std::filesystem::path& library_root,
                                       const std::string& relative_path);

} // namespace tarnwick::library::scan
