#include "storage/rows/quality_rows.hpp"

namespace tarnwick::storage::rows {

std::string_view quality_verdict_text(QualityVerdict verdict) noexcept {
    switch (verdict) {
    case QualityVerdict::LossySource:
        return "lossy_source";
    case QualityVerdict::Upsampled:
        return "upsampled";
    case QualityVerdict::Padded:
        return "padded";
    case QualityVerdict::Unreadable:
        return "unreadable";
    case QualityVerdict::Silent:
        return "silent";
    case QualityVerdict::Pending:
        return "pending";
    case QualityVerdict::Consistent:
        return "consistent";
    case QualityVerdict::Lossy:
        return "lossy";
    case QualityVerdict::NotMeasured:
        break;
    }
    return "not_measured";
}

std::string_view analysis_state_text(AnalysisState state) noexcept {
    switch (state) {
    case AnalysisState::Off:
        return "off";
    case AnalysisState::Idle:
        return "idle";
    case AnalysisState::Queued:
        return "queued";
    case AnalysisState::WaitingForScan:
        return "waiting_for_scan";
    case AnalysisState::Running:
        break;
    }
    return "running";
}

} // namespace tarnwick::storage::rows
