// A statement taken from a connection's cache and given back, as every store does for every
// statement it runs, among 60 cached texts: short ones, and ones as long as a track's upsert
// (some 2 KB), in nanoseconds a use. The statement is not stepped: the cache's own cost and
// SQLite's reset are what is measured.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "storage/sqlite.hpp"
#include "support.hpp"

namespace {

using namespace tarnwick;

std::vector<std::string> texts(std::size_t extra_terms) {
    std::vector<std::string> out;
    for (int i = 0; i < 60; ++i) {
        std::string sql = "SELECT a, b, c FROM t WHERE a = ?1 AND b = " + std::to_string(i);
        for (std::size_t term = 0; term < extra_terms; ++term) {
            sql += " AND c <> " + std::to_string(term);
        }
        out.push_back(std::move(sql));
    }
    return out;
}

void take_and_give_back(benchmark::State& state, std::size_t extra_terms) {
    const bench::BenchDir dir("tw-bench-statement-cache-");
    storage::Connection connection((dir.path / "cache.db").string());
    connection.exec("CREATE TABLE t (a, b, c)");
    const auto sql = texts(extra_terms);
    std::size_t next = 0;
    for (auto _ : state) {
        auto stmt = connection.cached(sql[next]);
        benchmark::DoNotOptimize(stmt);
        next = next + 1 == sql.size() ? 0 : next + 1;
    }
    state.counters["text_bytes"] = static_cast<double>(sql.front().size());
}

void BM_CachedShortText(benchmark::State& state) {
    take_and_give_back(state, 0);
}
void BM_CachedLongText(benchmark::State& state) {
    take_and_give_back(state, 150);
}

BENCHMARK(BM_CachedShortText);
BENCHMARK(BM_CachedLongText);

} // namespace
