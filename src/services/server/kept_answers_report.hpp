#pragma once

// What the kept answers did, for the operator: every `report_interval` the server logs, for each
// kind of kept answer asked for since the last report, its hits, misses and evictions in that
// time and the entries and bytes it holds now, beside the store's budget (target
// "tarnwick::kept_answers", level info). Nothing is logged for an interval in which no answer
// was asked for.

#include <chrono>
#include <memory>
#include <stop_token>
#include <vector>

#include "storage/verified_cache.hpp"

namespace tarnwick::services::server {

inline constexpr std::chrono::minutes report_interval{10};

// The counts of `now` less those of `before` (the kinds of `now`; a kind new in it counts from
// zero), and whether any answer was asked for between them.
std::vector<storage::VerifiedCache::KindStats>
since(const std::vector<storage::VerifiedCache::KindStats>& before,
      const std::vector<storage::VerifiedCache::KindStats>& now, bool& asked);

// Logs one line per kind of `stats` and one of the whole store.
void log_report(const storage::VerifiedCache& cache,
                const std::vector<storage::VerifiedCache::KindStats>& stats);

// Reports every `report_interval` until `stop`.
void run_task(std::stop_token stop, std::shared_ptr<const storage::VerifiedCache> cache);

} // namespace tarnwick::services::server
