// How soon an outbound exchange ends once its stop is requested, while the peer has taken the
// connection and never answers (a provider that hangs): the time from the stop request to the
// exchange's return, p50 and the longest, with a time limit far beyond the run. And the memory a
// 100 MB provider answer leaves (with its length announced, and without: read to the close),
// read under the metadata providers' cap: the resident set before, just after and 1 s after,
// the body kept and the seconds until the exchange returned.

#include "remote/http/outbound.hpp"

#include "core/provider_helpers.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

// A loopback listener whose connections the kernel accepts and nobody ever reads or answers.
struct SilentPeer {
    int fd = -1;
    std::uint16_t port = 0;
    SilentPeer() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 64) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no loopback listener");
        }
        port = ntohs(address.sin_port);
    }
    ~SilentPeer() { ::close(fd); }
};

void BM_StopWhileThePeerIsSilent(benchmark::State& state) {
    SilentPeer peer;
    const auto client = remote::http::Client::build({});
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port) + "/portrait.jpg";
    std::vector<double> ms;
    for (auto _ : state) {
        std::stop_source source;
        const std::stop_token token = source.get_token();
        Clock::time_point stopped_at;
        std::jthread stopper([&] {
            // Long enough for the request to be sent and the wait for the answer to begin.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stopped_at = Clock::now();
            source.request_stop();
        });
        const auto answer =
            client->get(url, {.time_limit = std::chrono::minutes(10), .stop = &token});
        const auto returned = Clock::now();
        stopper.join();
        if (!answer.cancelled) {
            state.SkipWithError("the exchange was not cut by its stop");
            return;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(returned - stopped_at).count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["stop_to_return_p50_ms"] = ms[ms.size() / 2];
    state.counters["stop_to_return_max_ms"] = ms.back();
}
BENCHMARK(BM_StopWhileThePeerIsSilent)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The resident set now, in MiB.
double resident_mib() {
    long pages = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

// A loopback peer that answers every request with 100 MB of JSON-looking bytes, its length
// announced or not, and closes.
struct FloodingPeer {
    SilentPeer listener;
    std::atomic<bool> done{false};
    std::jthread serving;
    explicit FloodingPeer(bool announce_length) {
        serving = std::jthread([this, announce_length] {
            while (!done.load()) {
                const int client = ::accept(listener.fd, nullptr, nullptr);
                if (client < 0) {
                    return;
                }
                char request[4096];
                (void)::recv(client, request, sizeof request, 0);
                constexpr std::size_t total = 100u << 20;
                std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
                head += announce_length ? "Content-Length: " + std::to_string(total) + "\r\n"
                                        : std::string("Connection: close\r\n");
                head += "\r\n";
                (void)::send(client, head.data(), head.size(), MSG_NOSIGNAL);
                const std::string block(1 << 16, ' ');
                for (std::size_t sent = 0; sent < total && !done.load(); sent += block.size()) {
                    if (::send(client, block.data(), block.size(), MSG_NOSIGNAL) <= 0) {
                        break; // the client stopped reading
                    }
                }
                ::close(client);
            }
        });
    }
    ~FloodingPeer() {
        done = true;
        ::shutdown(listener.fd, SHUT_RDWR);
    }
};

// range(0): 1 when the answer announces its length.
void BM_HundredMegabyteProviderAnswer(benchmark::State& state) {
    FloodingPeer peer(state.range(0) == 1);
    state.SetLabel(state.range(0) == 1 ? "length announced" : "read to the close");
    const auto client = remote::http::Client::build({});
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.listener.port) + "/artist";
    const double before = resident_mib();
    double seconds = 0;
    std::size_t kept = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto answer = client->get(url, {.time_limit = std::chrono::seconds(60),
                                              .cap = core::metadata::provider_body_cap});
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        kept = answer.body.size();
    }
    const double just_after = resident_mib();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    state.counters["rss_before_mib"] = before;
    state.counters["rss_after_mib"] = just_after;
    state.counters["rss_1s_after_mib"] = resident_mib();
    state.counters["body_kept_bytes"] = static_cast<double>(kept);
    state.counters["seconds"] = seconds;
}
BENCHMARK(BM_HundredMegabyteProviderAnswer)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
