#include "library/scan/scanner.hpp"

#include "catalog/libraries.hpp"
#include "library/extract/extract.hpp"
#include "library/scan/scan_job.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/os_error.hpp"
#include "util/service_error.hpp"
#include "json/writer.hpp"

#include <chrono>
#include <stdexcept>
#include <system_error>

namespace tarnwick::library::scan {

namespace {

constexpr std::string_view insert_queued =
    "INSERT INTO scan_job (id, library_id, requested_by, trigger, status, created_at, scope_json) "
    "VALUES (?, ?, ?, ?, 'queued', ?, ?)";

std::string error_text(const std::exception& error) {
    return error.what();
}

void log_finished_scan(const storage::Database& db, const util::Uuid& scan_id,
                       const storage::rows::LibraryRoot& library,
                       std::chrono::steady_clock::duration took) {
    // What the scan's record says at its end: a person reading the log learns that the catalogue
    // is complete without asking the API. A scan that ended early (its library deleted) has no
    // completed record and no line.
    try {
        auto connection = db.acquire();
        auto stmt = connection->cached("SELECT added, updated, unavailable, errors FROM scan_job "
                                       "WHERE id = ? AND status = 'completed'");
        stmt.bind(1, scan_id.to_string());
        if (!stmt.step()) {
            return;
        }
        const storage::Row row = stmt.row();
        // To the millisecond: a small library's scan takes less than a tenth of a second.
        const double seconds =
            static_cast<double>(
                std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) /
            1000.0;
        util::log_info(scanner_log_target, "library scan finished",
                       {{"library", util::debug_value(library.name)},
                        {"library_id", library.id.to_string()},
                        {"added", row.integer(0)},
                        {"changed", row.integer(1)},
                        {"removed", row.integer(2)},
                        {"errors", row.integer(3)},
                        {"seconds", seconds}});
    } catch (const std::exception& error) {
        util::log_warn(scanner_log_target, "could not read a finished scan's record",
                       {{"scan_id", scan_id.to_string()}, {"error", error_text(error)}});
    }
}

} // namespace

ScannerHandle::ScannerHandle(std::shared_ptr<storage::Database> db,
                             std::filesystem::path artwork_dir, std::uint64_t parallelism,
                             std::vector<std::filesystem::path> link_roots)
    : db_(std::move(db)), artwork_dir_(std::move(artwork_dir)),
      parallelism_(parallelism == 0 ? 1 : parallelism), link_roots_(std::move(link_roots)) {}

ScannerHandle::~ScannerHandle() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [id, queue] : queues_) {
            if (queue.worker.joinable()) {
                workers.push_back(std::move(queue.worker));
            }
        }
    }
    changed_.notify_all();
    if (scheduler_.joinable()) {
        scheduler_.join();
    }
    for (auto& worker : workers) {
        worker.join();
    }
}

bool ScannerHandle::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void ScannerHandle::start_scan(const util::Uuid& scan_id,
                               const storage::rows::LibraryRoot& library) {
    std::thread finished;
    {
        std::lock_guard lock(mutex_);
        // A channel already registered under the id is replaced (and so closed).
        auto& channel = channels_[scan_id];
        if (channel) {
            channel->close();
        }
        channel = ProgressChannel::create(progress_slots);
        ++in_flight_[library.id];
        ++in_flight_total_;
        ++in_flight_version_;
        auto& queue = queues_[library.id];
        queue.scans.emplace_back(scan_id, library);
        if (!queue.running && !stopping_) {
            queue.running = true;
            finished = std::move(queue.worker); // a worker that ran dry earlier
            queue.worker = std::thread([this, id = library.id] { drain_queue(id); });
        }
    }
    changed_.notify_all();
    run_in_flight_hooks();
    if (finished.joinable()) {
        finished.join();
    }
}

void ScannerHandle::drain_queue(util::Uuid library_id) {
    for (;;) {
        std::pair<util::Uuid, storage::rows::LibraryRoot> next;
        {
            std::lock_guard lock(mutex_);
            auto& queue = queues_[library_id];
            if (queue.scans.empty() || stopping_) {
                queue.running = false;
                return;
            }
            next = std::move(queue.scans.front());
            queue.scans.pop_front();
        }
        run_scan(next.first, next.second);
    }
}

