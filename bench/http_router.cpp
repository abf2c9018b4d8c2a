#include <benchmark/benchmark.h>

#include <string>

#include "http/router.hpp"

using tarnwick::http::Request;
using tarnwick::http::Response;
using tarnwick::http::Router;

namespace {

Response noop(Request&) {
    return Response();
}

// A table shaped like the real one: nested literal groups with parameters between them.
Router real_like_table() {
    Router router;
    const char* patterns[] = {
        "/health",
        "/ready",
        "/api/v2/albums",
        "/api/v2/albums/{album_id}",
        "/api/v2/artists/{artist_id}/image/{kind}",
        "/api/v2/artists/{artist_id}/image/portrait/deezer",
        "/api/v2/libraries/{library_id}/folders/{folder}/tracks",
        "/api/v2/scrobble-links/{provider}/{destination}",
        "/api/v2/scrobble-links/lastfm/authorize/{destination}",
        "/api/v2/scrobble-links/lastfm/callback/{state}",
        "/api/v2/tracks/{track_id}",
        "/api/v2/tracks/{track_id}/lyrics/{format}",
        "/api/v2/tracks/{track_id}/lyrics/file",
        "/api/v2/podcast-episodes/newest",
        "/api/v2/podcast-episodes/{episode_id}",
        "/api/v2/admin/users/{username}/tokens/{token_id}",
        "/rest/{method}",
    };
    for (const char* p : patterns) {
        router.add("GET", p, noop);
    }
    return router;
}

Router synthetic_table(int routes) {
    Router router;
    for (int i = 0; i < routes; ++i) {
        router.add("GET",
                   "/api/v2/area" + std::to_string(i % 100) + "/{id}/leaf" +
                       std::to_string(i / 100),
                   noop);
    }
    return router;
}

void match_paths(benchmark::State& state, const Router& router,
                 const std::vector<std::string>& paths) {
    std::size_t i = 0;
    for (auto _ : state) {
        auto match = router.match("GET", paths[i++ % paths.size()]);
        benchmark::DoNotOptimize(match);
    }
}

void BM_RealTable(benchmark::State& state) {
    const Router router = real_like_table();
    match_paths(state, router,
                {"/api/v2/albums/0a1b2c3d-0000-4000-8000-00000000abcd",
                 "/api/v2/artists/a/image/portrait", "/api/v2/scrobble-links/lastfm/main",
                 "/api/v2/tracks/t/lyrics/file", "/rest/ping.view", "/api/v2/nope"});
}
BENCHMARK(BM_RealTable);

void BM_Synthetic10000(benchmark::State& state) {
    const Router router = synthetic_table(10000);
    match_paths(state, router,
                {"/api/v2/area42/x/leaf17", "/api/v2/area99/y/leaf99", "/api/v2/area0/z/leaf0",
                 "/api/v2/area5/z/nope"});
}
BENCHMARK(BM_Synthetic10000);

} // namespace
