#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>

#include "http/io.hpp"

// A file body: one range of an open descriptor. The head goes out first, on the same turn as
// the first piece when the socket has room; the file's pages go from the page cache to the
// socket with sendfile, a piece per turn of the I/O thread, waiting for room in the socket under
// the write time-out; no worker is held and nothing is copied through the process. A
// descriptor sendfile cannot read falls back to pread and asynchronous writes. The descriptor
// is dropped as soon as the transfer ends, well or not (a client that goes away is noticed by
// the connection's watch, not by the next write).
namespace tarnwick::http {

namespace {

constexpr std::size_t piece_size = 64 * 1024;
// Each call has a fixed cost in the kernel (the splice set-up, a push of what is queued), so
// fewer, larger calls cost less CPU per byte: whole files at 64 connections took 0.78x the CPU
// per byte with 512 KiB pieces as with 128 KiB (1.13x nginx's against 1.47x; 1 MiB no better
// than 512 KiB). On loopback the receiver's TCP work runs inside the sender's call, so a
// larger piece holds the I/O thread longer there: the median call took about as long (a full
// socket takes less than a piece), the slowest tenth 1.2x as long. nginx sends up to 2 MiB a
// call. 64 KiB cost a third more CPU per byte than 128 KiB.
constexpr std::size_t send_piece_size = 512 * 1024;
// Bodies up to this size are read and written rather than sent with sendfile.
constexpr std::uint64_t copy_limit = 16 * 1024;
// Bodies larger than this have their head packed with their first piece (see `start`).
constexpr std::uint64_t packed_head_from = 128 * 1024;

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
        if (remaining_ <= copy_limit) {
            // A few pages are cheaper copied: one read, and the head and the bytes in one write
            // (one packet), where sendfile would add its splice set-up and a packet of its own.
            buffer_.resize(static_cast<std::size_t>(remaining_));
            next();
            return;
        }
        // sendfile must not block the I/O thread on a full socket.
        connection_->make_non_blocking();
        // The head goes out first, and the first piece of the file follows on the same turn.
        // Before a large body it is marked "more to come", so the kernel packs it with the
        // piece: the OpenAPI document (210 KB) took a tenth less CPU so. Before a short one it
        // goes on its own: held back, it cost the 64 KiB range load a quarter more CPU per
        // request (35 against 27 us). Only a socket that cannot take a few hundred bytes at
        // once leaves the rest of the head to the connection's write.
        ssize_t sent;
        do {
            sent = ::send(connection_->socket().native_handle(), head_.data(), head_.size(),
                          (remaining_ > packed_head_from ? MSG_MORE : 0) | MSG_DONTWAIT |
                              MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            file_.reset();
            connection_->body_done(false);
            return;
        }
        const auto done = static_cast<std::size_t>(std::max<ssize_t>(sent, 0));
        if (done == head_.size()) {
            head_.clear();
            send_pages();
            return;
        }
        head_.erase(0, done);
        auto self = shared_from_this();
        connection_->write({net::buffer(head_)}, [self](error_code ec) {
            self->head_.clear();
            if (ec) {
                self->file_.reset();
                self->connection_->body_done(false);
                return;
            }
            self->send_pages();
        });
    }

private:
    // One sendfile call per turn, so a fast client of a large file never holds the I/O thread.
    void send_pages() {
        if (!file_ || connection_->closed()) {
            file_.reset();
            return; // cancelled
        }
        auto& socket = connection_->socket();
        off_t offset = static_cast<off_t>(offset_);
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(send_piece_size, remaining_));
        ssize_t n;
        do {
            n = ::sendfile(socket.native_handle(), file_->fd(), &offset, want);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait_for_room();
            return;
        }
        if (n < 0 && (errno == EINVAL || errno == ENOSYS) && offset_ == file_->offset()) {
            // A descriptor sendfile cannot read from: the copying path, from the start.
            buffer_.resize(
                static_cast<std::size_t>(std::min<std::uint64_t>(piece_size, remaining_)));
            next();
            return;
        }
        if (n <= 0) {
            if (n == 0) {
                // The head promised a length the file no longer has: the transfer is broken.
                util::log_warn(server_log_target, "file body ended early",
                               {{"error", "end of file"}});
            }
            // Otherwise the client went away or the socket failed: nothing to report.
            file_.reset();
            connection_->body_done(false);
            return;
        }
        offset_ += static_cast<std::uint64_t>(n);
        remaining_ -= static_cast<std::uint64_t>(n);
        if (remaining_ == 0) {
            file_.reset();
            connection_->body_done(true);
            return;
        }
        if (static_cast<std::size_t>(n) < want) {
            // The socket took what it had room for: another call now would only find it full.
            wait_for_room();
            return;
        }
        connection_->watch_peer();
        // The next piece on a later turn (other connections of this thread go first).
        net::post(connection_->executor(), [self = shared_from_this()] { self->send_pages(); });
    }

    // Waits until the socket takes more, at most the write time-out.
    void wait_for_room() {
        if (!timer_) {
            timer_.emplace(connection_->executor());
        }
        timer_->expires_after(connection_->core().options.write_timeout);
        std::weak_ptr<FileDriver> weak = shared_from_this();
        timer_->async_wait([weak](error_code ec) {
            auto self = weak.lock();
            if (ec || !self || !self->waiting_) {
                return;
            }
            // The client took nothing for the whole write time-out.
            self->waiting_ = false;
            self->file_.reset();
            self->connection_->body_done(false);
        });
        waiting_ = true;
        connection_->socket().async_wait(tcp::socket::wait_write,
                                         [self = shared_from_this()](error_code ec) {
                                             if (!self->waiting_) {
                                                 return; // timed out already
                                             }
                                             self->waiting_ = false;
                                             self->timer_->cancel();
                                             if (ec || !self->file_) {
                                                 self->file_.reset();
                                                 self->connection_->body_done(false);
                                                 return;
                                             }
                                             self->send_pages();
                                         });
        connection_->watch_peer();
    }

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
            util::log_warn(server_log_target, "file body ended early",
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
        if (remaining_ > 0) {
            // More is to come: a client that goes away meanwhile is noticed. The last piece
            // needs no watch, its write ends the transfer either way.
            connection_->watch_peer();
        }
    }

    std::shared_ptr<Connection> connection_;
    std::shared_ptr<FileBody> file_;
    std::string head_;
    std::vector<char> buffer_;
    std::optional<net::steady_timer> timer_;
    bool waiting_ = false;
    std::uint64_t offset_ = 0;
    std::uint64_t remaining_ = 0;
};

} // namespace

void drive_file(const std::shared_ptr<Connection>& connection, std::shared_ptr<FileBody> file,
                std::string head, bool head_only) {
    std::make_shared<FileDriver>(connection, std::move(file), std::move(head))->start(head_only);
}

} // namespace tarnwick::http
