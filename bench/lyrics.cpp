// Lyrics: parsing a worst-case LRC line and a 1 MiB upload (time and peak memory), and the
// LRCLIB client against a loopback stub: the flow's wait on a slow answer, the rate gate's
// spacing, single flights, and the release of a lookup registration as the map fills.
//
//     build/bench/bench_lyrics --benchmark_counters_tabular=true

#include "../tests/remote/stub_http.hpp"
#include "remote/lyrics/lrclib.hpp"
#include "storage/lyrics/lyrics_formats.hpp"
#include "support.hpp"

#include <benchmark/benchmark.h>

#include <thread>

namespace tarnwick::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One line with 70,000 time tags and a 100-byte rest: bounded by the timed-reading budget.
void BM_LrcManyTags(benchmark::State& state) {
    std::string line;
    for (int i = 0; i < 70000; ++i) {
        line += "[01:02.03]";
    }
    line += std::string(100, 'x');
    std::size_t lines = 0;
    for (auto _ : state) {
        auto parsed = storage::lyrics::parse_lines(line, true);
        lines = parsed.size();
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_LrcManyTags)->Unit(benchmark::kMillisecond);

// A 1 MiB LRC upload read as a whole sheet.
void BM_LrcUpload1MiB(benchmark::State& state) {
    std::string text = "[la:en]\n";
    for (int i = 0; text.size() < 1048576 - 64; ++i) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "[%02d:%02d.%02d]", (i / 6000) % 100, (i / 100) % 60,
                      i % 100);
        text += tag;
        text += "a line of lyrics words here\n";
    }
    for (auto _ : state) {
        auto sheet = storage::lyrics::parse_sheet(storage::lyrics::LyricsSheetFormat::lrc, text);
        benchmark::DoNotOptimize(sheet);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_LrcUpload1MiB)->Unit(benchmark::kMillisecond);

// A client at a loopback stub, its lookup workers running while it lives.
struct LoopbackClient {
    explicit LoopbackClient(test::StubHttp::Handler handler, unsigned rate = 1000)
        : dir("tw-bench-lyrics-"), stub(std::move(handler)) {
        db = library_database(dir.path / "tarnwick.db", dir.path);
        config::LyricsSettings settings;
        settings.lrclib = true;
        settings.rate_per_sec = rate;
        client = remote::lyrics::build_client(*db, settings, stub.origin());
        workers = std::jthread([c = client](std::stop_token stop) {
            remote::lyrics::run_lookup_workers(std::move(stop), c);
        });
    }
    ~LoopbackClient() {
        workers.request_stop();
        workers.join();
        stub.stop();
    }
    BenchDir dir;
    test::StubHttp stub;
    std::shared_ptr<storage::Database> db;
    std::shared_ptr<remote::lyrics::LrclibClient> client;
    std::jthread workers;
};

remote::lyrics::LyricsQuery query_of(int n) {
    return {"Artist " + std::to_string(n), "Title", std::nullopt, 181000};
}

// A 5 s answer: the caller's wait ends after the flow's 4 s, with nothing cached yet.
void BM_SlowAnswerWait(benchmark::State& state) {
    LoopbackClient loop([](const std::string&) { return test::http_reply(200, "{}", 5s); });
    int n = 0;
    for (auto _ : state) {
        const auto query = query_of(++n);
        auto watcher = remote::lyrics::start_or_join_lookup(loop.client, query,
                                                            *remote::lyrics::lookup_key(query));
        watcher->wait_changed(Clock::now() + loop.client->wait);
    }
}
BENCHMARK(BM_SlowAnswerWait)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Rate 2: ten lookups started together reach the service about 500 ms apart.
void BM_RateTwoSpacing(benchmark::State& state) {
    double mean_gap_ms = 0;
    for (auto _ : state) {
        LoopbackClient loop([](const std::string&) { return test::http_reply(404, ""); }, 2);
        for (int i = 0; i < 10; ++i) {
            const auto query = query_of(i);
            remote::lyrics::start_or_join_lookup(loop.client, query,
                                                 *remote::lyrics::lookup_key(query));
        }
        loop.stub.wait_requests(10, 30s);
        const auto arrivals = loop.stub.arrivals();
        mean_gap_ms =
            std::chrono::duration<double, std::milli>(arrivals.back() - arrivals.front()).count() /
            static_cast<double>(arrivals.size() - 1);
    }
    state.counters["mean_gap_ms"] = mean_gap_ms;
}
BENCHMARK(BM_RateTwoSpacing)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// 100 starts of one key while its lookup runs: one request.
void BM_HundredStartsOneKey(benchmark::State& state) {
    std::size_t requests = 0;
    for (auto _ : state) {
        LoopbackClient loop([](const std::string&) { return test::http_reply(404, "", 200ms); });
        const auto query = query_of(1);
        const auto key = *remote::lyrics::lookup_key(query);
        std::vector<remote::lyrics::Completion> watchers;
        for (int i = 0; i < 100; ++i) {
            watchers.push_back(*remote::lyrics::start_or_join_lookup(loop.client, query, key));
        }
        for (auto& watcher : watchers) {
            while (!watcher.closed()) {
                watcher.wait_changed(Clock::now() + 10s);
            }
        }
        requests = loop.stub.request_count();
    }
    state.counters["requests"] = static_cast<double>(requests);
}
BENCHMARK(BM_HundredStartsOneKey)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Register and release one lookup while `range(0)` others stay registered.
void BM_RegistrationRelease(benchmark::State& state) {
    auto registry = std::make_shared<remote::lyrics::InflightRegistry>();
    std::vector<std::unique_ptr<remote::lyrics::InflightLookup>> others;
    for (int i = 0; i < state.range(0); ++i) {
        auto start =
            remote::lyrics::register_lookup(registry, std::string(64, 'a') + std::to_string(i));
        others.push_back(
            std::make_unique<remote::lyrics::InflightLookup>(std::move(*start.registration)));
    }
    const std::string key(64, 'k');
    // Each iteration registers and releases: the pair's cost, flat while the map fills.
    for (auto _ : state) {
        auto start = remote::lyrics::register_lookup(registry, key);
        start.watcher.reset();
        start.registration.reset();
    }
}
BENCHMARK(BM_RegistrationRelease)->Arg(0)->Arg(16)->Arg(63);

} // namespace
} // namespace tarnwick::bench
