// The artwork store's sweep over 100,000 rows and files (time, peak memory, and the longest
// wait of another writer for the write lock while it runs), and one portrait search of 20
// previews at the default rate of 4 requests a second against a loopback stand-in Deezer.
//
//     build/bench/bench_artwork_store --benchmark_counters_tabular=true

#include "media/artwork_store.hpp"
#include "../tests/remote/stub_http.hpp"
#include "core/hashing.hpp"
#include "remote/enrichment/portrait_search.hpp"
#include "remote/enrichment/providers.hpp"
#include "support.hpp"
#include "util/clock.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace tarnwick::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 100000;
constexpr const char* kLibrary = "11111111-1111-4111-8111-111111111111";

std::string hash_of(int n) {
    return core::extract::hash_bytes("image " + std::to_string(n));
}

// Half the rows are named by an artist; every row has its file (young, so none is removed).
void BM_SweepHundredThousand(benchmark::State& state) {
    BenchDir dir("tw-bench-artwork-");
    auto db = library_database(dir.path / "tarnwick.db", dir.path / "music");
    const auto folder = dir.path / "artwork";
    std::filesystem::create_directories(folder);
    {
        auto guard = storage::write_lock(*db);
        auto tx = storage::begin_immediate(*db);
        auto row = tx->prepare("INSERT INTO artwork (hash, format, source, byte_size, "
                               "created_at) VALUES (?, 'jpg', 'bench', 1, 1)");
        auto artist = tx->prepare("INSERT INTO artist (id, library_id, name, canonical_name, "
                                  "artwork_hash, created_at, updated_at) VALUES (?, ?, ?, ?, ?, "
                                  "1, 1)");
        for (int n = 0; n < kRows; ++n) {
            const std::string hash = hash_of(n);
            row.bind(1, hash);
            row.run();
            row.reset();
            std::ofstream(folder / (hash + ".jpg")) << "x";
            if (n % 2 == 0) {
                const std::string name = "artist " + std::to_string(n);
                artist.bind(1, util::Uuid::v4().to_string()).bind(2, kLibrary).bind(3, name);
                artist.bind(4, name).bind(5, hash);
                artist.run();
                artist.reset();
            }
        }
        tx.commit();
    }
    media::SweepReport report;
    std::int64_t longest_wait_us = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread writer([&] {
            while (!done.load()) {
                const auto asked = Clock::now();
                { auto guard = storage::write_lock(*db); }
                const auto waited =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - asked);
                longest_wait_us = std::max<std::int64_t>(longest_wait_us, waited.count());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        report = media::sweep_store(*db, folder);
        done = true;
        writer.join();
    }
    state.counters["rows_deleted_last"] = static_cast<double>(report.rows);
    state.counters["dead_links"] = static_cast<double>(report.dead_links);
    state.counters["longest_lock_wait_ms"] = static_cast<double>(longest_wait_us) / 1000.0;
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_SweepHundredThousand)->Unit(benchmark::kMillisecond)->Iterations(3);

// One search whose 20 previews are each paced by the Deezer gate at 4 a second.
void BM_PortraitSearchTwentyPreviews(benchmark::State& state) {
    const std::string jpeg = std::string("\xff\xd8\xff", 3) + "preview";
    std::string origin; // set once the stand-in listens
    test::StubHttp fake([&](const std::string& head) -> test::StubReply {
        if (head.starts_with("GET /img/")) {
            return {"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                    std::to_string(jpeg.size() + 3) + "\r\nConnection: close\r\n\r\n" + jpeg +
                    head.substr(9, 3)};
        }
        std::string data;
        for (int n = 100; n < 120; ++n) {
            data += std::string(data.empty() ? "" : ",") + R"({"id":)" + std::to_string(n) +
                    R"(,"name":"A","picture_big":")" + origin + "/img/" + std::to_string(n) +
                    R"("})";
        }
        return test::http_reply(200, R"({"data":[)" + data + "]}");
    });
    origin = fake.origin();
    BenchDir dir("tw-bench-portraits-");
    auto db = library_database(dir.path / "tarnwick.db", dir.path / "music");
    config::MetadataSettings settings;
    settings.providers = {config::MetadataProvider::Deezer};
    settings.deezer_url = fake.origin();
    auto providers =
        remote::enrichment::metadata_providers_from_config(*db, settings, dir.path / "artwork");
    const std::string artist = util::Uuid::v4().to_string();
    db->acquire()->exec("INSERT INTO artist (id, library_id, name, canonical_name, created_at, "
                        "updated_at) VALUES ('" +
                        artist + "', '" + kLibrary + "', 'A', 'a', 1, 1)");
    std::size_t kept = 0;
    for (auto _ : state) {
        const util::Uuid search = util::Uuid::v4();
        auto insert = db->acquire();
        insert->exec("INSERT INTO artist_image_search (id, artist_id, query_key, searched_by, "
                     "searched_at) VALUES ('" +
                     search.to_string() + "', '" + artist +
                     "', 'a', '00000000-0000-4000-8000-000000000001', " +
                     std::to_string(util::now_millis()) + ")");
        const auto outcome = remote::enrichment::run_portrait_search(
            *db, dir.path / "artwork", *providers, search, "A",
            Clock::now() + std::chrono::minutes(5), util::now_millis() + 300000, {});
        if (const auto* list = std::get_if<remote::enrichment::Candidates>(&outcome)) {
            kept = list->size();
        }
    }
    state.counters["candidates"] = static_cast<double>(kept);
}
BENCHMARK(BM_PortraitSearchTwentyPreviews)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace tarnwick::bench