void ScannerHandle::run_scan(const util::Uuid& scan_id, const storage::rows::LibraryRoot& library) {
    const auto started = std::chrono::steady_clock::now();
    try {
        run_scan_job(*this, library, scan_id);
        log_finished_scan(*db_, scan_id, library, std::chrono::steady_clock::now() - started);
    } catch (const std::exception& error) {
        const std::string message = error_text(error);
        util::log_error(scanner_log_target, "library scan failed",
                        {{"scan_id", scan_id.to_string()}, {"error", message}});
        try {
            auto guard = storage::write_lock(*db_);
            auto connection = db_->acquire();
            connection
                ->cached("UPDATE scan_job SET status = 'failed', message = ?, current_path = NULL, "
                         "completed_at = ? WHERE id = ?")
                .bind(1, message)
                .bind(2, util::now_millis())
                .bind(3, scan_id.to_string())
                .run();
        } catch (const std::exception& failure) {
            util::log_error(scanner_log_target, "could not record a scan's failure",
                            {{"scan_id", scan_id.to_string()}, {"error", error_text(failure)}});
        }
        storage::rows::ScanJobRecord failed;
        failed.id = scan_id;
        failed.library_id = library.id;
        failed.status = "failed";
        failed.message = message;
        failed.errors = 1;
        publish_progress(failed);
    }
    std::shared_ptr<ProgressChannel> channel;
    {
        std::lock_guard lock(mutex_);
        auto found = channels_.find(scan_id);
        if (found != channels_.end()) {
            channel = std::move(found->second);
            channels_.erase(found);
        }
    }
    if (channel) {
        channel->close();
    }
    end_in_flight(library.id);
}

void ScannerHandle::end_in_flight(const util::Uuid& library_id) {
    {
        std::lock_guard lock(mutex_);
        auto found = in_flight_.find(library_id);
        if (found != in_flight_.end()) {
            if (found->second <= 1) {
                in_flight_.erase(found);
            } else {
                --found->second;
            }
        }
        if (in_flight_total_ > 0) {
            --in_flight_total_;
        }
        ++in_flight_version_;
    }
    changed_.notify_all();
    run_in_flight_hooks();
}

void ScannerHandle::run_in_flight_hooks() {
    std::lock_guard hooks(hooks_mutex_);
    for (const auto& [id, hook] : in_flight_hooks_) {
        hook();
    }
}

ScannerHandle::InFlightSnapshot ScannerHandle::in_flight_snapshot() const {
    std::lock_guard lock(mutex_);
    return {in_flight_version_, in_flight_total_};
}

ScannerHandle::InFlightSnapshot
ScannerHandle::wait_in_flight_change(std::uint64_t seen,
                                     std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return in_flight_version_ != seen || stopping_; });
    return {in_flight_version_, in_flight_total_};
}

std::uint64_t ScannerHandle::add_in_flight_hook(std::function<void()> hook) {
    std::lock_guard hooks(hooks_mutex_);
    in_flight_hooks_.emplace_back(++next_hook_, std::move(hook));
    return next_hook_;
}

void ScannerHandle::remove_in_flight_hook(std::uint64_t id) {
    std::lock_guard hooks(hooks_mutex_);
    std::erase_if(in_flight_hooks_, [id](const auto& entry) { return entry.first == id; });
}

void ScannerHandle::publish_progress(const storage::rows::ScanJobRecord& record) {
    std::shared_ptr<ProgressChannel> channel;
    {
        std::lock_guard lock(mutex_);
        auto found = channels_.find(record.id);
        if (found == channels_.end()) {
            return;
        }
        channel = found->second;
    }
    channel->send(record);
}

std::optional<ProgressReceiver> ScannerHandle::subscribe_progress(const util::Uuid& scan_id) {
    std::lock_guard lock(mutex_);
    auto found = channels_.find(scan_id);
    if (found == channels_.end()) {
        return std::nullopt;
    }
    return found->second->subscribe();
}

std::shared_ptr<util::FifoMutex> ScannerHandle::lock_of(const util::Uuid& library_id) {
    std::lock_guard lock(mutex_);
    auto& entry = locks_[library_id];
    if (!entry) {
        entry = std::make_shared<util::FifoMutex>();
    }
    return entry;
}

util::FifoMutex::Guard ScannerHandle::library_lock(const util::Uuid& library_id) {
    return lock_of(library_id)->lock();
}

std::optional<util::FifoMutex::Guard>
ScannerHandle::try_library_lock(const util::Uuid& library_id) {
    if (in_flight(library_id) > 0) {
        return std::nullopt;
    }
    auto guard = lock_of(library_id)->try_lock();
    if (!guard.owns_lock()) {
        return std::nullopt;
    }
    return guard;
}

std::uint64_t ScannerHandle::in_flight_total() const {
    std::lock_guard lock(mutex_);
    return in_flight_total_;
}

std::uint64_t ScannerHandle::in_flight(const util::Uuid& library_id) const {
    std::lock_guard lock(mutex_);
    auto found = in_flight_.find(library_id);
    return found == in_flight_.end() ? 0 : found->second;
}

void ScannerHandle::wait_library_idle(const util::Uuid& library_id) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || !in_flight_.contains(library_id); });
}

