// The podcast feed reader: a 5 MB RSS 2.0 feed of 1,250 items with 4,000-character
// descriptions, a feed at the 16 MiB limit with 500 items, and a hostile document of 1,000,000
// empty elements. Each reports the peak heap of one parse and its ratio to the feed's size.
//
//     build/bench/bench_podcast_feed

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "remote/podcasts/podcast_feed.hpp"

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

} // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) {
        throw std::bad_alloc();
    }
    const std::size_t now = live_bytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}
void operator delete(void* p) noexcept {
    if (p) {
        live_bytes.fetch_sub(malloc_usable_size(p));
        std::free(p);
    }
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

using namespace tarnwick;

const config::Url kBase = config::parse_url("https://feeds.example/show/feed.xml");

std::string feed(std::size_t items, std::size_t description_chars, std::size_t pad_to = 0) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\"><channel>"
                      "<title>Bench</title><description>A show</description>";
    const std::string description(description_chars, 'd');
    for (std::size_t i = 0; i < items; ++i) {
        out += "<item><guid>episode-" + std::to_string(i) + "</guid><title>Episode " +
               std::to_string(i) +
               "</title><pubDate>Tue, 02 Jan 2024 10:00:00 GMT</pubDate>"
               "<description>" +
               description +
               "</description><itunes:duration>1:02:03</itunes:duration>"
               "<enclosure url=\"https://cdn.example/e" +
               std::to_string(i) + ".mp3\" length=\"1234\" type=\"audio/mpeg\"/></item>";
    }
    if (pad_to > out.size() + 40) {
        out += "<!--" + std::string(pad_to - out.size() - 40, ' ') + "-->";
    }
    return out + "</channel></rss>";
}

void parse(benchmark::State& state, const std::string& body) {
    std::size_t peak = 0;
    bool readable = false;
    for (auto _ : state) {
        const std::size_t before = live_bytes.load();
        peak_bytes.store(before);
        auto parsed = remote::podcasts::parse_feed(body, kBase);
        readable = parsed.has_value();
        peak = std::max(peak, peak_bytes.load() - before);
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["feed_MiB"] = static_cast<double>(body.size()) / (1 << 20);
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["peak_over_feed"] = static_cast<double>(peak) / static_cast<double>(body.size());
    state.counters["readable"] = readable ? 1 : 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_FeedFiveMegabytes(benchmark::State& state) {
    static const std::string body = feed(1250, 4000);
    parse(state, body);
}
BENCHMARK(BM_FeedFiveMegabytes)->Unit(benchmark::kMillisecond);

void BM_FeedAtTheSixteenMebibyteLimit(benchmark::State& state) {
    static const std::string body = feed(500, 4000, 16 << 20);
    parse(state, body);
}
BENCHMARK(BM_FeedAtTheSixteenMebibyteLimit)->Unit(benchmark::kMillisecond);

void BM_HostileMillionElements(benchmark::State& state) {
    static const std::string body = [] {
        std::string out = "<rss><channel>";
        for (int i = 0; i < 1000000; ++i) {
            out += "<a/>";
        }
        return out + "</channel></rss>";
    }();
    parse(state, body);
}
BENCHMARK(BM_HostileMillionElements)->Unit(benchmark::kMillisecond);

} // namespace
