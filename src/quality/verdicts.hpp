#pragma once

// Verdicts, computed in SQL whenever they are read and never stored: one CASE text over a
// track `t` and its current measurement `ta`, embedded unchanged by every statement that shows
// a verdict, so the summary, the list and the detail cannot disagree.

#include <optional>
#include <string>
#include <string_view>

#include "storage/rows/quality_rows.hpp"
#include "storage/sqlite.hpp"

namespace tarnwick::quality {

// The CASE expression yielding the verdict word, the rules in their order.
const std::string& verdict_sql();
// The join of a track `t` to its current measurement `ta`.
inline constexpr std::string_view kCurrentMeasurementJoin =
    "LEFT JOIN track_quality ta ON ta.track_id = t.id AND ta.full_hash = t.full_hash";

// Exactly the nine words, byte for byte.
std::optional<storage::rows::QualityVerdict> parse_verdict(std::string_view text);

// The verdict and numbers of a row: `<prefix>verdict`, `sample_rate` (unprefixed), then the
// prefixed `cutoff_hz`, `wall_db`, `effective_bits`, `analyzed_at`. A word that is not a verdict
// fails with "unknown quality verdict <word>" before the numbers are read.
storage::rows::TrackQuality decode_verdict(const storage::Row& row, std::string_view prefix);

} // namespace tarnwick::quality
