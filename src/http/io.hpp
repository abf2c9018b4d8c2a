#pragma once

// The server's I/O side, shared by the listener, the connections and the body drivers. Only
// files of src/http include this header: Beast and Asio stay behind it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "http/app.hpp"
#include "http/body.hpp"
#include "http/server.hpp"
#include "http/shed_log.hpp"
#include "http/spool_body.hpp"
#include "util/worker_pool.hpp"

namespace tarnwick::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using error_code = beast::error_code;

inline constexpr std::string_view server_log_target = "tarnwick_server::http::server";

class Connection;

// What every connection of one server shares.
struct Core {
    // `io_threads` registries of connections, one per I/O thread: a thread adds and removes its
    // own connections under its own lock, never waiting for another thread's.
    Core(std::shared_ptr<const Application> application, ServerOptions opts,
         std::size_t worker_threads, std::size_t queue_limit, std::size_t io_threads);

    std::shared_ptr<const Application> app;
    ServerOptions options;
    util::WorkerPool workers;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> open_connections{0};
    std::size_t connection_limit = 0;
    // The connections a WebSocket holds: at most three quarters of the limit, so sockets never
    // take the room requests are answered in.
    std::atomic<std::size_t> open_upgrades{0};
    std::size_t upgrade_limit() const noexcept {
        return std::max<std::size_t>(1, connection_limit - connection_limit / 4);
    }
    // Near the limit (within an eighth of it) a connection waiting for a head gets less time.
    bool crowded() const noexcept {
        return open_connections.load(std::memory_order_relaxed) >=
               connection_limit - connection_limit / 8;
    }
    // At the limit: connections that have waited more than a moment for a head (a first byte,
    // or the rest of a head) are closed to make room; at most a few times a second.
    void close_waiting();
    // Called (on any thread) whenever a connection ends: the listeners resume accepting.
    std::function<void()> on_connection_closed;

    // In the registry of the connection's I/O thread (`Connection::shard`).
    void add(const std::shared_ptr<Connection>& connection);
    void remove(Connection* connection);
    // The connections alive right now.
    std::vector<std::shared_ptr<Connection>> live();

private:
    std::atomic<std::int64_t> last_sweep_{0}; // steady clock, ms
    struct Registry {
        std::mutex mutex;
        std::list<std::weak_ptr<Connection>> connections;
    };
    std::vector<std::unique_ptr<Registry>> registries_;
    friend class Connection;
};

// One client connection: reads requests, runs them, writes the answers, and hands long-lived
// bodies to their drivers (the functions below).
class Connection : public std::enable_shared_from_this<Connection> {
public:
    // `socket` was accepted non-blocking by the I/O thread numbered `shard`, from `peer`
    // ("ip:port").
    Connection(tcp::socket socket, std::shared_ptr<Core> core, std::size_t shard, std::string peer);
    ~Connection();

    void start();
    // The drain: an idle connection closes now, a busy one after its answer.
    void stop();
    // The drain deadline: closes now, whatever it is doing.
    void abort();

    // ---- for the body drivers (all on the connection's executor) ----
    net::any_io_executor executor() { return stream_.get_executor(); }
    Core& core() { return *core_; }
    // Writes with the write time-out; `done` gets the outcome.
    void write(std::vector<net::const_buffer> buffers, std::function<void(error_code)> done);
    // The driver has finished: cleanly (the connection may serve its next request) or not
    // (the connection is closed, the transfer broken).
    void body_done(bool clean);
    // Called once when the connection closes before the driver finished (drain, client gone,
    // time-out), so the driver can drop what it holds.
    void on_cancel(std::function<void()> cancel) { cancel_ = std::move(cancel); }
    // Watches for a client that goes away while nothing is being written to it.
    void watch_peer();
    // The plain TCP socket, for a driver that hands file pages to the kernel (sendfile) and
    // waits for room itself, under `core().options.write_timeout`.
    tcp::socket& socket() { return stream_.socket(); }
    bool closed() const noexcept { return closed_; }
    // Makes the socket non-blocking for a driver's own system calls (once per connection).
    void make_non_blocking();
    // Hands the socket and what was read beyond the request over (WebSocket upgrade).
    beast::tcp_stream take_stream() {
        upgraded_ = true;
        return std::move(stream_);
    }
    beast::flat_buffer take_buffer() { return std::move(buffer_); }
    const bhttp::request<SpoolBody>& request_head() const { return parser_->get(); }
    const Request& request() const noexcept { return request_; }
    const std::vector<util::LogField>& span_fields() const noexcept { return span_fields_; }
    void close();
    // Closes the connection when it has been waiting for a head since before `since`.
    void close_if_waiting(std::chrono::steady_clock::time_point since);

