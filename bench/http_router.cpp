#include <benchmark/benchmark.h>

#include <string>

#include "../tests/http/route_table_rows.hpp"
#include "http/router.hpp"

using tarnwick::http::Request;
using tarnwick::http::Response;
using tarnwick::http::Router;

namespace {

Response noop(Request&) {
    return Response();
}

// The real table: every route of the JSON API, media, candidates and Subsonic groups.
Router real_table() {
    Router router;
    for (const auto& row : all_route_rows) {
        router.add(row.method, row.pattern, noop);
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
    const Router router = real_table();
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
