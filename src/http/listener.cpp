#include <boost/asio/post.hpp>
#include <boost/version.hpp>

#include <array>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

#include "http/ingress.hpp"
#include "http/io.hpp"

namespace tarnwick::http {

namespace {

constexpr auto backoff_delay = std::chrono::milliseconds(250);
// Connections taken from the listening socket on one turn of the I/O thread before its other
// work gets a turn.
constexpr int accepts_per_turn = 32;

// The client left (or its handshake broke) between its arrival and the accept: nothing to serve,
// and the next connection may be waiting.
bool connection_gone(int code) {
    return code == ECONNABORTED || code == EPROTO || code == EPERM || code == ENETDOWN ||
           code == ENOPROTOOPT || code == EHOSTDOWN || code == ENONET || code == EHOSTUNREACH ||
           code == EOPNOTSUPP || code == ENETUNREACH;
}

std::string peer_text(const tcp::endpoint& remote) {
    const auto address = remote.address();
    std::string host = address.to_string();
    if (address.is_v6()) {
        host = "[" + host + "]";
    }
    return host + ":" + std::to_string(remote.port());
}

// Whether the ingress listener may serve the peer (any peer on the main listener).
bool admitted(const Core& core, const tcp::endpoint& remote) {
    if (!core.options.ingress_peers) {
        return true;
    }
    const auto address = remote.address();
    std::array<std::uint8_t, 16> bytes{};
    if (address.is_v4()) {
        const auto v4 = address.to_v4().to_bytes();
        std::copy(v4.begin(), v4.end(), bytes.begin());
    } else {
        bytes = address.to_v6().to_bytes();
    }
    if (ingress_admits(*core.options.ingress_peers, address.is_v6(), bytes)) {
        return true;
    }
    const auto shown =
        address.is_v6() && address.to_v6().is_v4_mapped()
            ? net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string()
            : address.to_string();
    util::log_debug(ingress_log_target, "ingress connection refused", {{"peer", shown}});
    return false;
}

#if BOOST_VERSION == 108100
// Asio keeps, per socket, what it knows of the descriptor. A socket it is handed (`assign`) may
// for all it knows be non-blocking or not, and shared with another descriptor: it would set the
// mode with a system call before the first read, and take the socket out of the readiness set
// with another before closing it. Neither holds for a descriptor just accepted non-blocking and
// close-on-exec, so it is told so: two system calls fewer per connection.
struct FreshSocket : tcp::socket {
    static void mark(tcp::socket& socket) {
        auto& state = (socket.*(&FreshSocket::impl_)).get_implementation().state_;
        namespace ops = boost::asio::detail::socket_ops;
        state = static_cast<ops::state_type>(
            (state & ~ops::possible_dup) | ops::user_set_non_blocking | ops::internal_non_blocking);
    }
};
#endif

} // namespace

std::size_t connection_limit_for(std::uint64_t descriptor_limit) {
    // Descriptors are also needed by the database, the logs, child processes and files being
    // served: keep a share of them out of the connections' reach.
    if (descriptor_limit <= 128) {
        return std::max<std::uint64_t>(4, descriptor_limit / 4);
    }
    const std::uint64_t reserve = 64 + descriptor_limit / 16;
    return static_cast<std::size_t>(std::min<std::uint64_t>(descriptor_limit - reserve, 1 << 20));
}

Listener::Listener(tcp::acceptor acceptor, std::shared_ptr<Core> core, std::size_t shard)
    : acceptor_(std::move(acceptor)), core_(std::move(core)), shard_(shard),
      backoff_(acceptor_.get_executor()) {}

void Listener::start() {
    net::post(acceptor_.get_executor(), [self = shared_from_this()] { self->accept(); });
}

void Listener::stop() {
    net::post(acceptor_.get_executor(), [self = shared_from_this()] {
        self->stopped_ = true;
        self->backoff_.cancel();
        error_code ignored;
        self->acceptor_.close(ignored);
    });
}

void Listener::resume() {
    if (!at_limit_.load(std::memory_order_acquire)) {
        return; // every connection's end comes here: only a held loop costs a hand-off
    }
    net::post(acceptor_.get_executor(), [self = shared_from_this()] {
        if (self->at_limit_.load() && !self->stopped_) {
            self->accept();
        }
    });
}

void Listener::accept() {
    if (stopped_ || waiting_) {
        return;
    }
    if (core_->open_connections.load() >= core_->connection_limit) {
        // Marked before the count is read again: a connection ending in between sees the mark
        // and resumes the loop.
        at_limit_.store(true, std::memory_order_release);
        if (core_->open_connections.load() >= core_->connection_limit) {
            // Connections that hold a slot without sending a head make room first; the look
            // comes again while the limit holds, as the ones that wait now are not yet old.
            core_->close_waiting();
            if (!limit_logged_) {
                limit_logged_ = true;
                util::log_warn(server_log_target,
                               "connection limit reached; waiting for a connection to end",
                               {{"limit", static_cast<std::uint64_t>(core_->connection_limit)}});
            }
            backoff_.expires_after(backoff_delay);
            backoff_.async_wait([self = shared_from_this()](error_code wait_ec) {
                if (!wait_ec && self->at_limit_.load()) {
                    self->accept();
                }
            });
            return;
        }
    }
    at_limit_.store(false, std::memory_order_relaxed);
    limit_logged_ = false;
    waiting_ = true;
    // The listening socket is watched edge-triggered: this runs after every connection waiting
    // was taken (the accept said EAGAIN), so the next arrival wakes it.
    acceptor_.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](error_code ec) {
        self->waiting_ = false;
        if (self->stopped_ || ec == net::error::operation_aborted) {
            return;
        }
        self->take();
    });
}

