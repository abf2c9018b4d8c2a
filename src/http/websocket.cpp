#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>

#include "http/io.hpp"

// A WebSocket session: the connection's socket taken over by Beast's WebSocket stream. Reads
// and writes run on the connection's executor; `send` and `close` from other threads post to
// it. Each write has the write time-out; the drain closes the socket.
namespace tarnwick::http::io {

namespace {

namespace websocket = boost::beast::websocket;

class Session final : public WebSocket, public std::enable_shared_from_this<Session> {
public:
    Session(std::shared_ptr<Connection> connection, std::shared_ptr<WebSocketUpgrade> upgrade)
        : connection_(std::move(connection)), upgrade_(std::move(upgrade)),
          executor_(connection_->executor()), ws_(connection_->take_stream()),
          write_timer_(executor_) {}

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
        ws_.async_accept(connection_->request_head(), [self = shared_from_this()](error_code ec) {
            if (ec) {
                self->end();
                return;
            }
            self->open_ = true;
            if (self->upgrade_->on_open) {
                self->upgrade_->on_open(self);
            }
            self->read();
        });
    }

    void send(std::string text) override {
        net::post(executor_, [self = shared_from_this(), text = std::move(text)]() mutable {
            if (!self->open_ || self->closing_ || self->ended_) {
                return;
            }
            self->outbox_.push_back(std::move(text));
            self->write_next();
        });
    }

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

    bool is_open() const override { return open_; }

private:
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

    void write_next() {
        if (writing_ || ended_) {
            return;
        }
        if (outbox_.empty()) {
            if (closing_) {
                send_close();
            }
            return;
        }
        writing_ = true;
        arm_write_timer();
        ws_.text(true);
        ws_.async_write(net::buffer(outbox_.front()),
                        [self = shared_from_this()](error_code ec, std::size_t) {
                            self->writing_ = false;
                            self->write_timer_.cancel();
                            if (ec) {
                                self->end();
                                return;
                            }
                            self->outbox_.pop_front();
                            self->write_next();
                        });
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
    void arm_write_timer() {
        write_timer_.expires_after(connection_->core().options.write_timeout);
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
        outbox_.clear();
        force_close();
        if (upgrade_->on_close) {
            upgrade_->on_close();
        }
        connection_->body_done(false);
    }

    std::shared_ptr<Connection> connection_;
    std::shared_ptr<WebSocketUpgrade> upgrade_;
    net::any_io_executor executor_;
    websocket::stream<beast::tcp_stream> ws_;
    net::steady_timer write_timer_;
    beast::flat_buffer input_;
    std::deque<std::string> outbox_;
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

} // namespace tarnwick::http::io
