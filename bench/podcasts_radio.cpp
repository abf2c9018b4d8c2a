// Podcast episodes and radio stations at the size of a large instance: 500 channels of 500
// episodes (250,000) with the account's bookmarks, and 100,000 stations of 1,000 accounts (the
// bench account holds the ceiling, 500). Reads report p50/p99 (TW_BENCH_PLANS=1 prints their
// query plans); the deletes time one statement each. The station-image budget runs with 10,000
// accounts on 64 threads and counts the allocations a call makes once its account is known. An
// episode of 100 MiB and one of 1 GiB are downloaded from a local server: the throughput, and
// the peak resident set after each (the body goes to disk through one buffer, so the rise is
// the same for both).
//
//     build/bench/bench_podcasts_radio

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "bench_catalogue.hpp"
#include "counted_allocations.hpp"
#include "remote/podcasts/podcast_episodes.hpp"
#include "remote/radio/radio_stations.hpp"
#include "state/app_state.hpp"
#include "support.hpp"

namespace {

using namespace tarnwick;
using tarnwick::bench::id_of;
using tarnwick::bench::id_text;

constexpr const char* kGenerate = R"SQL(
WITH RECURSIVE s(n) AS (SELECT 2 UNION ALL SELECT n + 1 FROM s WHERE n < 1000)
INSERT INTO account (id, username, password_hash, role, disabled, created_at, updated_at)
  SELECT printf('e0000000-0000-4000-8000-%012x', n), 'user' || n, 'x', 'user', 0, 1, 1 FROM s;
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 499)
INSERT INTO podcast_channel (id, feed_url, title, status, created_by, created_at, updated_at)
  SELECT printf('c0000000-0000-4000-8000-%012x', n), 'https://feeds.example/' || n,
         'Channel ' || n, 'completed', 'e0000000-0000-4000-8000-000000000001', 1, 1 FROM s;
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 249999)
INSERT INTO podcast_episode (id, channel_id, guid, title, published_at, enclosure_url, status,
                             created_at, updated_at)
  SELECT printf('d0000000-0000-4000-8000-%012x', n),
         printf('c0000000-0000-4000-8000-%012x', n % 500), 'g' || n, 'Episode ' || n,
         CASE WHEN n % 50 = 0 THEN NULL ELSE 1600000000000 + n * 60000 END,
         'https://media.example/' || n || '.mp3', CASE WHEN n % 10 = 0 THEN 'deleted' ELSE 'new'
         END, 1, 1 FROM s;
INSERT INTO podcast_bookmark (user_id, episode_id, position_ms, created_at, updated_at)
  SELECT 'e0000000-0000-4000-8000-000000000001', id, rowid, 1, 1 FROM podcast_episode
  WHERE rowid % 7 = 0;
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 99999)
INSERT INTO radio_station (id, user_id, name, stream_url, created_at, updated_at)
  SELECT printf('b0000000-0000-4000-8000-%012x', n),
         printf('e0000000-0000-4000-8000-%012x', CASE WHEN n < 500 THEN 1 ELSE 2 + n % 999 END),
         'Station ' || (n * 7919 % 100000), 'https://radio.example/' || n, 1, 1 FROM s;
COMMIT;
ANALYZE;
)SQL";

const storage::Database& data() {
    static bench::BenchDir dir("tw-bench-podcasts-");
    static const std::shared_ptr<storage::Database> db =
        bench::generated_database(dir.path / "tarnwick.db", 1, kGenerate);
    return *db;
}

const util::Uuid kBench = id_of('e', 1);

// One call per iteration, reported as p50 and p99.
void timed(benchmark::State& state, const std::function<std::size_t()>& call) {
    data();
    std::vector<double> ms;
    std::size_t items = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        items = call();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * ms.size()))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["items"] = static_cast<double>(items);
}

void BM_NewestEpisodes(benchmark::State& state) {
    const auto count = state.range(0);
    bench::print_plans(data(), [&] { remote::podcasts::newest_episodes(data(), kBench, count); });
    timed(state, [&] { return remote::podcasts::newest_episodes(data(), kBench, count).size(); });
}
BENCHMARK(BM_NewestEpisodes)->Arg(20)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_GetEpisode(benchmark::State& state) {
    const auto id = id_of('d', 123456);
    bench::print_plans(data(), [&] { remote::podcasts::get_episode(data(), kBench, id); });
    timed(state, [&] { return remote::podcasts::get_episode(data(), kBench, id).title.size(); });
}
BENCHMARK(BM_GetEpisode)->Unit(benchmark::kMicrosecond);

void BM_ListStations(benchmark::State& state) {
    bench::print_plans(data(), [&] { remote::radio::list_stations(data(), kBench); });
    timed(state, [&] { return remote::radio::list_stations(data(), kBench).size(); });
}
BENCHMARK(BM_ListStations)->Unit(benchmark::kMillisecond);

