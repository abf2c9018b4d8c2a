// Scrobble delivery: the drain's rate against a destination answering at once (10,000 rows, one
// pass), a pass against one that never answers (about batch x time-out), the memory a 100 MB
// reply or a lying Content-Length costs the Maloja client, and the longest write-lock hold of a
// purge of 100,000 finished rows (what any other writer may wait).
//
//     build/bench/bench_scrobbling --benchmark_counters_tabular=true

#include "auth/instance_key.hpp"
#include "remote/scrobbling/maloja.hpp"
#include "remote/scrobbling/scrobble_drain.hpp"
#include "remote/scrobbling/scrobble_purge.hpp"
#include "services/scrobbling/scrobble_links.hpp"
#include "state/app_state.hpp"
#include "support.hpp"
#include "util/clock.hpp"

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

namespace tarnwick::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Immediate : public remote::scrobbling::ScrobbleAdapter {
public:
    remote::scrobbling::Submission submit(const remote::scrobbling::ScrobbleListen&,
                                          std::string_view,
                                          const remote::scrobbling::Cancel&) const override {
        return {remote::scrobbling::ScrobbleVerdict::accepted()};
    }
};

class Silent : public remote::scrobbling::ScrobbleAdapter {
public:
    remote::scrobbling::Submission submit(const remote::scrobbling::ScrobbleListen&,
                                          std::string_view,
                                          const remote::scrobbling::Cancel& cancel) const override {
        std::this_thread::sleep_until(*cancel.deadline);
        return {};
    }
};

// A database with `accounts` accounts, each with one ListenBrainz link, and `rows` due rows
// spread over them.
struct Scene {
    Scene(int accounts, int rows,
          std::shared_ptr<const remote::scrobbling::ScrobbleAdapter> adapter)
        : dir("tw-bench-scrobble-") {
        state.db = library_database(dir.path / "tarnwick.db", dir.path);
        std::array<std::uint8_t, 32> bytes{};
        state.instance_key = std::make_shared<auth::InstanceKey>(bytes);
        state.services = std::make_shared<services::DomainServices>();
        const services::scrobbling::DeclaredDestinations declared{{{"listenbrainz", "lb"}, "f"}};
        auto map = std::make_shared<remote::scrobbling::AdapterMap>();
        (*map)[{config::ScrobbleProvider::ListenBrainz, "lb"}] = std::move(adapter);
        state.remote->scrobble_adapters = map;
        std::vector<std::string> link_ids;
        for (int i = 0; i < accounts; ++i) {
            const util::Uuid account = util::Uuid::v4();
            state.db->acquire()->exec("INSERT INTO account (id, username, password_hash, role, "
                                      "created_at, updated_at) VALUES ('" +
                                      account.to_string() + "', 'u" + std::to_string(i) +
                                      "', 'x', 'user', 0, 0)");
            link_ids.push_back(services::scrobbling::create_link(
                                   *state.db, *state.instance_key, declared, account,
                                   config::ScrobbleProvider::ListenBrainz, "lb", "token")
                                   .to_string());
        }
        auto conn = state.db->acquire();
        conn->exec("BEGIN");
        for (int i = 0; i < rows; ++i) {
            auto stmt = conn->prepare(
                "INSERT INTO scrobble_outbox (public_id, link_id, played_at, title, artists_json, "
                "state, next_attempt_at, created_at, updated_at) VALUES (?, ?, 0, 'Song', "
                "'[\"A\"]', 'pending', 0, 0, 0)");
            stmt.bind(1, util::Uuid::v4().to_string()).bind(2, link_ids[i % link_ids.size()]);
            stmt.run();
        }
        conn->exec("COMMIT");
    }
    BenchDir dir;
    state::AppState state;
};

// 10,000 rows in one pass against a destination that answers at once.
void BM_DrainAnsweringAtOnce(benchmark::State& state) {
    constexpr int rows = 10000;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Scene scene(4, rows, std::make_shared<Immediate>());
        scene.state.services->scrobble.batch = rows;
        state.ResumeTiming();
        const auto start = Clock::now();
        const auto report = remote::scrobbling::drain(scene.state);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (report.accepted != rows) {
            state.SkipWithError("not every row was sent");
        }
    }
    state.counters["rows_per_s"] = rows / seconds;
}
BENCHMARK(BM_DrainAnsweringAtOnce)->Unit(benchmark::kMillisecond)->Iterations(1);

