// The request reader and the response writers at the sizes the API meets: a 5,124,096-byte
// body read in one pass (throughput and peak memory beside the body itself), and 10,000
// `SongItem` objects written (throughput and allocations).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "api/catalog/catalog_json.hpp"
#include "json/requests.hpp"

static std::atomic<std::size_t> allocations{0};
static std::atomic<std::size_t> live_bytes{0};
static std::atomic<std::size_t> peak_bytes{0};

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) {
        throw std::bad_alloc();
    }
    allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t now = live_bytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}
void operator delete(void* p) noexcept {
    if (p) {
        live_bytes.fetch_sub(malloc_usable_size(p));
    }
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

constexpr std::size_t body_size = 5124096;

// An upload negotiation of many offers, padded with an ignored member to the exact size.
std::string offers_body() {
    const std::string offer = R"({"full_hash":")" + std::string(64, 'a') +
                              R"(","size_bytes":123456789,"extension":"flac"},)";
    std::string body = R"({"offers":[)";
    while (body.size() + offer.size() + 64 < body_size) {
        body += offer;
    }
    body.pop_back();
    body += R"(],"pad":")";
    body.append(body_size - body.size() - 2, 'x');
    body += "\"}";
    return body;
}

void BM_ReadOffersBody(benchmark::State& state) {
    const std::string body = offers_body();
    std::size_t offers = 0;
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = live_bytes.load();
        peak_bytes.store(before);
        auto request = tarnwick::json::NegotiateUploadsRequest::from_body(body);
        offers = request.offers.size();
        peak = std::max(peak, peak_bytes.load() - before);
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["offers"] = static_cast<double>(offers);
    state.counters["peak_MiB_beyond_body"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ReadOffersBody)->Unit(benchmark::kMillisecond);

tarnwick::storage::rows::SongItem song(std::size_t i) {
    tarnwick::storage::rows::SongItem s;
    s.id = tarnwick::util::Uuid::v4();
    s.library_id = tarnwick::util::Uuid::v4();
    s.album_id = tarnwick::util::Uuid::v4();
    s.title = "A Song Title With \"Quotes\" and Accents \xc3\xa9 " + std::to_string(i);
    s.album = "Some Album";
    s.artist = "Some Artist";
    s.genre = "Rock; Indie";
    s.year = 2019;
    s.track = static_cast<std::int64_t>(i % 20);
    s.duration_ms = 215000;
    s.suffix = "flac";
    s.size = 31000000;
    s.full_hash = std::string(64, 'b');
    s.created_at = 1700000000000;
    s.artists = {tarnwick::storage::rows::ArtistRef{tarnwick::util::Uuid::v4(), "Some Artist"}};
    s.genres = {"Rock", "Indie"};
    s.replay_gain_track_gain = -7.35;
    s.replay_gain_track_peak = 0.988;
    return s;
}

void BM_WriteSongItems(benchmark::State& state) {
    std::vector<tarnwick::storage::rows::SongItem> songs;
    for (std::size_t i = 0; i < 10000; ++i) {
        songs.push_back(song(i));
    }
    std::size_t bytes = 0;
    std::size_t allocated = 0;
    for (auto _ : state) {
        const std::size_t before = allocations.load();
        std::string out = tarnwick::json::new_buffer();
        tarnwick::api::catalog::list_to_json(out, songs);
        allocated = allocations.load() - before;
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["body_bytes"] = static_cast<double>(bytes);
    state.counters["allocations"] = static_cast<double>(allocated);
}
BENCHMARK(BM_WriteSongItems)->Unit(benchmark::kMillisecond);

} // namespace
