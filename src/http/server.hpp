#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "http/app.hpp"
#include "http/body_budget.hpp"
#include "http/spool_body.hpp"

// The HTTP/1.1 server: Asio I/O threads (one per core) read requests and write responses;
// handlers run on a bounded worker pool and keep their thread for the whole call (or on the I/O
// side for routes that never block); long-lived bodies are driven by the I/O side. Beast and
// Asio stay inside src/http (io.hpp and the files that include it).
namespace tarnwick::http {

// Removes the bodies a stopped process left in its spool folder (they belonged to requests that
// ended with it). Nothing else in the folder is touched.
void clear_spool(const std::filesystem::path& dir);

struct ServerOptions {
    std::size_t io_threads = 0;     // 0: one per core
    std::size_t worker_threads = 0; // 0: twice the cores, at least 4
    // Requests waiting for a worker; beyond it a request is answered 503 with retry-after.
    // 0: 128 per worker thread (see server.cpp).
    std::size_t queue_limit = 0;
    // Open connections at once; 0: sized from the descriptor limit. Beyond it the listener
    // waits for a connection to end before it accepts the next.
    std::size_t max_connections = 0;
    // Largest request head (request line and headers) in bytes; larger heads are answered 431
    // (414 when the request line alone is too long).
    std::uint32_t header_limit = 16384;
    // How long an idle keep-alive connection may wait for its next request, and how long one
    // read of a request body may wait for bytes.
    std::chrono::milliseconds read_timeout{std::chrono::seconds(60)};
    // How long a request head may take to arrive once its first byte has.
    std::chrono::milliseconds header_timeout{std::chrono::seconds(10)};
    // How long one write may wait for the client to take the bytes.
    std::chrono::milliseconds write_timeout{std::chrono::seconds(30)};
    // The process's budget for request bodies held in memory, shared by every server of the
    // process; none: each body is bounded by its route's limit alone.
    std::shared_ptr<BodyBudget> body_budget;
    // How long a body that does not fit the budget may wait for room (never past its request's
    // deadline) before the request is answered 503 with retry-after.
    std::chrono::milliseconds body_budget_wait{std::chrono::seconds(5)};
    // Where the bodies of routes that read them as files are written; empty: those bodies are
    // held in memory like any other.
    std::filesystem::path spool_dir;
    // The spool folder's bytes and bodies per caller, shared by every server of the process;
    // none: bounded by the routes' limits alone.
    std::shared_ptr<SpoolBudget> spool_budget;
    // After `shutdown`, how long open connections may take to finish before they are closed.
    std::chrono::milliseconds drain_timeout{std::chrono::seconds(10)};
    // Set for the Home Assistant ingress listener: only these peers are served (others are
    // closed unread, nothing sent), and every request must name its prefix in x-ingress-path
    // before anything else of it is looked at.
    std::optional<std::vector<config::IpNetwork>> ingress_peers;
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
    // and then close their connections; whatever is still open after the drain time-out is
    // closed. Returns at once; safe to call from any thread (and from a signal-watching
    // thread) more than once.
    void shutdown();
    // Blocks until every connection has ended and the threads have stopped.
    void wait();

    struct Impl; // the Asio side, defined in server.cpp

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace tarnwick::http
