#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/io.hpp"

// A channel body: producers on any thread post pieces, which reach this driver by a post to
// the connection's executor; whatever has arrived (and what the body's source yields) goes out
// in one write. A keep-alive piece is sent once the body has been quiet for its interval. No
// thread waits for a subscriber.
namespace tarnwick::http {

namespace {

class ChannelDriver : public std::enable_shared_from_this<ChannelDriver> {
public:
    ChannelDriver(std::shared_ptr<Connection> connection, std::shared_ptr<ChannelBody> channel,
                  std::string head)
        : connection_(std::move(connection)), channel_(std::move(channel)), head_(std::move(head)),
          keep_alive_(connection_->executor()) {}

    void start(bool head_only) {
        std::weak_ptr<ChannelDriver> weak = shared_from_this();
        connection_->on_cancel([weak] {
            if (auto self = weak.lock()) {
                self->stop();
            }
        });
        auto self = shared_from_this();
        if (head_only || !channel_) {
            stop();
            connection_->write({net::buffer(head_)},
                               [self](error_code ec) { self->connection_->body_done(!ec); });
            return;
        }
        // The head goes out at once, so the subscriber knows it is subscribed.
        writing_ = true;
        connection_->write({net::buffer(head_)}, [self](error_code ec) {
            self->writing_ = false;
            if (ec) {
                self->end(false);
                return;
            }
            auto executor = self->connection_->executor();
            std::weak_ptr<ChannelDriver> weak = self;
            self->channel_->attach([weak, executor] {
                net::post(executor, [weak] {
                    if (auto driver = weak.lock()) {
                        driver->pump();
                    }
                });
            });
            self->arm_keep_alive();
            self->connection_->watch_peer();
            self->pump();
        });
    }

private:
    void pump() {
        if (writing_ || ended_ || !channel_) {
            return;
        }
        auto taken = channel_->take();
        if (taken.overflowed) {
            util::log_warn(server_log_target, "event subscriber fell behind; closing its stream");
            end(false);
            return;
        }
        inflight_ = std::move(taken.pieces);
        size_lines_.clear();
        std::vector<net::const_buffer> buffers;
        for (const auto& piece : inflight_) {
            size_lines_.push_back(chunk_size_line(piece.size()));
        }
        for (std::size_t i = 0; i < inflight_.size(); ++i) {
            buffers.push_back(net::buffer(size_lines_[i]));
            buffers.push_back(net::buffer(inflight_[i]));
            buffers.push_back(net::buffer(chunk_end.data(), chunk_end.size()));
        }
        const bool last = taken.closed;
        if (last) {
            buffers.push_back(net::buffer(last_chunk.data(), last_chunk.size()));
        }
        if (buffers.empty()) {
            return;
        }
        writing_ = true;
        connection_->write(std::move(buffers), [self = shared_from_this(), last](error_code ec) {
            self->writing_ = false;
            self->inflight_.clear();
            if (ec || last) {
                self->end(!ec);
                return;
            }
            // Quiet is counted from the last write, whatever it carried.
            self->arm_keep_alive();
            self->connection_->watch_peer();
            self->pump();
        });
    }

    // (Re)starts the keep-alive timer; a wait still pending is cancelled and ends unheard.
    void arm_keep_alive() {
        // A write can complete after the drain or the client's leaving stopped the driver.
        if (ended_ || !channel_ || channel_->interval().count() <= 0) {
            return;
        }
        const auto interval = channel_->interval();
        keep_alive_.expires_after(interval);
        keep_alive_.async_wait([self = shared_from_this()](error_code ec) {
            if (ec || self->ended_ || !self->channel_) {
                return;
            }
            auto piece = self->channel_->keep_alive_piece();
            if (!piece.empty()) {
                self->channel_->send(std::move(piece));
            }
            self->arm_keep_alive();
        });
    }

    void end(bool clean) {
        if (ended_) {
            return;
        }
        stop();
        connection_->body_done(clean);
    }

    void stop() {
        ended_ = true;
        keep_alive_.cancel();
        if (channel_) {
            channel_->detach();
            channel_.reset();
        }
    }

    std::shared_ptr<Connection> connection_;
    std::shared_ptr<ChannelBody> channel_;
    std::string head_;
    net::steady_timer keep_alive_;
    std::vector<std::string> inflight_;
    std::vector<std::string> size_lines_;
    bool writing_ = false;
    bool ended_ = false;
};

} // namespace

void drive_channel(const std::shared_ptr<Connection>& connection,
                   std::shared_ptr<ChannelBody> channel, std::string head, bool head_only) {
    std::make_shared<ChannelDriver>(connection, std::move(channel), std::move(head))
        ->start(head_only);
}

} // namespace tarnwick::http
