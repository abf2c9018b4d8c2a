#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>

#include "http/io.hpp"

// A WebSocket session: the connection's socket taken over by Beast's WebSocket stream. Reads
// and writes run on the connection's executor; the members called from other threads post to
// it. Each write has the write time-out (a peer that stops reading ends the socket); the drain
// ends the socket without a close frame. Beast answers the peer's pings itself.
namespace tarnwick::http {

namespace {

namespace websocket = boost::beast::websocket;

// How long a close frame of ours waits for the peer's reply before the socket ends anyway: the
// frame itself is a few bytes, in the socket's buffer at once (a peer that reads nothing gets it
// no later); the reply is a courtesy a hostile peer never pays, and a connection held for it is
// one a request cannot have.
constexpr std::chrono::milliseconds close_grace{50};

class Session final : public WebSocket, public std::enable_shared_from_this<Session> {
public:
    Session(std::shared_ptr<Connection> connection, std::shared_ptr<WebSocketUpgrade> upgrade)
        : connection_(std::move(connection)), upgrade_(std::move(upgrade)),
          executor_(connection_->executor()), ws_(connection_->take_stream()),
          write_timer_(executor_), tick_timer_(executor_) {}

    void start(std::string request_id) {
        std::weak_ptr<Session> weak = shared_from_this();
        connection_->on_cancel([weak] {
            if (auto self = weak.lock()) {
                self->force_close();
            }
        });
        beast::get_lowest_layer(ws_).expires_never();
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.handshake_timeout = connection_->core().options.write_timeout;
        ws_.set_option(timeouts);
        ws_.set_option(websocket::stream_base::decorator(
            [id = std::move(request_id)](websocket::response_type& response) {
                response.set("x-request-id", id);
            }));
        ws_.read_message_max(upgrade_->max_message);
        ws_.control_callback([weak](websocket::frame_type kind, beast::string_view) {
            // Runs inside a read: the handler goes after it, never within it.
            if (kind != websocket::frame_type::pong) {
                return;
            }
            if (auto self = weak.lock()) {
                net::post(self->executor_, [self] {
                    if (!self->ended_ && self->upgrade_->on_pong) {
                        self->upgrade_->on_pong();
                    }
                });
            }
        });
        ws_.async_accept(connection_->request_head(), [self = shared_from_this()](error_code ec) {
            if (ec) {
                self->end();
                return;
            }
            self->open_ = true;
            if (self->upgrade_->on_open) {
                self->upgrade_->on_open(self);
            }
            self->arm_tick();
            self->read();
        });
    }

    void send(std::string text) override { send(std::move(text), nullptr); }

    void send(std::string text, Done done) override {
        queue({Outgoing::Kind::Text, std::move(text), std::move(done)});
    }

    void ping(Done done) override { queue({Outgoing::Kind::Ping, {}, std::move(done)}); }

    void close() override {
        net::post(executor_, [self = shared_from_this()] {
            if (!self->open_ || self->closing_ || self->ended_) {
                return;
            }
            self->closing_ = true;
            self->open_ = false;
            if (!self->writing_) {
                self->send_close();
            }
        });
    }

    void close(std::uint16_t code, std::string reason) override {
        queue({Outgoing::Kind::Close, std::move(reason), nullptr, code});
    }

    void drop() override {
        net::post(executor_, [self = shared_from_this()] { self->end(); });
    }

    void post(std::function<void()> task) override {
        net::post(executor_, [self = shared_from_this(), task = std::move(task)] {
            if (!self->ended_) {
                task();
            }
        });
    }

    void work(std::function<void()> job) override {
        connection_->core().workers.post(std::move(job));
    }

    bool is_open() const override { return open_; }

private:
    struct Outgoing {
        enum class Kind { Text, Ping, Close };
        Kind kind = Kind::Text;
        std::string text; // the message, or the close reason
        Done done;
        std::uint16_t code = 0;
    };

    void queue(Outgoing item) {
        net::post(executor_, [self = shared_from_this(), item = std::move(item)]() mutable {
            if (!self->open_ || self->closing_ || self->ended_) {
                return;
            }
            if (item.kind == Outgoing::Kind::Close) {
                self->closing_ = true; // nothing queued after it goes out
            }
            self->outbox_.push_back(std::move(item));
            self->write_next();
        });
    }

    void read() {
        ws_.async_read(input_, [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec) {
                self->end();
                return;
            }
            std::string message = beast::buffers_to_string(self->input_.data());
            self->input_.consume(self->input_.size());
            if (self->upgrade_->on_message) {
                self->upgrade_->on_message(self, std::move(message));
            }
            self->read();
        });
    }

