#include "quality/analysis.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "library/scan/scanner.hpp"
#include "media/media_paths.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"

namespace tarnwick::quality {

namespace {

const std::string& candidates_sql() {
    static const std::string sql =
        std::string("SELECT t.id, t.library_id, t.full_hash, l.root_path, t.relative_path, "
                    "t.duration_ms, t.created_at, l.follow_links, "
                    "(SELECT json_group_array(o.root_path) FROM library o WHERE o.id <> l.id) "
                    "AS other_roots FROM track t JOIN library l ON l.id = t.library_id "
                    "LEFT JOIN track_quality ta ON ta.track_id = t.id "
                    "AND ta.full_hash = t.full_hash "
                    "WHERE t.is_available = 1 AND ") +
        std::string(storage::rows::kLosslessClassSql) +
        " AND ta.track_id IS NULL AND (t.created_at, t.id) > (?1, ?2) "
        "ORDER BY t.created_at, t.id LIMIT ?3";
    return sql;
}

constexpr std::string_view kStoreSql =
    "INSERT INTO track_quality (track_id, full_hash, version, decoder, outcome, cutoff_hz, "
    "wall_db, effective_bits, spectrum, failure, analyzed_at) "
    "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11 "
    "WHERE EXISTS (SELECT 1 FROM track WHERE id = ?12 AND full_hash = ?13) "
    "ON CONFLICT (track_id) DO UPDATE SET full_hash = excluded.full_hash, "
    "version = excluded.version, decoder = excluded.decoder, outcome = excluded.outcome, "
    "cutoff_hz = excluded.cutoff_hz, wall_db = excluded.wall_db, "
    "effective_bits = excluded.effective_bits, spectrum = excluded.spectrum, "
    "failure = excluded.failure, analyzed_at = excluded.analyzed_at";

constexpr std::string_view kInvalidateSql =
    "DELETE FROM track_quality WHERE version <> ?1 OR decoder <> ?2";

// While any scan runs, a step waits (counted in `waiting_for_scan`) for a change that shows
// none running, or for the stop.
bool wait_for_scans(const library::LibraryState& state, const quality::StopSignal& stop) {
    if (!state.scanner) {
        return true;
    }
    auto snapshot = state.scanner->in_flight_snapshot();
    if (snapshot.total == 0) {
        return true;
    }
    auto& quality = *state.services->quality;
    ++quality.waiting_for_scan;
    bool stopped = false;
    while (snapshot.total != 0) {
        if (stop.raised() || state.scanner->stopping()) {
            stopped = stop.raised();
            break;
        }
        snapshot = state.scanner->wait_in_flight_change(
            snapshot.version, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    }
    --quality.waiting_for_scan;
    return !stopped;
}

// The per-file steps of a pass on threads the pass owns: candidates go in, results come back
// in the order steps finish.
class StepWorkers {
public:
    StepWorkers(std::size_t count, const library::LibraryState& state,
                const quality::StopSignal& stop)
        : state_(state), stop_(stop) {
        threads_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            threads_.emplace_back([this] { work(); });
        }
    }
    ~StepWorkers() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
        for (auto& thread : threads_) {
            thread.join();
        }
    }
    StepWorkers(const StepWorkers&) = delete;
    StepWorkers& operator=(const StepWorkers&) = delete;

    void submit(const storage::rows::AnalysisCandidate& candidate) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(candidate);
        }
        changed_.notify_all();
    }

    AnalysisStepResult take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !results_.empty(); });
        AnalysisStepResult result = std::move(results_.front());
        results_.pop_front();
        return result;
    }

    // The next result, or nothing when none came by `until`.
    std::optional<AnalysisStepResult> take_until(std::chrono::steady_clock::time_point until) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_until(lock, until, [&] { return !results_.empty(); })) {
            return std::nullopt;
        }
        AnalysisStepResult result = std::move(results_.front());
        results_.pop_front();
        return result;
    }

private:
    void work() {
        for (;;) {
            storage::rows::AnalysisCandidate candidate;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
                if (jobs_.empty()) {
                    return;
                }
                candidate = std::move(jobs_.front());
                jobs_.pop_front();
            }
            AnalysisStepResult result;
            try {
                result = measure_candidate(candidate, state_, stop_);
            } catch (const std::exception& error) {
                result = AnalysisStepResult{};
                result.kind = AnalysisStepResult::Kind::Failed;
                result.error = error.what();
            }
            {
                std::lock_guard lock(mutex_);
                results_.push_back(std::move(result));
            }
            changed_.notify_all();
        }
    }

    const library::LibraryState& state_;
    const quality::StopSignal& stop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<storage::rows::AnalysisCandidate> jobs_;
    std::deque<AnalysisStepResult> results_;
    bool closed_ = false;
    std::vector<std::thread> threads_;
};

} // namespace

