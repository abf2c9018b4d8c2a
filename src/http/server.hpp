#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/app.hpp"

// The HTTP/1.1 server: Asio I/O threads (one per core) read requests and write responses;
// handlers run on a bounded worker pool and keep their thread for the whole call. Beast and
// Asio stay inside server.cpp.
namespace tarnwick::http {

struct ServerOptions {
    std::size_t io_threads = 0;     // 0: one per core
    std::size_t worker_threads = 0; // 0: twice the cores, at least 4
    // Largest request head (request line and headers) in bytes; larger heads are answered 431.
    std::uint32_t header_limit = 16384;
    // How long an idle keep-alive connection, or a slow client's head or body, may take.
    std::chrono::seconds read_timeout{60};
};

class Server {
public:
    Server(std::shared_ptr<const Application> app, ServerOptions options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds "host:port" ("127.0.0.1:0", "[::1]:8080", "0.0.0.0:4533"; port 0 picks a free
    // port), starts listening and serving. Throws std::runtime_error naming the address and
    // the system's error when binding fails.
    void start(std::string_view address);
    // Serves on an already listening TCP socket (taken over; closed at the end).
    void start_on(int listening_fd);

    // The bound local address, e.g. "127.0.0.1:41235".
    std::string bound_address() const;
    std::uint16_t bound_port() const;

    // Graceful stop: stop accepting, close idle connections, let requests in progress finish
    // and then close their connections. Returns at once; safe to call from any thread (and
    // from a signal-watching thread) more than once.
    void shutdown();
    // Blocks until every connection has ended and the threads have stopped.
    void wait();

    struct Impl; // the Asio side, defined in server.cpp

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace tarnwick::http