    std::list<std::weak_ptr<Connection>>::iterator registration;
    const std::size_t shard;

private:
    void wait_request();
    void read_head();
    void parse_head();
    // The read of a request head (or the wait for one) must end by `limit` from now, or the
    // connection closes.
    void read_within(std::chrono::milliseconds limit);
    // Brings the read timer in line with the deadline before the connection waits for bytes;
    // nothing while it is already due no later than the deadline.
    void wait_within_deadline();
    void arm_read_timer();
    void read_ended();
    void on_head(error_code ec);
    bool refuse_malformed_head();
    // On the ingress listener: answers a request naming no acceptable prefix (true), or
    // attaches the prefix to the request (false).
    bool refuse_without_prefix(bool has_body);
    void begin_request();
    // Takes the body's bytes from the process's budget: true to read it now; false when the
    // connection waits for room (then reads on, or answers 503) or has answered already.
    // True when the route's body goes to a file of the spool folder (the budget is not asked).
    bool spools_body();
    // A spooled body's route judges the head on a worker first (access check and admission);
    // a refusal answers at once, the body unread.
    void admit_body();
    void on_admitted(std::optional<Response> refusal,
                     std::shared_ptr<const auth::Principal> principal, std::uint64_t body_limit);
    // Takes the body's share of the spool budget and reads it to its file.
    void spool_body();
    // Removes the file of a spooled body that failed while it was read.
    void discard_spooled_body();
    bool reserve_body();
    void on_budget(std::shared_ptr<const void> hold);
    // The interim answer a client asked for, then the body.
    void continue_body();
    void read_body();
    void on_body(error_code ec);
    // A route that takes over-limit bodies itself: its handler runs flagged, then the close.
    void hand_over_unreadable_body();
    void start_route_timer();
    void dispatch();
    void deliver(Response response, Coding coding);
    void send(Response response);
    void send_prepared(Response response, Coding coding);
    void write_answer(bool keep);
    void after_write(error_code ec, bool keep);
    void answer_and_close(Response response);
    // Refuses the request 503 because no worker can take it, or no room in the body budget came
    // in time (logged as shed, not failed).
    void shed(Shed reason = Shed::Workers);
    void linger_close();
    // Small answers go out at once on a connection that carries more than one write (keep-alive,
    // a body driver's pieces); an answer of one write before the close needs no socket option.
    void send_without_delay();

    beast::tcp_stream stream_;
    std::shared_ptr<Core> core_;
    net::steady_timer timer_;
    bool route_timer_ = false; // `timer_` is armed for this request's deadline
    net::steady_timer read_timer_;
    std::optional<std::chrono::steady_clock::time_point> read_deadline_;
    std::optional<std::chrono::steady_clock::time_point> read_timer_at_; // when armed
    std::uint64_t read_timer_arms_ = 0;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<SpoolBody>> parser_;
    std::size_t head_bytes_ = 0; // of the head being read, taken by the parser so far
    std::size_t head_lines_ = 0;
    Request request_;
    Application::Plan plan_;
    Response response_;
    Coding coding_ = Coding::Identity;
    std::string head_text_;
    std::string frame_text_;
    std::optional<std::pair<Response, Coding>> deferred_;
    std::function<void()> cancel_;
    std::vector<util::LogField> span_fields_;
    std::chrono::steady_clock::time_point start_;
    std::string peer_;
    bool keep_alive_ = false;
    bool keep_ = false; // the answer being written keeps the connection
    bool close_after_ = false;
    bool shed_ = false; // the answer going out is a shed request's 503
    Shed shed_reason_ = Shed::Workers;
    bool idle_ = true;
    std::chrono::steady_clock::time_point waiting_since_; // for the head, while `idle_`
    bool holds_upgrade_ = false;                          // counted in `Core::open_upgrades`
    bool closed_ = false;
    bool writing_ = false;
    bool watching_ = false;
    bool reading_ = false;  // a body read is pending
    bool upgraded_ = false; // the socket belongs to a WebSocket now
    bool non_blocking_ = false;
    bool no_delay_ = false;
    std::uint64_t budget_ticket_ = 0; // waiting for room in the body budget
    std::optional<net::steady_timer> budget_timer_;
    // Set once the current request has its answer (handler, 408 or refusal).
    std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
};