bool ScannerHandle::wait_idle_until(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return in_flight_total_ == 0; });
}

void ScannerHandle::libraries_changed() {
    {
        std::lock_guard lock(mutex_);
        ++library_changes_;
    }
    changed_.notify_all();
    std::lock_guard hooks(hooks_mutex_);
    for (const auto& [id, hook] : change_hooks_) {
        hook();
    }
}

std::uint64_t ScannerHandle::add_library_change_hook(std::function<void()> hook) {
    std::lock_guard hooks(hooks_mutex_);
    change_hooks_.emplace_back(++next_hook_, std::move(hook));
    return next_hook_;
}

void ScannerHandle::remove_library_change_hook(std::uint64_t id) {
    std::lock_guard hooks(hooks_mutex_);
    std::erase_if(change_hooks_, [id](const auto& entry) { return entry.first == id; });
}

std::uint64_t ScannerHandle::library_changes() const {
    std::lock_guard lock(mutex_);
    return library_changes_;
}

std::uint64_t
ScannerHandle::wait_library_change(std::uint64_t seen,
                                   std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return library_changes_ != seen || stopping_; });
    return library_changes_;
}

void ScannerHandle::spawn_scheduler(std::optional<std::chrono::milliseconds> interval) {
    std::lock_guard lock(mutex_);
    if (scheduler_.joinable() || stopping_) {
        return;
    }
    scheduler_ = std::thread([this, interval] { run_scheduler(interval); });
}

void ScannerHandle::run_scheduler(std::optional<std::chrono::milliseconds> interval) {
    std::vector<std::pair<util::Uuid, util::Uuid>> queued;
    try {
        std::vector<std::pair<std::string, std::string>> texts;
        auto connection = db_->acquire();
        auto stmt = connection->cached(
            "SELECT id, library_id FROM scan_job WHERE status = 'queued' ORDER BY created_at, id");
        while (stmt.step()) {
            texts.emplace_back(std::string(stmt.row().text(0)), std::string(stmt.row().text(1)));
        }
        queued = storage::rows::collect_scan_job_ids(texts);
    } catch (const std::exception& error) {
        util::log_warn(scanner_log_target, "could not list the scans a previous run left queued",
                       {{"error", error_text(error)}});
        queued.clear();
    }
    std::vector<util::Uuid> skip;
    for (const auto& [scan_id, library_id] : queued) {
        std::optional<storage::rows::LibrarySettings> settings;
        try {
            settings = catalog::library_settings(*db_, library_id);
        } catch (const std::exception& error) {
            util::log_warn(scanner_log_target, "could not resume a queued scan",
                           {{"scan_id", scan_id.to_string()}, {"error", error_text(error)}});
            continue;
        }
        if (!settings) {
            continue;
        }
        util::log_info(scanner_log_target, "resuming a scan a previous run left queued",
                       {{"scan_id", scan_id.to_string()}, {"library_id", library_id.to_string()}});
        start_scan(scan_id, settings->library);
        skip.push_back(library_id);
    }
    queue_all_libraries(*this, "boot", skip);
    if (!interval) {
        return;
    }
    // The first tick is the boot pass itself; ticks that fall due during a pass are taken as
    // soon as it ends (the next due time advances by whole periods, never skipping one).
    auto due = std::chrono::steady_clock::now() + *interval;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (changed_.wait_until(lock, due, [&] { return stopping_; })) {
                return;
            }
            if (std::chrono::steady_clock::now() < due) {
                continue;
            }
        }
        due += *interval;
        queue_all_libraries(*this, "scheduled", {});
    }
}

namespace {

// The write lock covers the insert alone; nothing runs between it and the start, so the scan
// counts as in flight as soon as its row exists for anyone who looks.
util::Uuid insert_and_start(ScannerHandle& scanner, const storage::rows::LibraryRoot& library,
                            std::string_view trigger, const std::optional<util::Uuid>& requested_by,
                            const std::optional<std::string>& scope_json) {
    const auto scan_id = util::Uuid::v4();
    {
        auto guard = storage::write_lock(scanner.db());
        auto connection = scanner.db().acquire();
        auto stmt = connection->cached(insert_queued);
        stmt.bind(1, scan_id.to_string()).bind(2, library.id.to_string());
        if (requested_by) {
            stmt.bind(3, requested_by->to_string());
        } else {
            stmt.bind_null(3);
        }
        stmt.bind(4, trigger).bind(5, util::now_millis()).bind(6, scope_json).run();
    }
    scanner.start_scan(scan_id, library);
    return scan_id;
}

} // namespace

