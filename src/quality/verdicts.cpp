#include "quality/verdicts.hpp"

#include "storage/decode.hpp"
#include "storage/rows/track_rows.hpp"

#include <array>

namespace tarnwick::quality {

const std::string& verdict_sql() {
    static const std::string sql =
        std::string("CASE WHEN t.codec IN ('MP3', 'Vorbis', 'Opus', 'Speex') "
                    "OR (t.codec = 'AAC' AND t.bit_depth IS NULL) THEN 'lossy' "
                    "WHEN NOT ") +
        std::string(storage::rows::kLosslessClassSql) +
        " THEN 'not_measured' "
        "WHEN ta.track_id IS NULL THEN 'pending' "
        "WHEN ta.outcome = 'unreadable' THEN 'unreadable' "
        "WHEN ta.outcome = 'silent' THEN 'silent' "
        "WHEN " +
        std::string(storage::rows::kLosslessClassSql) + " AND " +
        std::string(storage::rows::kLossySourceWallSql) +
        " THEN 'lossy_source' "
        "WHEN t.sample_rate > 48000 AND ta.cutoff_hz IS NOT NULL AND ta.cutoff_hz <= 30000 "
        "THEN 'upsampled' "
        "WHEN ta.effective_bits IS NOT NULL AND t.bit_depth IS NOT NULL "
        "AND ta.effective_bits < t.bit_depth THEN 'padded' "
        "ELSE 'consistent' END";
    return sql;
}

std::optional<storage::rows::QualityVerdict> parse_verdict(std::string_view text) {
    for (const storage::rows::QualityVerdict verdict : storage::rows::kAllVerdicts) {
        if (storage::rows::quality_verdict_text(verdict) == text) {
            return verdict;
        }
    }
    return std::nullopt;
}

storage::rows::TrackQuality decode_verdict(const storage::Row& row, std::string_view prefix) {
    const std::string p(prefix);
    storage::rows::TrackQuality q;
    const std::string word(row.text(p + "verdict"));
    const auto verdict = parse_verdict(word);
    if (!verdict) {
        throw storage::Error("unknown quality verdict " + word);
    }
    q.verdict = *verdict;
    const int rate = row.column_index("sample_rate");
    if (!row.is_null(rate)) {
        q.nyquist_hz = static_cast<double>(row.integer(rate)) * 0.5;
    }
    auto opt_real = [&](const std::string& name) -> std::optional<double> {
        const int i = row.column_index(name);
        return row.is_null(i) ? std::nullopt : std::optional(row.real(i));
    };
    auto opt_int = [&](const std::string& name) -> std::optional<std::int64_t> {
        const int i = row.column_index(name);
        return row.is_null(i) ? std::nullopt : std::optional(row.integer(i));
    };
    q.cutoff_hz = opt_real(p + "cutoff_hz");
    q.wall_db = opt_real(p + "wall_db");
    q.effective_bits = opt_int(p + "effective_bits");
    q.analyzed_at = opt_int(p + "analyzed_at");
    return q;
}

} // namespace tarnwick::quality
