// The catalogue browse endpoints over HTTP on the generated catalogue of bench_catalogue.hpp:
// the server runs in process on 127.0.0.1, one libcurl handle keeps its connection, and each
// benchmark reports the p50 and p99 of one request per iteration (the whole answer read) as
// counters. Every list operation and ordering asks for the page of 50 at offset 100. With
// TW_BENCH_PLANS=1 the query plans of the statements these requests run are printed first.
//
//     build/bench/bench_browse_http

#include "bench_catalogue.hpp"

#include <curl/curl.h>

#include "api/routes.hpp"
#include "catalog/browse.hpp"
#include "http/server.hpp"
#include "services/accounts/api_tokens.hpp"

namespace {

using namespace tarnwick;
using namespace tarnwick::bench;

// The full-text tables the catalogue writer keeps, filled once from the generated rows.
void index_for_search(const storage::Database& db) {
    auto conn = db.acquire();
    if (conn->prepare("SELECT COUNT(*) FROM track_fts").scalar_int().value_or(0) > 0) {
        return;
    }
    conn->exec("INSERT INTO track_fts (rowid, track_id, library_id, title, album, artists, "
               "genres) SELECT rowid, id, library_id, title, album_title, artist_display, "
               "genre_display FROM "
               "track; INSERT INTO artist_fts (rowid, artist_id, library_id, name, sort_name) "
               "SELECT rowid, id, library_id, name, '' FROM artist;");
}

struct Served {
    state::AppState state;
    std::unique_ptr<http::Server> server;
    std::string base;
    std::string authorization;
};

Served& served() {
    static Served s = [] {
        Served out;
        index_for_search(catalogue());
        out.state.db = std::make_shared<storage::Database>(catalogue());
        out.state.config = std::make_shared<config::Config>();
        out.state.artwork_dir = std::filesystem::temp_directory_path() / "tw-bench-artwork";
        out.authorization = "Authorization: Bearer " +
                            services::accounts::create_api_token(*out.state.db, kAccount, kAccount,
                                                                 "bench", {}, std::nullopt)
                                .secret;
        api::FrontOptions front;
        front.request_timeout = std::chrono::minutes(5);
        out.server =
            std::make_unique<http::Server>(api::build(front, api::route_context(out.state)));
        out.server->start("127.0.0.1:0");
        out.base = "http://" + out.server->bound_address();
        return out;
    }();
    return s;
}

std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// GETs the target on one kept connection; the answer must be 200.
class Client {
public:
    Client() : curl_(curl_easy_init()) {
        headers_ = curl_slist_append(nullptr, served().authorization.c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, append);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 600L);
    }
    ~Client() {
        curl_slist_free_all(headers_);
        curl_easy_cleanup(curl_);
    }

    std::size_t get(const std::string& target) {
        body_.clear();
        const std::string url = served().base + target;
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        long status = 0;
        if (curl_easy_perform(curl_) != CURLE_OK ||
            curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
            status != 200) {
            std::cerr << target << " answered " << status << ": " << body_ << "\n";
            std::abort();
        }
        return body_.size();
    }

private:
    CURL* curl_;
    curl_slist* headers_ = nullptr;
    std::string body_;
};

void over_http(benchmark::State& state, const std::string& target) {
    state.SetLabel(target);
    Client client;
    timed(state, [&] { return client.get(target); });
}

std::string ordered(const char* list, int ordering) {
    const catalog::ListOrdering named(static_cast<catalog::ListOrdering::Value>(ordering));
    return std::string(list) + "?limit=50&offset=100&sort=" + std::string(named.text()) +
           "&from_year=1970&to_year=1980&genre=genre%203";
}

void BM_Albums(benchmark::State& state) {
    over_http(state, ordered("/api/v2/albums", static_cast<int>(state.range(0))));
}
// The album list has no alphabeticalByAlbum.
BENCHMARK(BM_Albums)
    ->Unit(benchmark::kMillisecond)
    ->Arg(0)
    ->Arg(1)
    ->DenseRange(3, 10)
    ->Iterations(10);

void BM_Songs(benchmark::State& state) {
    over_http(state, ordered("/api/v2/songs", static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Songs)->Unit(benchmark::kMillisecond)->DenseRange(0, 10)->Iterations(5);

const std::string kArtist = "/api/v2/artists/" + id_text('a', 43);

void BM_Browse(benchmark::State& state) {
    static const std::vector<std::string> targets = {
        "/api/v2/artists?limit=50&offset=100",
        "/api/v2/genres",
        "/api/v2/songs/random?limit=50",
        "/api/v2/songs/by-genre?genre=genre%207&limit=50&offset=100",
        "/api/v2/search?q=track%2012&limit=50",
        "/api/v2/search?q=artist&limit=50&offset=100",
        "/api/v2/albums/" + id_text('b', 123),
        kArtist,
        kArtist + "/albums",
        kArtist + "/top-songs",
    };
    over_http(state, targets[static_cast<std::size_t>(state.range(0))]);
}
BENCHMARK(BM_Browse)->Unit(benchmark::kMillisecond)->DenseRange(0, 9)->Iterations(10);

void run_each_request() {
    Client client;
    for (int o = 0; o < 11; ++o) {
        client.get(ordered("/api/v2/songs", o));
    }
    client.get("/api/v2/artists?limit=50&offset=100");
    client.get("/api/v2/search?q=track%2012&limit=50");
}

const bench::BeforeBenchmarks kPlansPrinted([] { bench::print_plans(run_each_request); });

} // namespace