// A batch of 3 rows on 3 links against a destination that never answers, time-out 1 s.
void BM_DrainNeverAnswering(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Scene scene(3, 3, std::make_shared<Silent>());
        scene.state.services->scrobble.batch = 3;
        scene.state.services->scrobble.request_timeout = config::Duration::from_secs(1);
        state.ResumeTiming();
        const auto report = remote::scrobbling::drain(scene.state);
        if (report.uncertain != 3) {
            state.SkipWithError("the rows did not become uncertain");
        }
    }
}
BENCHMARK(BM_DrainNeverAnswering)->Unit(benchmark::kMillisecond)->Iterations(1);

// Serves one connection: the head `head`, then `total` bytes of body in 64 KiB pieces, never
// holding more than one piece.
class Streamer {
public:
    Streamer(std::string head, std::uint64_t total) : head_(std::move(head)), total_(total) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~Streamer() {
        thread_.request_stop();
        thread_.join();
        ::close(listener_);
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void serve(const std::stop_token& stop) {
        pollfd fd{listener_, POLLIN, 0};
        while (!stop.stop_requested() && ::poll(&fd, 1, 50) <= 0) {
        }
        if (stop.stop_requested()) {
            return;
        }
        const int connection = ::accept(listener_, nullptr, nullptr);
        char buffer[65536];
        ::recv(connection, buffer, sizeof buffer, 0);
        ::send(connection, head_.data(), head_.size(), MSG_NOSIGNAL);
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        for (std::uint64_t sent = 0; sent < total_ && !stop.stop_requested();) {
            const ssize_t n = ::send(connection, buffer, sizeof buffer, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::uint64_t>(n);
        }
        ::close(connection);
    }
    std::string head_;
    std::uint64_t total_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::jthread thread_;
};

void maloja_against(benchmark::State& state, const std::string& head, std::uint64_t total) {
    const double before = peak_rss_mib();
    for (auto _ : state) {
        Streamer streamer(head, total);
        const auto client = remote::scrobbling::new_maloja_client(
            remote::http::build_destination_client(30s), streamer.origin());
        const auto done = client->submit({.title = "T"}, "k", {Clock::now() + 30s});
        benchmark::DoNotOptimize(done);
    }
    state.counters["peak_rss_growth_MiB"] = peak_rss_mib() - before;
}

// 100 MB of chunked reply: refused at the 2 MiB ceiling.
void BM_MalojaHundredMegabyteReply(benchmark::State& state) {
    maloja_against(state,
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nConnection: close\r\n\r\n",
                   100000000);
}
BENCHMARK(BM_MalojaHundredMegabyteReply)->Unit(benchmark::kMillisecond)->Iterations(1);

// A Content-Length of 100 followed by 100 MB: only the announced bytes are read.
void BM_MalojaLyingContentLength(benchmark::State& state) {
    maloja_against(state, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n",
                   100000000);
}
BENCHMARK(BM_MalojaLyingContentLength)->Unit(benchmark::kMillisecond)->Iterations(1);

// 100,000 finished rows purged in batches, while another writer measures its longest wait.
void BM_Purge100kLongestLockHold(benchmark::State& state) {
    double longest_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Scene scene(1, 0, std::make_shared<Immediate>());
        scene.state.db->acquire()->exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
            "INSERT INTO scrobble_outbox (public_id, link_id, played_at, title, artists_json, "
            "state, next_attempt_at, created_at, updated_at, terminal_at) SELECT 'p' || i, (SELECT "
            "id FROM scrobble_link), 0, 't', '[]', 'sent', 0, 0, 0, i FROM n");
        std::atomic<bool> done{false};
        std::atomic<std::int64_t> longest_us{0};
        std::jthread prober([&] {
            while (!done) {
                const auto start = Clock::now();
                { auto guard = storage::write_lock(*scene.state.db); }
                const auto waited =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start)
                        .count();
                longest_us = std::max<std::int64_t>(longest_us, waited);
                std::this_thread::sleep_for(100us);
            }
        });
        state.ResumeTiming();
        remote::scrobbling::purge_once(*scene.state.db, 0, util::now_millis());
        state.PauseTiming();
        done = true;
        prober.join();
        longest_ms = static_cast<double>(longest_us) / 1000.0;
        state.ResumeTiming();
    }
    state.counters["longest_lock_wait_ms"] = longest_ms;
}
BENCHMARK(BM_Purge100kLongestLockHold)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace tarnwick::bench
