#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

// Long-lived response bodies, as handlers see them. A handler builds one, puts it on its
// response and returns at once; the server's I/O side then drives it (body drivers in
// file_driver.cpp, pipe_driver.cpp, channel_driver.cpp and websocket.cpp), so no worker thread
// is held while the body goes out. Every driver has a write time-out, is cancelled by the
// drain, and notices a client that goes away without waiting for its next write.
namespace tarnwick::http {

// One range of an open file, sent with `content-length` (HEAD: the head only).
class FileBody {
public:
    // Takes ownership of `fd`; it is closed when the body is dropped (at once when the client
    // goes away).
    FileBody(int fd, std::uint64_t offset, std::uint64_t length) noexcept;
    ~FileBody();
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;

    int fd() const noexcept { return fd_; }
    std::uint64_t offset() const noexcept { return offset_; }
    std::uint64_t length() const noexcept { return length_; }

private:
    int fd_;
    std::uint64_t offset_;
    std::uint64_t length_;
};

// A child process's output, read asynchronously and sent chunked, or, when its length is known
// in advance, sent as it is after a `content-length` of that length (the producer then writes
// exactly that many bytes). The producer gives its verdict once it has ended: a failed producer
// breaks the transfer (no last chunk, or fewer bytes than announced, and the connection
// closed), so the client never mistakes a cut stream for a whole one.
class PipeBody {
public:
    // Takes ownership of the read end `fd`.
    explicit PipeBody(int fd, std::optional<std::uint64_t> length = std::nullopt) noexcept;
    ~PipeBody();
    PipeBody(const PipeBody&) = delete;
    PipeBody& operator=(const PipeBody&) = delete;

    // The producer's verdict; any thread, the first call counts. `false` breaks the transfer
    // at once, `true` lets it end cleanly at the end of the pipe.
    void finish(bool ok);

    // Server side: hands the descriptor over (once).
    int release_fd() noexcept;
    // Server side: calls `callback(ok)` once the verdict is known (at once when it is), on the
    // thread that gives it.
    void on_verdict(std::function<void(bool)> callback);
    // The announced length, when there is one; such a body is never compressed.
    std::optional<std::uint64_t> length() const noexcept { return length_; }

private:
    std::mutex mutex_;
    int fd_;
    std::optional<std::uint64_t> length_;
    std::optional<bool> verdict_;
    std::function<void(bool)> waiter_;
};

// Pieces (server-sent event records) posted by producers on any thread, sent chunked in order.
// Posting never blocks: the piece is handed to the connection's I/O side. A client that cannot
// keep up (more than `max_pending` bytes waiting) is cut off rather than buffered without end.
class ChannelBody {
public:
    // Every `interval` (zero: never) while the body is open, `keep_alive` is called on the I/O
    // side and what it answers, when not empty, is sent.
    explicit ChannelBody(std::chrono::milliseconds interval = std::chrono::milliseconds(0),
                         std::function<std::string()> keep_alive = {},
                         std::size_t max_pending = 1 << 20);

    // Queues one piece; false once the body is closed or the client has gone.
    bool send(std::string piece);

    // A producer the driver pulls from whenever it is ready to write (on the I/O side, one pull
    // at a time), after the pieces already sent: what it answers goes out, and `end` closes the
    // body after them. `notify` (any thread) asks for a pull. A producer that keeps its own
    // bounded backlog (a broadcast receiver) then lets a slow client fall behind there instead
    // of in this body. The source is dropped with the body's connection.
    struct Pulled {
        std::vector<std::string> pieces;
        bool end = false;
    };
    void set_source(std::function<Pulled()> source);
    void notify();
    // Ends the body cleanly after the pieces already sent.
    void close();
    // False once closed or the client has gone.
    bool is_open() const;

    // Server side.
    struct Taken {
        std::vector<std::string> pieces;
        bool closed = false;     // close() was called
        bool overflowed = false; // the client fell too far behind
    };
    void attach(std::function<void()> wake);
    Taken take();
    void detach(); // the connection ended: later sends answer false
    std::chrono::milliseconds interval() const noexcept { return interval_; }
    std::string keep_alive_piece() const { return keep_alive_ ? keep_alive_() : std::string(); }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> pending_;
    std::size_t pending_bytes_ = 0;
    std::size_t max_pending_;
    bool closed_ = false;
    bool gone_ = false;
    bool overflowed_ = false;
    std::function<void()> wake_;
    std::shared_ptr<std::function<Pulled()>> source_;
    std::chrono::milliseconds interval_;
    std::function<std::string()> keep_alive_;
};

// An open WebSocket, as the handler's callbacks see it. Its reads and writes run on the I/O
// side (the socket's executor, one thread at a time); every member may be called from any thread
// and never blocks. Sends go out one after another in the order given.
class WebSocket {
public:
    using Done = std::function<void(bool sent)>;
    virtual ~WebSocket() = default;
    // Queues one text message; dropped once the socket is closing.
    virtual void send(std::string text) = 0;
    // The same; `done` runs on the socket's executor once the message is written (true) or
    // could not be (false: the socket then ends). Not called when the socket ended first.
    virtual void send(std::string text, Done done) = 0;
    // A ping with an empty payload; `done` as for `send`.
    virtual void ping(Done done) = 0;
    // Starts the closing handshake.
    virtual void close() = 0;
    // Sends a close frame with this code and reason, then ends the socket without waiting for
    // the peer's reply.
    virtual void close(std::uint16_t code, std::string reason) = 0;
    // Ends the socket at once, without a close frame.
    virtual void drop() = 0;
    // Runs `task` on the socket's executor (never once the socket has ended).
    virtual void post(std::function<void()> task) = 0;
    // Runs `job` on the server's worker pool: blocking work (a database read) that posts its
    // outcome back with `post`.
    virtual void work(std::function<void()> job) = 0;
    virtual bool is_open() const = 0;
};

// The answer of a handler that accepts a WebSocket upgrade. The callbacks run on the I/O side
// and must not block (hand blocking work to `WebSocket::work` and `post` the result). The 101
// names no subprotocol, whatever the client offers.
class WebSocketUpgrade {
public:
    std::function<void(const std::shared_ptr<WebSocket>&)> on_open;
    std::function<void(const std::shared_ptr<WebSocket>&, std::string message)> on_message;
    // A pong from the peer (asked for or not). Pings are answered by the socket itself.
    std::function<void()> on_pong;
    // Every `tick` (zero: never) after the open, counted from the previous tick's handling, so
    // ticks missed while the executor was busy never come in a burst.
    std::chrono::milliseconds tick{0};
    std::function<void()> on_tick;
    std::function<void()> on_close;
    // The largest message read; larger ones end the socket.
    std::uint64_t max_message = 65536;
};

// Why a request cannot be upgraded to a WebSocket: the status (400 for a missing or wrong
// header, 426 for a request that cannot switch protocols) and a short plain text; nothing when
// it can. The method is the route's.
struct UpgradeRefusal {
    int status = 400;
    std::string_view text;
};
std::optional<UpgradeRefusal> websocket_refusal(const Request& request);

// Whether the request asks for a WebSocket upgrade (GET, `connection: upgrade`,
// `upgrade: websocket`).
bool is_websocket_upgrade(const Request& request);

// Responses of each kind.
Response file_response(int status, std::shared_ptr<FileBody> file);
Response pipe_response(int status, std::shared_ptr<PipeBody> pipe);
Response channel_response(int status, std::shared_ptr<ChannelBody> channel);
Response upgrade_response(std::shared_ptr<WebSocketUpgrade> upgrade);

} // namespace tarnwick::http
