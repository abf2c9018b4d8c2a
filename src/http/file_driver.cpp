#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "http/io.hpp"

// A file body: one range of an open descriptor, read with pread and written asynchronously in
// pieces; no worker is held. The descriptor is dropped as soon as the transfer ends, well or
// not (a client that goes away is noticed by the connection's watch, not by the next write).
namespace tarnwick::http::io {

namespace {

constexpr std::size_t piece_size = 64 * 1024;

class FileDriver : public std::enable_shared_from_this<FileDriver> {
public:
    FileDriver(std::shared_ptr<Connection> connection, std::shared_ptr<FileBody> file,
               std::string head)
        : connection_(std::move(connection)), file_(std::move(file)), head_(std::move(head)) {
        if (file_) {
            offset_ = file_->offset();
            remaining_ = file_->length();
        }
    }

    void start(bool head_only) {
        std::weak_ptr<FileDriver> weak = shared_from_this();
        connection_->on_cancel([weak] {
            if (auto self = weak.lock()) {
                self->file_.reset();
            }
        });
        if (head_only || remaining_ == 0 || !file_) {
            file_.reset();
            auto self = shared_from_this();
            connection_->write({net::buffer(head_)},
                               [self](error_code ec) { self->connection_->body_done(!ec); });
            return;
        }
        buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(piece_size, remaining_)));
        next();
    }

private:
    void next() {
        if (!file_) {
            return; // cancelled
        }
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), remaining_));
        ssize_t n;
        do {
            n = ::pread(file_->fd(), buffer_.data(), want, static_cast<off_t>(offset_));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            // The head promised a length the file no longer has: the transfer is broken.
            logging::warn(log_target, "file body ended early",
                          {{"error", n < 0 ? std::string_view(std::strerror(errno))
                                           : std::string_view("end of file")}});
            file_.reset();
            connection_->body_done(false);
            return;
        }
        std::vector<net::const_buffer> buffers;
        if (!head_.empty()) {
            buffers.push_back(net::buffer(head_));
        }
        buffers.push_back(net::buffer(buffer_.data(), static_cast<std::size_t>(n)));
        offset_ += static_cast<std::uint64_t>(n);
        remaining_ -= static_cast<std::uint64_t>(n);
        auto self = shared_from_this();
        connection_->write(std::move(buffers), [self](error_code ec) {
            self->head_.clear();
            if (ec || self->remaining_ == 0) {
                self->file_.reset();
                self->connection_->body_done(!ec);
                return;
            }
            self->next();
        });
        connection_->watch_peer();
    }

    std::shared_ptr<Connection> connection_;
    std::shared_ptr<FileBody> file_;
    std::string head_;
    std::vector<char> buffer_;
    std::uint64_t offset_ = 0;
    std::uint64_t remaining_ = 0;
};

} // namespace

void drive_file(const std::shared_ptr<Connection>& connection, std::shared_ptr<FileBody> file,
                std::string head, bool head_only) {
    std::make_shared<FileDriver>(connection, std::move(file), std::move(head))->start(head_only);
}

} // namespace tarnwick::http::io
