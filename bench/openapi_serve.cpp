// GET /openapi.json costs one deep copy of the finished document and one write of the copy;
// these measure the copy, the write, and the two together as the handler does them.
#include <benchmark/benchmark.h>

#include "api/operations.hpp"
#include "openapi/serve.hpp"

namespace {

const tarnwick::openapi::OpenApiDocument& document() {
    static const tarnwick::openapi::OpenApiDocument built = tarnwick::api::openapi_document();
    return built;
}

void BM_OpenApiClone(benchmark::State& state) {
    for (auto _ : state) {
        auto copy = document().clone();
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_OpenApiClone);

void BM_OpenApiWrite(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string json = document().to_json();
        bytes = json.size();
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_OpenApiWrite);

void BM_OpenApiServe(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto served = tarnwick::openapi::serve_document(document());
        bytes = served.body.size();
        benchmark::DoNotOptimize(served);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OpenApiServe);

} // namespace
