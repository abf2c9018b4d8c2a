#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

// Every allocation is counted, to show that writing allocates only when the buffer grows.
#include "counted_allocations.hpp"
#include "json/writer.hpp"

namespace jo = tarnwick::json;

namespace {

// A record the size of a song list entry.
struct Song {
    std::string id = "0a1b2c3d-0000-4000-8000-00000000abcd";
    std::string title = "A Song Title With \"Quotes\" and Accents \xc3\xa9";
    std::optional<std::string> album = std::string("Some Album");
    std::string album_id = "1a1b2c3d-0000-4000-8000-00000000abcd";
    std::string artist = "Some Artist";
    std::vector<std::string> genres = {"Rock", "Indie"};
    std::int64_t duration_ms = 215000;
    std::int64_t track_number = 7;
    std::optional<std::int64_t> year = 2019;
    std::optional<double> gain = -7.35;
    std::optional<double> peak = 0.988;
    bool favourite = true;
};

void write_song(std::string& out, const Song& s) {
    auto o = jo::begin_object(out, 12);
    jo::field_uuid(o, "id", std::string_view(s.id));
    jo::field_str(o, "title", s.title);
    jo::field_opt_str(o, "album", s.album);
    jo::field_uuid(o, "album_id", std::string_view(s.album_id));
    jo::field_str(o, "artist", s.artist);
    jo::field_string_list(o, "genres", s.genres);
    jo::field_i64(o, "duration_ms", s.duration_ms);
    jo::field_i64(o, "track_number", s.track_number);
    jo::field_opt_i64(o, "year", s.year);
    jo::field_opt_f64(o, "replay_gain_track_gain", s.gain);
    jo::field_opt_f64(o, "replay_gain_track_peak", s.peak);
    jo::field_bool(o, "favourite", s.favourite);
    jo::end_object(o);
}

void BM_SongList10000(benchmark::State& state) {
    const std::vector<Song> songs(10000);
    std::size_t bytes = 0;
    std::size_t allocated = 0;
    for (auto _ : state) {
        const std::size_t before = allocations.load(std::memory_order_relaxed);
        std::string out = jo::new_buffer();
        jo::write_record_list(out, songs, write_song);
        allocated += allocations.load(std::memory_order_relaxed) - before;
        bytes += out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["allocations_per_list"] =
        benchmark::Counter(static_cast<double>(allocated), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SongList10000);

} // namespace
