// The update check's costs: version comparisons per second, and the memory a check run takes
// when the update service streams 100 MB or announces a length it never sends. A loopback
// server in this process answers; the counters `rss_growth_mib` give the growth of the peak
// resident set over the idle process during the fetches (2 MiB at most is the goal).
//
//     build/bench/bench_update_check

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "remote/update/update_check_client.hpp"

namespace tarnwick::bench {
namespace {

using namespace std::chrono_literals;
namespace update_check = remote::update;

// The peak resident set (VmHWM) in KiB.
long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// Answers every connection with `head` and then `body_bytes` bytes of "x", written in 64 KiB
// pieces as fast as the reader takes them.
class StreamingService {
public:
    StreamingService(std::string head, std::uint64_t body_bytes)
        : head_(std::move(head)), body_bytes_(body_bytes) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 16);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~StreamingService() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/m"; }

private:
    void serve() {
        const std::string piece(65536, 'x');
        while (!stopping_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            char buffer[4096];
            (void)::recv(fd, buffer, sizeof buffer, 0);
            bool open = ::send(fd, head_.data(), head_.size(), MSG_NOSIGNAL) > 0;
            for (std::uint64_t sent = 0; open && sent < body_bytes_; sent += piece.size()) {
                open = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) > 0;
            }
            ::close(fd);
        }
    }

    std::string head_;
    std::uint64_t body_bytes_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

void fetch_against(benchmark::State& state, const std::string& head, std::uint64_t body_bytes,
                   update_check::UpdateCheckFailure expected) {
    // One run against a service answering 404 first, so that the HTTP library's own first-use
    // allocations count as idle, and no body has been read yet.
    {
        StreamingService warm("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 0);
        config::UpdateCheckSettings settings;
        settings.manifest_url = warm.base();
        (void)update_check::fetch_manifest(*update_check::UpdateCheckClient::build(settings),
                                           update_check::Channel::Stable,
                                           std::chrono::steady_clock::now() + 15s);
    }
    const long idle = peak_kib();
    StreamingService service(head, body_bytes);
    config::UpdateCheckSettings settings;
    settings.manifest_url = service.base();
    const auto client = update_check::UpdateCheckClient::build(settings);
    for (auto _ : state) {
        const auto outcome = update_check::fetch_manifest(*client, update_check::Channel::Stable,
                                                          std::chrono::steady_clock::now() + 15s);
        const auto* failure =
            outcome ? std::get_if<update_check::UpdateCheckFailure>(&*outcome) : nullptr;
        if (!failure || *failure != expected) {
            state.SkipWithError("unexpected outcome");
            return;
        }
    }
    state.counters["rss_growth_mib"] = static_cast<double>(peak_kib() - idle) / 1024.0;
}

// 100 MB of body, announced: refused from the announcement.
void BM_AnnouncedHundredMegabytes(benchmark::State& state) {
    fetch_against(state, "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n", 100000000,
                  update_check::UpdateCheckFailure::Unreadable);
}
BENCHMARK(BM_AnnouncedHundredMegabytes)->Unit(benchmark::kMillisecond)->Iterations(3);

// 100 MB streamed without a length (until the connection closes): cut at the cap.
void BM_StreamedHundredMegabytes(benchmark::State& state) {
    fetch_against(state, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", 100000000,
                  update_check::UpdateCheckFailure::Unreadable);
}
BENCHMARK(BM_StreamedHundredMegabytes)->Unit(benchmark::kMillisecond)->Iterations(3);

// A length of 100 MB announced and a short body sent.
void BM_LyingLength(benchmark::State& state) {
    fetch_against(state, "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n", 65536,
                  update_check::UpdateCheckFailure::Unreadable);
}
BENCHMARK(BM_LyingLength)->Unit(benchmark::kMillisecond)->Iterations(3);

// Parsing two versions and comparing them, as a status answer does.
void BM_VersionCompare(benchmark::State& state) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"2.10.0", "2.9.0"},
        {"2.5.0-rc.1", "2.5.0"},
        {"1.0.0-alpha.beta", "1.0.0-alpha.1"},
        {"2.5.0+build.7", "2.4.0"},
    };
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& [a, b] = pairs[i++ % pairs.size()];
        benchmark::DoNotOptimize(update_check::is_newer(*update_check::parse_version(a),
                                                        *update_check::parse_version(b)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VersionCompare);

} // namespace
} // namespace tarnwick::bench
