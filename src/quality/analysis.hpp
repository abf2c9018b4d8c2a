#pragma once

// The measurement store and the analysis task: one `track_quality` row per available lossless
// file, taken by this analyser generation through the FFmpeg build in use; a task that runs a
// pass when it starts, when scanning ends and when an owner asks for re-analysis.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "library/library_state.hpp"
#include "quality/measure.hpp"
#include "storage/database.hpp"
#include "storage/rows/track_rows.hpp"

namespace tarnwick::quality {

// The analyser generation written into every row; rows of another one are measured again.
inline constexpr std::int64_t kAnalyserVersion = 1;
inline constexpr std::string_view analysis_log_target =
    "tarnwick_server::services::quality::analysis";
// Candidates are read in keyset pages of this many.
inline constexpr std::int64_t kAnalysisPageSize = 64;
// However high the parallelism is set, a pass never runs more steps (threads, FFmpeg children)
// than one page holds.
inline constexpr std::uint64_t kAnalysisMaxSteps = 64;

// Boot: deletes the rows of another analyser generation or another FFmpeg build (INFO with the
// number when there were any), then hands the fingerprint and the WebP answer to the state.
// A database failure is thrown and the state keeps no decoder.
void invalidate_stale_analysis(const storage::Database& db, services::QualityState& quality,
                               std::string_view fingerprint, bool webp);

// One page of available lossless tracks without a current measurement, after the cursor
// (created_at, id), in that order.
std::vector<storage::rows::AnalysisCandidate> analysis_candidates_after(const storage::Database& db,
                                                                        std::int64_t created_at,
                                                                        std::string_view id,
                                                                        std::int64_t limit);

struct StoredMeasurement {
    std::string track_id;
    std::string full_hash;
    quality::QualityMeasurement measurement;
};

// Writes the measurements in one immediate transaction under the write lock. A row is written
// only while the track still has the measured `full_hash`; a track deleted or changed in the
// meantime gets nothing, which is no failure. Throws storage::Error; nothing is then written.
void store_measurement(const storage::Database& db, std::string_view fingerprint,
                       const std::vector<StoredMeasurement>& measurements);

// What one per-file step hands back to the pass.
struct AnalysisStepResult {
    enum class Kind {
        Measured,   // the measurement, with the registration held until it is written
        Unresolved, // the file's path did not resolve: nothing is written this pass
        Stopped,    // the task stopped: nothing is written
        Failed,     // a program could not start: nothing is written, the pass ends early
    };
    Kind kind = Kind::Unresolved;
    std::string track_id;
    std::string full_hash;
    quality::QualityMeasurement measurement;
    services::QualityState::InFlight registration;
    std::string error;
};

// Measurements not yet written, with the registrations that keep their libraries counted in
// flight until they are: written together once `kBatchSize` wait (at once, by `add`) or the
// first has waited `kBatchWait` (`due`: the pass writes them then), and whatever waits when the
// pass ends or stops, or the batch is dropped. A commit per measurement would be hundreds of
// thousands of commits after a large scan, each moving the write lock, the log and the change
// counter of the measurements' table. A failed write loses its batch only (the next pass
// measures those files again) and is logged.
class MeasurementBatch {
public:
    static constexpr std::size_t kBatchSize = 64;
    static constexpr std::chrono::seconds kBatchWait{1};

    MeasurementBatch(const services::ServiceState& state, std::string fingerprint);
    ~MeasurementBatch();
    MeasurementBatch(const MeasurementBatch&) = delete;
    MeasurementBatch& operator=(const MeasurementBatch&) = delete;

    // Takes a `Measured` result.
    void add(AnalysisStepResult result);
    // When the waiting measurements are due to be written; nothing while none wait.
    std::optional<std::chrono::steady_clock::time_point> due() const;
    // Writes what waits, in one transaction.
    void write() noexcept;
    std::size_t waiting() const noexcept { return rows_.size(); }

private:
    const services::ServiceState& state_;
    std::string fingerprint_;
    std::vector<StoredMeasurement> rows_;
    std::vector<services::QualityState::InFlight> held_;
    std::chrono::steady_clock::time_point first_at_{};
};

// In flight for its library, waits while any scan runs, resolves the path, measures the file.
AnalysisStepResult measure_candidate(const storage::rows::AnalysisCandidate& candidate,
                                     const library::LibraryState& state,
                                     const quality::StopSignal& stop);

// The analysis task's loop: a pass, then a wait for a wake-up or the end of scanning, until the
// stop token is stopped; every running step is stopped and its programs killed before it
// returns.
void run_analysis_task(std::stop_token token, library::LibraryState state);

} // namespace tarnwick::quality

namespace tarnwick::quality {

// One pass over every library. Does nothing without a decoder or with parallelism 0. Throws
// when the candidate query fails or a program could not be started.
void run_pass(const library::LibraryState& state, const StopSignal& stop);

} // namespace tarnwick::quality