void invalidate_stale_analysis(const storage::Database& db, services::QualityState& quality,
                               std::string_view fingerprint, bool webp) {
    std::int64_t removed = 0;
    {
        const auto guard = storage::write_lock(db);
        auto conn = db.acquire();
        auto stmt = conn->cached(kInvalidateSql);
        stmt.bind(1, kAnalyserVersion).bind(2, fingerprint);
        removed = stmt.run();
    }
    quality.set_tools({std::string(fingerprint), webp});
    if (removed > 0) {
        util::log_info(analysis_log_target,
                       "quality measurements from another analyser or FFmpeg will be taken again",
                       {{"removed", removed}});
    }
}

std::vector<storage::rows::AnalysisCandidate> analysis_candidates_after(const storage::Database& db,
                                                                        std::int64_t created_at,
                                                                        std::string_view id,
                                                                        std::int64_t limit) {
    auto conn = db.acquire();
    auto stmt = conn->cached(candidates_sql());
    stmt.bind(1, created_at).bind(2, id).bind(3, limit);
    std::vector<storage::rows::AnalysisCandidate> page;
    while (stmt.step()) {
        page.push_back(storage::rows::AnalysisCandidate::from_row(stmt.row()));
    }
    return page;
}

void store_measurement(const storage::Database& db, std::string_view fingerprint,
                       const std::vector<StoredMeasurement>& measurements) {
    if (measurements.empty()) {
        return;
    }
    const std::int64_t analyzed_at = util::now_millis();
    const auto guard = storage::write_lock(db);
    auto tx = storage::begin_immediate(db);
    for (const auto& entry : measurements) {
        const auto& m = entry.measurement;
        auto stmt = tx->cached(kStoreSql);
        stmt.bind(1, entry.track_id).bind(2, entry.full_hash).bind(3, kAnalyserVersion);
        stmt.bind(4, fingerprint).bind(5, quality::outcome_text(m.outcome));
        stmt.bind(6, m.cutoff_hz).bind(7, m.wall_db).bind(8, m.effective_bits);
        if (m.spectrum) {
            stmt.bind(9, std::vector<std::uint8_t>(m.spectrum->begin(), m.spectrum->end()));
        } else {
            stmt.bind_null(9);
        }
        if (m.failure) {
            stmt.bind(10, quality::failure_text(*m.failure));
        } else {
            stmt.bind_null(10);
        }
        stmt.bind(11, analyzed_at).bind(12, entry.track_id).bind(13, entry.full_hash);
        stmt.run();
    }
    tx.commit();
}

AnalysisStepResult measure_candidate(const storage::rows::AnalysisCandidate& candidate,
                                     const library::LibraryState& state,
                                     const quality::StopSignal& stop) {
    AnalysisStepResult result;
    result.track_id = candidate.id;
    result.full_hash = candidate.full_hash;
    // Taken before the scan wait and held through the write, so the library's count covers
    // the whole of the file's step.
    result.registration = state.services->quality->register_in_flight(candidate.library_id);
    if (!wait_for_scans(state, stop)) {
        result.registration.release();
        result.kind = AnalysisStepResult::Kind::Stopped;
        return result;
    }
    std::filesystem::path file;
    try {
        static const std::vector<std::filesystem::path> no_link_roots;
        const auto& link_roots =
            state.services->link_roots ? *state.services->link_roots : no_link_roots;
        file = media::resolve_media_path(candidate.root_path, candidate.relative_path, link_roots,
                                         {candidate.other_roots, candidate.follow_links});
    } catch (const std::exception&) {
        result.registration.release();
        result.kind = AnalysisStepResult::Kind::Unresolved;
        return result;
    }
    try {
        auto measured =
            quality::measure_file(state.services->ffprobe_path, state.services->ffmpeg_path, file,
                                  quality::time_budget(candidate.duration_ms), stop);
        if (!measured) {
            result.registration.release();
            result.kind = AnalysisStepResult::Kind::Stopped;
            return result;
        }
        result.kind = AnalysisStepResult::Kind::Measured;
        result.measurement = std::move(*measured);
    } catch (const quality::ToolStartError& error) {
        result.registration.release();
        result.kind = AnalysisStepResult::Kind::Failed;
        result.error = error.what();
    }
    return result;
}

MeasurementBatch::MeasurementBatch(const services::ServiceState& state, std::string fingerprint)
    : state_(state), fingerprint_(std::move(fingerprint)) {}

MeasurementBatch::~MeasurementBatch() {
    write();
}

void MeasurementBatch::add(AnalysisStepResult result) {
    if (rows_.empty()) {
        first_at_ = std::chrono::steady_clock::now();
    }
    rows_.push_back(
        {std::move(result.track_id), std::move(result.full_hash), std::move(result.measurement)});
    held_.push_back(std::move(result.registration));
    if (rows_.size() >= kBatchSize) {
        write();
    }
}