// ---- the head of an answer ----

// "HTTP/1.1 200 OK\r\n" and the response's headers, without the blank line.
std::string status_and_headers(const Response& response, bool keep);
// The whole head of a file body of `length` bytes, with its blank line.
std::string file_head(const Response& response, bool keep, std::uint64_t length);
// The framing of one chunk of `size` bytes: "1a2b\r\n".
std::string chunk_size_line(std::size_t size);
inline constexpr std::string_view chunk_end = "\r\n";
inline constexpr std::string_view last_chunk = "0\r\n\r\n";

// The buffers of one write of a chunked body: the head when not yet sent (non-empty), the
// piece as a chunk when not empty (its size line kept in `size_line`), the last chunk when
// `last`. The strings must outlive the write.
std::vector<net::const_buffer> chunked_write(const std::string& head, std::string_view piece,
                                             std::string& size_line, bool last);

// ---- body drivers: each takes over from the connection once the head is ready ----
// `head` is the complete head (with its blank line), sent together with the first piece.

void drive_computed(const std::shared_ptr<Connection>& connection, Response response,
                    std::string head, Coding coding, bool head_only);
void drive_file(const std::shared_ptr<Connection>& connection, std::shared_ptr<FileBody> file,
                std::string head, bool head_only);
void drive_pipe(const std::shared_ptr<Connection>& connection, std::shared_ptr<PipeBody> pipe,
                std::string head, Coding coding, bool head_only);
void drive_channel(const std::shared_ptr<Connection>& connection,
                   std::shared_ptr<ChannelBody> channel, std::string head, bool head_only);
void drive_upgrade(const std::shared_ptr<Connection>& connection,
                   std::shared_ptr<WebSocketUpgrade> upgrade, Response response);

} // namespace tarnwick::http

namespace tarnwick::http {

// The accept loop of one I/O thread: it takes connections from its own listening socket and
// serves them on its own thread, so no connection is handed from one thread to another. It backs
// off when descriptors run out (logged once per episode), and stops accepting while the
// connection limit is reached.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    // `acceptor` belongs to the I/O context of thread `shard`.
    Listener(tcp::acceptor acceptor, std::shared_ptr<Core> core, std::size_t shard);

    void start();
    // Stops accepting; any thread.
    void stop();
    // A connection ended: accept again if the limit held the loop; any thread, and cheap when
    // the loop is not held.
    void resume();

private:
    void accept();
    // Takes what the listening socket holds, a bounded number per turn.
    void take();
    void serve(int fd, const sockaddr_storage& address, socklen_t length);
    void back_off(int error);

    tcp::acceptor acceptor_;
    std::shared_ptr<Core> core_;
    const std::size_t shard_;
    net::steady_timer backoff_;
    bool waiting_ = false;
    std::atomic<bool> at_limit_{false};
    bool limit_logged_ = false;
    bool out_of_descriptors_ = false;
    bool stopped_ = false;
};

// The connection limit for a descriptor limit (RLIMIT_NOFILE).
std::size_t connection_limit_for(std::uint64_t descriptor_limit);

} // namespace tarnwick::http