// One statement each, on rows not touched before.
void BM_DeleteStation(benchmark::State& state) {
    static long next = 500;
    timed(state, [&] {
        const long n = next++;
        remote::radio::delete_station(data(), id_of('e', 2 + (n % 999)), id_of('b', n));
        return std::size_t{1};
    });
}
BENCHMARK(BM_DeleteStation)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_DeleteEpisode(benchmark::State& state) {
    static state::AppState app = [] {
        state::AppState out;
        out.db = std::make_shared<storage::Database>(data());
        out.services = std::make_shared<services::DomainServices>();
        out.services->podcasts = std::make_shared<services::PodcastState>();
        out.services->podcasts->settings.folder = std::filesystem::temp_directory_path();
        return out;
    }();
    static long next = 1;
    timed(state, [&] {
        long n = next++;
        if (n % 10 == 0) {
            n = next++; // already deleted
        }
        remote::podcasts::delete_episode(app, id_of('d', n));
        return std::size_t{1};
    });
}
BENCHMARK(BM_DeleteEpisode)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// ---- the station-image budget ----

services::artwork::ArtworkFetchBudget& budget() {
    static services::artwork::ArtworkFetchBudget shared;
    return shared;
}

std::vector<util::Uuid> accounts() {
    std::vector<util::Uuid> out;
    for (long n = 0; n < 10000; ++n) {
        out.push_back(id_of('a', n));
    }
    return out;
}

void BM_ArtworkBudget(benchmark::State& state) {
    static const std::vector<util::Uuid> ids = accounts();
    if (state.thread_index() == 0) {
        for (const auto& id : ids) { // every account known before the timing
            remote::radio::allow_artwork_fetch(budget(), id, 0);
        }
    }
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 157;
    std::int64_t now = 0;
    const std::size_t before = allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            remote::radio::allow_artwork_fetch(budget(), ids[i % ids.size()], now += 1000));
        i += 7;
    }
    if (state.thread_index() == 0) {
        state.counters["allocations"] = static_cast<double>(allocations.load() - before);
    }
}
BENCHMARK(BM_ArtworkBudget)->Threads(1)->Threads(64)->UseRealTime();

// ---- one large download ----

// Answers every connection with `size` bytes that start like an MP3 file, written from one
// buffer.
class EpisodeServer {
public:
    explicit EpisodeServer(std::uint64_t size) : size_(size) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~EpisodeServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ep.mp3"; }

private:
    void serve() {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) {
            return;
        }
        char head[4096];
        ::recv(client, head, sizeof head, 0);
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " +
            std::to_string(size_) + "\r\nConnection: close\r\n\r\n";
        ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        std::string block(65536, 'a');
        block.replace(0, 3, "ID3");
        for (std::uint64_t sent = 0; sent < size_;) {
            const auto piece = std::min<std::uint64_t>(block.size(), size_ - sent);
            const auto wrote = ::send(client, block.data(), piece, MSG_NOSIGNAL);
            if (wrote <= 0) {
                break;
            }
            sent += static_cast<std::uint64_t>(wrote);
            block[0] = 'a'; // only the file's first bytes say what it is
        }
        ::close(client);
    }

    std::uint64_t size_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

void BM_DownloadEpisode(benchmark::State& state) {
    const auto size = static_cast<std::uint64_t>(state.range(0)) << 20;
    bench::BenchDir dir("tw-bench-download-");
    state::AppState app;
    storage::PoolOptions options;
    options.path = dir.path / "tarnwick.db";
    app.db = std::make_shared<storage::Database>(std::make_shared<storage::Pool>(options));
    app.db->migrate();
    app.services = std::make_shared<services::DomainServices>();
    app.services->podcasts = std::make_shared<services::PodcastState>();
    auto& settings = app.services->podcasts->settings;
    settings.folder = dir.path / "podcasts";
    settings.max_episode_bytes = std::uint64_t{4} << 30;
    settings.download_timeout = config::Duration::from_secs(600);
    remote::podcasts::DownloadSeams seams;
    seams.allow_loopback = true;
    const double rss_before = bench::peak_rss_mib();
    for (auto _ : state) {
        state.PauseTiming();
        EpisodeServer server(size);
        const util::Uuid id = util::Uuid::v4();
        app.db->acquire()->exec(
            "DELETE FROM podcast_channel; INSERT INTO account (id, username, password_hash, role, "
            "disabled, created_at, updated_at) VALUES ('" +
            id_text('e', 1) +
            "', 'a', 'x', 'admin', 0, 1, 1) ON CONFLICT DO NOTHING; INSERT INTO podcast_channel "
            "(id, feed_url, title, status, created_by, created_at, updated_at) VALUES ('" +
            id_text('c', 1) + "', 'https://f/', 'C', 'completed', '" + id_text('e', 1) +
            "', 1, 1); INSERT INTO podcast_episode (id, channel_id, guid, title, enclosure_url, "
            "status, created_at, updated_at) VALUES ('" +
            id.to_string() + "', '" + id_text('c', 1) + "', 'g', 't', '" + server.url() +
            "', 'downloading', 1, 1)");
        state.ResumeTiming();
        remote::podcasts::download_episode(app, id, nullptr, seams);
        state.PauseTiming();
        auto check = app.db->acquire()->cached("SELECT file_size FROM podcast_episode WHERE id=? "
                                               "AND status='completed'");
        check.bind(1, id.to_string());
        if (!check.step() || static_cast<std::uint64_t>(check.row().integer(0)) != size) {
            state.SkipWithError("the episode was not downloaded whole");
        }
        check.reset();
        std::filesystem::remove_all(settings.folder);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
    state.counters["peak_rss_rise_mib"] = bench::peak_rss_mib() - rss_before;
    state.counters["peak_rss_mib"] = bench::peak_rss_mib();
}
BENCHMARK(BM_DownloadEpisode)->Arg(100)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