std::optional<std::chrono::steady_clock::time_point> MeasurementBatch::due() const {
    if (rows_.empty()) {
        return std::nullopt;
    }
    return first_at_ + kBatchWait;
}

void MeasurementBatch::write() noexcept {
    if (rows_.empty()) {
        return;
    }
    try {
        store_measurement(*state_.db, fingerprint_, rows_);
    } catch (const std::exception& error) {
        try {
            util::log_warn(analysis_log_target, "quality measurements were not written",
                           {{"error", std::string(error.what())},
                            {"measurements", static_cast<std::int64_t>(rows_.size())}});
        } catch (...) {
            // write() may not throw: a warning that cannot be made is dropped with the rows.
        }
    }
    rows_.clear();
    for (auto& registration : held_) {
        registration.release();
    }
    held_.clear();
}

void run_analysis_task(std::stop_token token, library::LibraryState state) {
    auto& quality = *state.services->quality;
    quality::StopSignal stop;
    const std::stop_callback on_stop(token, [&] {
        stop.raise();
        quality.notify();
    });
    std::optional<std::uint64_t> hook;
    std::uint64_t seen = 0;
    if (state.scanner) {
        seen = state.scanner->in_flight_snapshot().version;
        hook = state.scanner->add_in_flight_hook([&quality] { quality.notify(); });
    }
    while (!token.stop_requested()) {
        try {
            quality::run_pass(state, stop);
        } catch (const std::exception& error) {
            util::log_warn(analysis_log_target, "the quality analysis stopped early",
                           {{"error", std::string(error.what())}});
        }
        if (token.stop_requested()) {
            break;
        }
        // A stored wake-up, or the end of scanning: a change of the scanner's counts that this
        // loop has not yet seen, after which none runs. A scan that came and went during the
        // pass is such a change.
        quality.wait_for_wake([&] {
            if (token.stop_requested()) {
                return true;
            }
            if (!state.scanner) {
                return false;
            }
            const auto snapshot = state.scanner->in_flight_snapshot();
            if (snapshot.version == seen) {
                return false;
            }
            seen = snapshot.version;
            return snapshot.total == 0;
        });
    }
    if (hook) {
        state.scanner->remove_in_flight_hook(*hook);
    }
}

} // namespace tarnwick::quality

namespace tarnwick::quality {

void run_pass(const library::LibraryState& state, const StopSignal& stop) {
    auto& quality = *state.services->quality;
    const auto tools = quality.tools();
    if (tools.decoder.empty() || quality.parallelism == 0) {
        return;
    }
    quality.set_pass_started_at(util::now_millis());
    struct ClearStart {
        services::QualityState& quality;
        ~ClearStart() { quality.set_pass_started_at(std::nullopt); }
    } clear_start{quality};

    const std::size_t places =
        static_cast<std::size_t>(std::min<std::uint64_t>(quality.parallelism, kAnalysisMaxSteps));
    StepWorkers workers(places, state, stop);
    // Declared after the workers, so whatever waits is written (and its registrations
    // released) however the pass ends, before the workers are stopped.
    MeasurementBatch batch(state, tools.decoder);
    std::int64_t cursor_created = std::numeric_limits<std::int64_t>::min();
    std::string cursor_id;
    std::optional<std::string> failure;
    while (!stop.raised()) {
        const auto page =
            analysis_candidates_after(*state.db, cursor_created, cursor_id, kAnalysisPageSize);
        if (page.empty()) {
            return;
        }
        cursor_created = page.back().created_at;
        cursor_id = page.back().id;
        std::size_t next = 0;
        std::size_t running = 0;
        for (;;) {
            // Free places are filled before the next result is taken.
            while (!failure && !stop.raised() && running < places && next < page.size()) {
                workers.submit(page[next++]);
                ++running;
            }
            if (running == 0) {
                break;
            }
            std::optional<AnalysisStepResult> taken;
            if (const auto due = batch.due()) {
                taken = workers.take_until(*due);
                if (!taken) {
                    batch.write();
                    continue;
                }
            } else {
                taken = workers.take();
            }
            AnalysisStepResult result = std::move(*taken);
            --running;
            switch (result.kind) {
            case AnalysisStepResult::Kind::Measured:
                batch.add(std::move(result));
                break;
            case AnalysisStepResult::Kind::Failed:
                if (!failure) {
                    failure = result.error;
                }
                break;
            case AnalysisStepResult::Kind::Unresolved:
            case AnalysisStepResult::Kind::Stopped:
                break;
            }
        }
        if (failure) {
            batch.write();
            throw std::runtime_error(*failure);
        }
    }
    batch.write();
}

} // namespace tarnwick::quality
