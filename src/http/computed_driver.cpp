#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "http/io.hpp"

// A computed body: pieces pulled from a `BodySource` on the worker pool (a source may block,
// and compressing a large body would hold up an I/O thread); the I/O side only writes. One
// piece is in flight at a time, so the coder is never used by two threads at once.
namespace tarnwick::http {

namespace {

class ComputedDriver : public std::enable_shared_from_this<ComputedDriver> {
public:
    ComputedDriver(std::shared_ptr<Connection> connection, Response response, std::string head,
                   Coding coding)
        : connection_(std::move(connection)), source_(std::move(response.stream)),
          head_(std::move(head)), encoder_(make_encoder(coding)) {}

    void start(bool head_only) {
        std::weak_ptr<ComputedDriver> weak = shared_from_this();
        connection_->on_cancel([weak] {
            if (auto self = weak.lock()) {
                self->cancelled_ = true;
            }
        });
        if (head_only || !source_) {
            auto self = shared_from_this();
            const std::string_view tail = head_only ? std::string_view() : last_chunk;
            tail_ = std::string(tail);
            connection_->write({net::buffer(head_), net::buffer(tail_)},
                               [self](error_code ec) { self->connection_->body_done(!ec); });
            return;
        }
        pull();
    }

private:
    void pull() {
        auto self = shared_from_this();
        auto work = net::make_work_guard(connection_->executor());
        connection_->core().workers.post([self, work]() mutable {
            std::string piece;
            std::string out;
            bool more = false;
            bool failed = false;
            if (!self->cancelled_) {
                std::optional<util::LogSpan> span;
                enter_request_span(span, self->connection_->span_fields());
                try {
                    more = self->source_->read(piece);
                } catch (const std::exception& e) {
                    util::log_error(server_log_target, "response body failed",
                                    {{"error", std::string_view(e.what())}});
                    failed = true;
                }
                if (self->encoder_ && !failed) {
                    try {
                        self->encoder_->write(piece, out);
                        if (!more) {
                            self->encoder_->finish(out);
                        }
                    } catch (const std::exception& e) {
                        util::log_error(server_log_target, "response compression failed",
                                        {{"error", std::string_view(e.what())}});
                        failed = true;
                    }
                } else {
                    out = std::move(piece);
                }
            }
            net::post(self->connection_->executor(),
                      [self, more, failed, out = std::move(out)]() mutable {
                          self->write_piece(std::move(out), !more, failed);
                      });
            work.reset();
        });
    }

    void write_piece(std::string piece, bool last, bool failed) {
        if (cancelled_ || connection_->closed()) {
            return;
        }
        if (failed) {
            // The head may be out already: all that is left is to cut the connection.
            connection_->body_done(false);
            return;
        }
        piece_ = std::move(piece);
        auto buffers = chunked_write(head_, piece_, size_line_, last);
        if (buffers.empty()) {
            pull();
            return;
        }
        auto self = shared_from_this();
        connection_->write(std::move(buffers), [self, last](error_code ec) {
            self->head_.clear();
            if (ec || last) {
                self->connection_->body_done(!ec);
                return;
            }
            self->pull();
        });
    }

    std::shared_ptr<Connection> connection_;
    std::shared_ptr<BodySource> source_;
    std::string head_;
    std::string tail_;
    std::string piece_;
    std::string size_line_;
    std::unique_ptr<Encoder> encoder_;
    std::atomic<bool> cancelled_{false};
};

} // namespace

void drive_computed(const std::shared_ptr<Connection>& connection, Response response,
                    std::string head, Coding coding, bool head_only) {
    std::make_shared<ComputedDriver>(connection, std::move(response), std::move(head), coding)
        ->start(head_only);
}

} // namespace tarnwick::http