    void arm_tick() {
        if (upgrade_->tick.count() <= 0 || !upgrade_->on_tick) {
            return;
        }
        tick_timer_.expires_after(upgrade_->tick);
        tick_timer_.async_wait([self = shared_from_this()](error_code ec) {
            if (ec || self->ended_) {
                return;
            }
            self->upgrade_->on_tick();
            self->arm_tick();
        });
    }

    void write_next() {
        if (writing_ || ended_) {
            return;
        }
        if (outbox_.empty()) {
            if (closing_ && !open_) {
                send_close();
            }
            return;
        }
        writing_ = true;
        if (outbox_.front().kind == Outgoing::Kind::Close) {
            // Beast's close waits for the peer's own close frame: a peer that never answers
            // would hold the socket, and its connection, for the whole write time-out.
            arm_write_timer(std::min(connection_->core().options.write_timeout, close_grace));
        } else {
            arm_write_timer();
        }
        auto done = [self = shared_from_this()](error_code ec, std::size_t = 0) {
            self->writing_ = false;
            self->write_timer_.cancel();
            Outgoing item = std::move(self->outbox_.front());
            self->outbox_.pop_front();
            if (ec || item.kind == Outgoing::Kind::Close) {
                // A close frame of ours ends the socket once written: the peer's reply is not
                // waited for.
                if (item.done) {
                    item.done(false);
                }
                self->end();
                return;
            }
            if (item.done) {
                item.done(true);
            }
            self->write_next();
        };
        Outgoing& item = outbox_.front();
        switch (item.kind) {
        case Outgoing::Kind::Text:
            ws_.text(true);
            ws_.async_write(net::buffer(item.text), std::move(done));
            break;
        case Outgoing::Kind::Ping:
            ws_.async_ping({}, [done = std::move(done)](error_code ec) mutable { done(ec); });
            break;
        case Outgoing::Kind::Close:
            ws_.async_close(
                websocket::close_reason(static_cast<websocket::close_code>(item.code), item.text),
                [done = std::move(done)](error_code ec) mutable { done(ec); });
            break;
        }
    }

    void send_close() {
        if (ended_ || writing_) {
            return;
        }
        writing_ = true;
        arm_write_timer();
        ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](error_code) {
            self->writing_ = false;
            self->write_timer_.cancel();
            // The read loop ends when the peer's close frame arrives (or the socket goes).
        });
    }

    // A client that stops reading cannot hold a write (and its buffers) for ever.
    void arm_write_timer() { arm_write_timer(connection_->core().options.write_timeout); }

    void arm_write_timer(std::chrono::milliseconds limit) {
        write_timer_.expires_after(limit);
        write_timer_.async_wait([self = shared_from_this()](error_code ec) {
            if (!ec) {
                self->force_close();
            }
        });
    }

    void force_close() {
        error_code ignored;
        auto& socket = beast::get_lowest_layer(ws_).socket();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    void end() {
        if (ended_) {
            return;
        }
        ended_ = true;
        open_ = false;
        write_timer_.cancel();
        tick_timer_.cancel();
        force_close();
        if (upgrade_->on_close) {
            upgrade_->on_close();
        }
        // The callbacks may hold what holds this session: released with the socket.
        upgrade_->on_open = nullptr;
        upgrade_->on_message = nullptr;
        upgrade_->on_pong = nullptr;
        upgrade_->on_tick = nullptr;
        upgrade_->on_close = nullptr;
        connection_->body_done(false);
    }

    std::shared_ptr<Connection> connection_;
    std::shared_ptr<WebSocketUpgrade> upgrade_;
    net::any_io_executor executor_;
    websocket::stream<beast::tcp_stream> ws_;
    net::steady_timer write_timer_;
    net::steady_timer tick_timer_;
    beast::flat_buffer input_;
    std::deque<Outgoing> outbox_;
    std::atomic<bool> open_{false};
    bool closing_ = false;
    bool writing_ = false;
    bool ended_ = false;
};

} // namespace

void drive_upgrade(const std::shared_ptr<Connection>& connection,
                   std::shared_ptr<WebSocketUpgrade> upgrade, Response response) {
    if (!upgrade) {
        connection->body_done(false);
        return;
    }
    std::string id(response.headers.get("x-request-id").value_or(""));
    std::make_shared<Session>(connection, std::move(upgrade))->start(std::move(id));
}

} // namespace tarnwick::http
