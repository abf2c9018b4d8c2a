#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/io.hpp"

// A pipe body: a child process's output read asynchronously and sent chunked, or, with an
// announced length, as it is. The transfer ends cleanly only when the pipe has ended, the
// producer has said it succeeded and an announced length was met exactly; a failed producer (or
// one that never says) breaks it: no last chunk (or a short body), the connection closed.
namespace tarnwick::http {

namespace {

constexpr std::size_t pipe_piece_size = 64 * 1024;

class PipeDriver : public std::enable_shared_from_this<PipeDriver> {
public:
    PipeDriver(std::shared_ptr<Connection> connection, std::shared_ptr<PipeBody> pipe,
               std::string head, Coding coding)
        : connection_(std::move(connection)), pipe_(std::move(pipe)), head_(std::move(head)),
          encoder_(make_encoder(coding)), input_(connection_->executor()),
          verdict_timer_(connection_->executor()), buffer_(pipe_piece_size),
          length_(pipe_ ? pipe_->length() : std::nullopt) {}

    void start(bool head_only) {
        std::weak_ptr<PipeDriver> weak = shared_from_this();
        connection_->on_cancel([weak] {
            if (auto self = weak.lock()) {
                self->ended_ = true;
                self->stop();
            }
        });
        if (pipe_) {
            const int fd = pipe_->release_fd();
            if (fd >= 0) {
                error_code ec;
                input_.assign(fd, ec);
                if (ec) {
                    ::close(fd);
                }
            }
        }
        if (head_only) {
            stop();
            auto self = shared_from_this();
            connection_->write({net::buffer(head_)},
                               [self](error_code ec) { self->connection_->body_done(!ec); });
            return;
        }
        if (!input_.is_open()) {
            broken();
            return;
        }
        auto executor = connection_->executor();
        pipe_->on_verdict([weak, executor](bool ok) {
            net::post(executor, [weak, ok] {
                if (auto self = weak.lock()) {
                    self->on_verdict(ok);
                }
            });
        });
        // The head goes out at once: the client learns the answer before the first piece.
        write_out({}, false);
    }

private:
    void read() {
        input_.async_read_some(
            net::buffer(buffer_), [self = shared_from_this()](error_code ec, std::size_t n) {
                if (self->ended_) {
                    return;
                }
                if (ec == net::error::eof) {
                    self->eof_ = true;
                    self->finish_if_ready();
                    return;
                }
                if (ec) {
                    util::log_warn(server_log_target, "pipe body read failed",
                                   {{"error", ec.message()}});
                    self->broken();
                    return;
                }
                std::string out;
                if (self->encoder_) {
                    try {
                        self->encoder_->write(std::string_view(self->buffer_.data(), n), out);
                    } catch (const std::exception& e) {
                        util::log_error(server_log_target, "response compression failed",
                                        {{"error", std::string_view(e.what())}});
                        self->broken();
                        return;
                    }
                } else {
                    out.assign(self->buffer_.data(), n);
                }
                self->write_out(std::move(out), false);
            });
    }

    void on_verdict(bool ok) {
        verdict_ = ok;
        if (!ok) {
            broken(); // at once, even mid-stream
        } else if (eof_) {
            finish_if_ready();
        }
    }

    void finish_if_ready() {
        if (ended_ || !eof_) {
            return;
        }
        if (!verdict_) {
            // The pipe ended before the producer said how: wait for it, but not for ever.
            verdict_timer_.expires_after(connection_->core().options.write_timeout);
            verdict_timer_.async_wait([self = shared_from_this()](error_code ec) {
                if (!ec && !self->verdict_) {
                    self->broken();
                }
            });
            return;
        }
        verdict_timer_.cancel();
        if (!*verdict_ || (length_ && sent_ != *length_)) {
            broken();
            return;
        }
        std::string out;
        if (encoder_) {
            try {
                encoder_->finish(out);
            } catch (const std::exception&) {
                broken();
                return;
            }
        }
        write_out(std::move(out), true);
    }

    void write_out(std::string piece, bool last) {
        piece_ = std::move(piece);
        std::vector<net::const_buffer> buffers;
        if (length_) {
            // More than announced is the producer's fault: the client must not read past it.
            sent_ += piece_.size();
            if (sent_ > *length_) {
                broken();
                return;
            }
            if (!head_.empty()) {
                buffers.push_back(net::buffer(head_));
            }
            if (!piece_.empty()) {
                buffers.push_back(net::buffer(piece_));
            }
            if (buffers.empty() && last) {
                ended_ = true;
                stop();
                connection_->body_done(true);
                return;
            }
        } else {
            buffers = chunked_write(head_, piece_, size_line_, last);
        }
        if (buffers.empty()) {
            read();
            return;
        }
        connection_->write(std::move(buffers), [self = shared_from_this(), last](error_code ec) {
            self->head_.clear();
            if (self->ended_) {
                return;
            }
            if (ec) {
                self->broken();
                return;
            }
            if (last) {
                self->ended_ = true;
                self->stop();
                self->connection_->body_done(true);
                return;
            }
            self->connection_->watch_peer();
            self->read();
        });
    }

    void broken() {
        if (ended_) {
            return;
        }
        ended_ = true;
        stop();
        connection_->body_done(false);
    }

    void stop() {
        error_code ignored;
        input_.close(ignored);
        verdict_timer_.cancel();
        pipe_.reset();
    }

    std::shared_ptr<Connection> connection_;
    std::shared_ptr<PipeBody> pipe_;
    std::string head_;
    std::unique_ptr<Encoder> encoder_;
    net::posix::stream_descriptor input_;
    net::steady_timer verdict_timer_;
    std::vector<char> buffer_;
    std::string piece_;
    std::string size_line_;
    std::optional<std::uint64_t> length_;
    std::uint64_t sent_ = 0;
    std::optional<bool> verdict_;
    bool eof_ = false;
    bool ended_ = false;
};

} // namespace

void drive_pipe(const std::shared_ptr<Connection>& connection, std::shared_ptr<PipeBody> pipe,
                std::string head, Coding coding, bool head_only) {
    std::make_shared<PipeDriver>(connection, std::move(pipe), std::move(head), coding)
        ->start(head_only);
}

} // namespace tarnwick::http
