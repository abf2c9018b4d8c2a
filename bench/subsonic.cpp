// Subsonic answers: selecting a method in the dispatch table (allocations per selection), and
// writing a 500-song "searchResult3" in XML and in JSON (bytes per second and allocations).
//
//     build/bench/bench_subsonic

#include <benchmark/benchmark.h>

#include "counted_allocations.hpp"
#include "subsonic/dispatch.hpp"
#include "subsonic/envelope.hpp"

namespace {

using tarnwick::subsonic::SubsonicNode;

// A song element the size the catalogue writers make: the attributes of a song, a genre, an
// artist, an album artist and the replay-gain child.
SubsonicNode song(int i) {
    const std::string id = "0a1b2c3d-0000-4000-8000-" + std::to_string(100000000000 + i);
    return SubsonicNode("song")
        .with_text("id", id)
        .with_text("parent", "1a1b2c3d-0000-4000-8000-00000000abcd")
        .with_bool("isDir", false)
        .with_text("title", "A Song Title With \"Quotes\" & Accents \xc3\xa9 " + std::to_string(i))
        .with_text("album", "Some Album")
        .with_text("artist", "Some Artist")
        .with_int("track", 7)
        .with_int("discNumber", 1)
        .with_int("year", 2019)
        .with_text("genre", "Rock")
        .with_text("coverArt", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08")
        .with_int("size", 7340032)
        .with_text("contentType", "audio/flac")
        .with_text("suffix", "flac")
        .with_int("duration", 215)
        .with_int("bitRate", 1411)
        .with_text("albumId", "1a1b2c3d-0000-4000-8000-00000000abcd")
        .with_text("artistId", "2a1b2c3d-0000-4000-8000-00000000abcd")
        .with_text("created", "2024-05-17T10:11:12.345+00:00")
        .with_text("type", "music")
        .with_text("mediaType", "song")
        .with_bool("isVideo", false)
        .with_int("samplingRate", 44100)
        .with_int("channelCount", 2)
        .with_int("bitDepth", 16)
        .with_int("playCount", 3)
        .with_text("displayArtist", "Some Artist")
        .with_text("displayAlbumArtist", "Some Artist")
        .with_text("displayComposer", "")
        .with_text("musicBrainzId", "")
        .with_text("sortName", "")
        .with_text("comment", "")
        .with_text("explicitStatus", "")
        .with_int("bpm", 0)
        .push_child(SubsonicNode("genres").with_text("name", "Rock"))
        .push_child(SubsonicNode("artists")
                        .with_text("id", "2a1b2c3d-0000-4000-8000-00000000abcd")
                        .with_text("name", "Some Artist"))
        .push_child(SubsonicNode("albumArtists")
                        .with_text("id", "2a1b2c3d-0000-4000-8000-00000000abcd")
                        .with_text("name", "Some Artist"))
        .push_child(SubsonicNode("replayGain")
                        .with_optional_float("trackGain", -7.35)
                        .with_optional_float("trackPeak", 0.988));
}

SubsonicNode search_result(int songs) {
    SubsonicNode result("searchResult3");
    for (int i = 0; i < songs; ++i) {
        result.append_child(song(i));
    }
    return tarnwick::subsonic::SubsonicResponse::ok().push_child(std::move(result));
}

void BM_DispatchSelection(benchmark::State& state) {
    const std::string_view names[] = {"ping", "getAlbumList2", "downloadPodcastEpisode",
                                      "getOpenSubsonicExtensions", "nothing"};
    const std::size_t before = allocations.load();
    std::size_t selections = 0;
    for (auto _ : state) {
        for (const auto name : names) {
            benchmark::DoNotOptimize(tarnwick::subsonic::find_method(name));
            ++selections;
        }
    }
    state.counters["allocations_per_selection"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(selections);
    state.SetItemsProcessed(static_cast<std::int64_t>(selections));
}
BENCHMARK(BM_DispatchSelection);

void BM_SearchResult500(benchmark::State& state) {
    const bool json = state.range(0) == 1;
    const SubsonicNode envelope = search_result(500);
    std::size_t bytes = 0;
    const std::size_t before = allocations.load();
    for (auto _ : state) {
        const std::string text = tarnwick::subsonic::response_text(envelope, json, false);
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["allocations_per_answer"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
    state.counters["answer_bytes"] = static_cast<double>(bytes / state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetLabel(json ? "json" : "xml");
}
BENCHMARK(BM_SearchResult500)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BuildSearchResult500(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(search_result(500));
    }
}
BENCHMARK(BM_BuildSearchResult500)->Unit(benchmark::kMillisecond);

} // namespace