util::Uuid queue_scan(ScannerHandle& scanner, const storage::rows::LibraryRoot& library,
                      std::string_view trigger, const std::optional<util::Uuid>& requested_by) {
    return insert_and_start(scanner, library, trigger, requested_by, std::nullopt);
}

bool has_scan_in_flight(const ScannerHandle& scanner, const util::Uuid& library_id) {
    return scanner.in_flight(library_id) > 0;
}

util::Uuid queue_scoped_scan(ScannerHandle& scanner, const storage::rows::LibraryRoot& library,
                             const std::vector<std::string>& scope) {
    std::string scope_json = json::new_buffer();
    auto folders = json::begin_array(scope_json, scope.size());
    for (const auto& folder : scope) {
        json::element_str(folders, folder);
    }
    json::end_array(folders);
    return insert_and_start(scanner, library, "watch", std::nullopt, scope_json);
}

util::Uuid request_scan(ScannerHandle& scanner, const util::Uuid& library_id,
                        const util::Uuid& account_id) {
    std::optional<storage::rows::LibraryRoot> library;
    std::int64_t inserted = 0;
    const auto scan_id = util::Uuid::v4();
    try {
        library = catalog::member_library(scanner.db(), account_id, library_id);
        if (!library) {
            throw util::ServiceError::not_found();
        }
        auto guard = storage::write_lock(scanner.db());
        auto connection = scanner.db().acquire();
        connection
            ->cached("INSERT INTO scan_job (id, library_id, requested_by, trigger, status, "
                     "created_at) SELECT ?, ?, ?, ?, 'queued', ? WHERE EXISTS (SELECT 1 FROM "
                     "library_member WHERE library_id=? AND user_id=? AND role IN ('owner', "
                     "'manager'))")
            .bind(1, scan_id.to_string())
            .bind(2, library_id.to_string())
            .bind(3, account_id.to_string())
            .bind(4, "manual")
            .bind(5, util::now_millis())
            .bind(6, library_id.to_string())
            .bind(7, account_id.to_string())
            .run();
        inserted = connection->changes();
    } catch (const util::ServiceError&) {
        throw;
    } catch (const std::exception& error) {
        throw util::ServiceError(util::ServiceError::Kind::Database, error.what());
    }
    if (inserted == 0) {
        throw util::ServiceError::not_found();
    }
    scanner.start_scan(scan_id, *library);
    return scan_id;
}

void queue_all_libraries(ScannerHandle& scanner, std::string_view trigger,
                         const std::vector<util::Uuid>& skip) {
    std::vector<storage::rows::LibraryRoot> all;
    try {
        all = catalog::all_libraries(scanner.db());
    } catch (const std::exception& error) {
        util::log_warn(scanner_log_target, "could not list libraries for scanner",
                       {{"error", error_text(error)}});
        return;
    }
    for (const auto& library : all) {
        if (std::find(skip.begin(), skip.end(), library.id) != skip.end()) {
            continue;
        }
        try {
            queue_scan(scanner, library, trigger, std::nullopt);
        } catch (const std::exception& error) {
            util::log_warn(scanner_log_target, "could not queue background scan",
                           {{"error", error_text(error)}});
        }
    }
}

std::int64_t close_stale_scans(const storage::Database& db) {
    auto guard = storage::write_lock(db);
    auto connection = db.acquire();
    connection
        ->cached("UPDATE scan_job SET status = 'failed', message = ?, completed_at = ?, "
                 "current_path = NULL WHERE status = 'running'")
        .bind(1, "the server stopped before this scan ended")
        .bind(2, util::now_millis())
        .run();
    return connection->changes();
}

namespace {

// Non-empty, relative, and without a ".." segment: joined to the root it stays inside.
bool is_inside_path(const std::string& relative) {
    if (relative.empty() || relative.front() == '/') {
        return false;
    }
    std::size_t start = 0;
    while (start <= relative.size()) {
        const auto end = std::min(relative.find('/', start), relative.size());
        if (relative.compare(start, end - start, "..") == 0) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

} // namespace

catalog::ExtractedTrack read_file_tags(const ScannerHandle& scanner,
                                       const std::filesystem::path& library_root,
                                       const std::string& relative_path) {
    if (!is_inside_path(relative_path)) {
        throw std::runtime_error("relative path: not a path inside the library");
    }
    std::error_code code;
    const auto root = std::filesystem::canonical(library_root, code);
    if (code) {
        throw std::runtime_error("library root: " + util::os_error_text(code.value()));
    }
    auto result = extract::extract_track(root / relative_path, scanner.artwork_dir());
    if (auto* failure = std::get_if<std::string>(&result)) {
        throw std::runtime_error(*failure);
    }
    auto track = std::get<catalog::ExtractedTrack>(std::move(result));
    track.relative_path = relative_path;
    return track;
}

} // namespace tarnwick::library::scan
