// What a page request costs once the once-only work is done, and that work itself: the shell
// of a new ingress prefix (rewrite and policy), the reference page's rendering, the one-time
// decompression of the viewer script, and the accept-encoding check of every script request.
#include <benchmark/benchmark.h>

#include <string>

#include "http/reference.hpp"
#include "http/security_headers.hpp"
#include "http/shell.hpp"
#include "http/webui.hpp"

namespace {

using namespace tarnwick;

// A page shaped like a built client's index: a few dozen references, one inline script and
// style, some text.
std::string sample_index() {
    std::string page = R"(<!doctype html><html><head><meta name="tarnwick-base" content="">)"
                       R"(<link rel="manifest" href="/manifest.webmanifest">)";
    for (int i = 0; i < 40; ++i) {
        page +=
            R"(<link rel="modulepreload" href="/assets/chunk-)" + std::to_string(i) + R"(.js">)";
    }
    page += "<style>" + std::string(2000, 'a') + "</style><script>" + std::string(4000, 'b') +
            "</script></head><body>" + std::string(8000, 'c') + "</body></html>";
    return page;
}

void shell_for_new_prefix(benchmark::State& state) {
    const std::string index = sample_index();
    for (auto _ : state) {
        benchmark::DoNotOptimize(http::shell_page(index, "/api/hassio_ingress/abcdef"));
    }
}
BENCHMARK(shell_for_new_prefix);

void page_policy(benchmark::State& state) {
    const std::string index = sample_index();
    for (auto _ : state) {
        benchmark::DoNotOptimize(http::page_csp(index, "'self'"));
    }
}
BENCHMARK(page_policy);

void cached_shell_answer(benchmark::State& state) {
    static const std::string index = sample_index();
    const util::EmbeddedFile files[] = {{"index.html",
                                         reinterpret_cast<const unsigned char*>(index.data()),
                                         index.size(), "text/html"}};
    http::WebClient client(files);
    http::Request request;
    request.method = "GET";
    request.path = "/albums/x";
    for (auto _ : state) {
        benchmark::DoNotOptimize(client.fallback(request));
    }
}
BENCHMARK(cached_shell_answer);

void reference_render(benchmark::State& state) {
    const std::string document(400000, 'x');
    for (auto _ : state) {
        benchmark::DoNotOptimize(http::render_reference_page(document));
    }
}
BENCHMARK(reference_render)->Unit(benchmark::kMillisecond);

void viewer_inflate(benchmark::State& state) {
    const auto stored = http::embedded_reference_script();
    for (auto _ : state) {
        benchmark::DoNotOptimize(http::gunzip_member(stored));
    }
}
BENCHMARK(viewer_inflate)->Unit(benchmark::kMillisecond);

void accepts_gzip(benchmark::State& state) {
    http::Headers headers;
    headers.add("accept-encoding", "br;q=1.0, gzip;q=0.8, *;q=0.1");
    for (auto _ : state) {
        benchmark::DoNotOptimize(http::accepts_gzip(headers));
    }
}
BENCHMARK(accepts_gzip);

} // namespace
