#pragma once

// A file's quality as the reads show it: the verdict words and the numbers behind a verdict.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::storage::rows {

// Worst first: the order of every list and count of verdicts.
enum class QualityVerdict {
    LossySource,
    Upsampled,
    Padded,
    Unreadable,
    Silent,
    Pending,
    Consistent,
    Lossy,
    NotMeasured,
};
inline constexpr std::array<QualityVerdict, 9> kAllVerdicts = {
    QualityVerdict::LossySource, QualityVerdict::Upsampled, QualityVerdict::Padded,
    QualityVerdict::Unreadable,  QualityVerdict::Silent,    QualityVerdict::Pending,
    QualityVerdict::Consistent,  QualityVerdict::Lossy,     QualityVerdict::NotMeasured,
};
std::string_view quality_verdict_text(QualityVerdict verdict) noexcept;

// One file's verdict and the numbers behind it; nothing measured before the analysis ran.
struct TrackQuality {
    QualityVerdict verdict = QualityVerdict::Pending;
    std::optional<double> cutoff_hz;
    std::optional<double> wall_db;
    std::optional<double> nyquist_hz;
    std::optional<std::int64_t> effective_bits;
    std::optional<std::int64_t> analyzed_at;
};

// What the analyser is doing about one library's files, as one of its members may read it.
enum class AnalysisState { Off, Idle, Queued, WaitingForScan, Running };
std::string_view analysis_state_text(AnalysisState state) noexcept;

struct QualityAnalysis {
    AnalysisState state = AnalysisState::Off;
    std::int64_t in_flight = 0;
    std::optional<std::int64_t> pass_started_at; // only while running
    std::optional<std::int64_t> last_measured_at;
};

// A library's quality at a glance: the nine verdicts' counts, worst first, zeros included.
struct QualitySummary {
    bool enabled = false;
    std::int64_t lossless = 0;
    std::int64_t measured = 0;
    std::array<std::pair<QualityVerdict, std::int64_t>, 9> verdicts{};
    QualityAnalysis analysis;
};

// One track's verdict and numbers with the averaged spectrum (stored bytes, none unmeasured).
struct TrackQualityDetail {
    TrackQuality quality;
    std::optional<std::vector<std::uint8_t>> spectrum;
};

} // namespace tarnwick::storage::rows
