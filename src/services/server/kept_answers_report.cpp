#include "services/server/kept_answers_report.hpp"

#include "util/logging.hpp"
#include "util/ticker.hpp"

namespace tarnwick::services::server {

namespace {

constexpr std::string_view kTarget = "tarnwick::kept_answers";

} // namespace

std::vector<storage::VerifiedCache::KindStats>
since(const std::vector<storage::VerifiedCache::KindStats>& before,
      const std::vector<storage::VerifiedCache::KindStats>& now, bool& asked) {
    asked = false;
    std::vector<storage::VerifiedCache::KindStats> out;
    out.reserve(now.size());
    for (const auto& of : now) {
        auto delta = of;
        for (const auto& then : before) {
            if (then.kind == of.kind) {
                delta.hits -= then.hits;
                delta.misses -= then.misses;
                delta.evictions -= then.evictions;
                break;
            }
        }
        asked = asked || delta.hits + delta.misses > 0;
        out.push_back(delta);
    }
    return out;
}

void log_report(const storage::VerifiedCache& cache,
                const std::vector<storage::VerifiedCache::KindStats>& stats) {
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;
    for (const auto& of : stats) {
        bytes += of.bytes;
        entries += of.entries;
        util::log_info(kTarget, "kept answers of a kind",
                       {{"kind", storage::kind_name(of.kind)},
                        {"hits", of.hits},
                        {"misses", of.misses},
                        {"evictions", of.evictions},
                        {"entries", static_cast<std::uint64_t>(of.entries)},
                        {"bytes", static_cast<std::uint64_t>(of.bytes)}});
    }
    util::log_info(kTarget, "kept answers",
                   {{"entries", entries},
                    {"bytes", bytes},
                    {"budget_bytes", static_cast<std::uint64_t>(cache.lasting_budget())}});
}

void run_task(std::stop_token stop, std::shared_ptr<const storage::VerifiedCache> cache) {
    std::vector<storage::VerifiedCache::KindStats> last = cache->lasting_stats();
    util::run_every(stop, report_interval, [&] {
        auto now = cache->lasting_stats();
        bool asked = false;
        const auto delta = since(last, now, asked);
        last = std::move(now);
        if (asked) {
            log_report(*cache, delta);
        }
    });
}

} // namespace tarnwick::services::server
