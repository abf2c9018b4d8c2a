#pragma once

// A small HTTP/1.1 server on 127.0.0.1 standing in for an outside service: each connection
// carries one request, answered with the raw bytes the test's handler returns (after an
// optional delay that the server's stop cuts short). Requests are recorded: the head, and the
// body its Content-Length announces after it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::test {

struct StubReply {
    std::string bytes; // the whole answer as sent
    std::chrono::milliseconds delay{0};
};

// "HTTP/1.1 <status> X" with a Content-Length and the body.
inline StubReply http_reply(int status, const std::string& body,
                            std::chrono::milliseconds delay = {}) {
    return {"HTTP/1.1 " + std::to_string(status) +
                " X\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
            delay};
}

class StubHttp {
public:
    using Handler = std::function<StubReply(const std::string& head)>;

    explicit StubHttp(Handler handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 128) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("stub server: no socket");
        }
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~StubHttp() { stop(); }
    StubHttp(const StubHttp&) = delete;
    StubHttp& operator=(const StubHttp&) = delete;

    void stop() {
        {
            std::lock_guard guard(mutex_);
            if (stopping_) {
                return;
            }
            stopping_ = true;
        }
        woken_.notify_all();
        if (acceptor_.joinable()) {
            acceptor_.join();
        }
        for (auto& worker : workers_) {
            worker.join();
        }
        ::close(listener_);
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> requests() const {
        std::lock_guard guard(mutex_);
        return requests_;
    }
    std::size_t request_count() const {
        std::lock_guard guard(mutex_);
        return requests_.size();
    }
    // Arrival times of the requests, in order.
    std::vector<std::chrono::steady_clock::time_point> arrivals() const {
        std::lock_guard guard(mutex_);
        return arrivals_;
    }
    // Waits until `n` requests arrived, at most `limit`.
    bool wait_requests(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return woken_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
    }

private:
    void accept_loop() {
        while (true) {
            pollfd poll_fd{listener_, POLLIN, 0};
            const int ready = ::poll(&poll_fd, 1, 50);
            {
                std::lock_guard guard(mutex_);
                if (stopping_) {
                    return;
                }
            }
            if (ready <= 0) {
                continue;
            }
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) {
                continue;
            }
            std::lock_guard guard(mutex_);
            workers_.emplace_back([this, connection] { serve(connection); });
        }
    }

    void serve(int connection) {
        timeval limit{10, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            head.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t head_end = head.find("\r\n\r\n");
        const std::size_t wanted = head_end == std::string::npos
                                       ? 0
                                       : head_end + 4 + announced_length(head.substr(0, head_end));
        while (head.size() < wanted) {
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            head.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard guard(mutex_);
            requests_.push_back(head);
            arrivals_.push_back(std::chrono::steady_clock::now());
        }
        woken_.notify_all();
        const StubReply reply = handler_(head);
        {
            std::unique_lock lock(mutex_);
            woken_.wait_for(lock, reply.delay, [&] { return stopping_; });
        }
        std::size_t sent = 0;
        while (sent < reply.bytes.size()) {
            const ssize_t n = ::send(connection, reply.bytes.data() + sent,
                                     reply.bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(connection, SHUT_RDWR);
        ::close(connection);
    }

    static std::size_t announced_length(const std::string& head) {
        std::string lower = head;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const std::size_t at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos) {
            return 0;
        }
        return static_cast<std::size_t>(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
    }

    Handler handler_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
    mutable std::mutex mutex_;
    std::condition_variable woken_;
    std::vector<std::string> requests_;
    std::vector<std::chrono::steady_clock::time_point> arrivals_;
    bool stopping_ = false;
};

} // namespace tarnwick::test
