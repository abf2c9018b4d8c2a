// How soon an outbound exchange ends once its stop is requested, while the peer has taken the
// connection and never answers (a provider that hangs): the time from the stop request to the
// exchange's return, p50 and the longest, with a time limit far beyond the run.

#include "remote/http/outbound.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
    const auto client = remote::http::outbound::Client::build({});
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

} // namespace