void Listener::take() {
    for (int i = 0; i < accepts_per_turn; ++i) {
        if (stopped_) {
            return;
        }
        if (core_->open_connections.load() >= core_->connection_limit) {
            accept(); // holds the loop until a connection ends
            return;
        }
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = ::accept4(acceptor_.native_handle(), reinterpret_cast<sockaddr*>(&address),
                                 &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int code = errno;
            if (code == EINTR || connection_gone(code)) {
                continue;
            }
            if (code == EAGAIN || code == EWOULDBLOCK) {
                accept();
                return;
            }
            back_off(code);
            return;
        }
        out_of_descriptors_ = false;
        serve(fd, address, length);
    }
    // More may be waiting: taken on a later turn, after the thread's other work.
    net::post(acceptor_.get_executor(), [self = shared_from_this()] { self->take(); });
}

void Listener::back_off(int code) {
    // Out of descriptors or memory (or any failure that is not the client's): re-arming at once
    // would spin on the same error, so the loop waits for descriptors to come free.
    if (!out_of_descriptors_) {
        out_of_descriptors_ = true;
        util::log_warn(server_log_target, "accepting connections failed; retrying",
                       {{"error", error_code(code, boost::system::system_category()).message()}});
    }
    backoff_.expires_after(backoff_delay);
    backoff_.async_wait([self = shared_from_this()](error_code wait_ec) {
        if (!wait_ec) {
            self->accept();
        }
    });
}

void Listener::serve(int fd, const sockaddr_storage& address, socklen_t length) {
    tcp::endpoint remote;
    if (length <= remote.capacity()) {
        std::memcpy(remote.data(), &address, length);
        remote.resize(length);
    }
    if (!admitted(*core_, remote)) {
        ::close(fd); // unread, nothing sent
        return;
    }
    tcp::socket socket(acceptor_.get_executor());
    error_code ec;
    socket.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return;
    }
#if BOOST_VERSION == 108100
    FreshSocket::mark(socket);
#else
    socket.native_non_blocking(true, ec);
#endif
    auto connection =
        std::make_shared<Connection>(std::move(socket), core_, shard_, peer_text(remote));
    core_->add(connection);
    connection->start();
}

} // namespace tarnwick::http
