#include <boost/asio/post.hpp>

#include <cerrno>

#include "http/ingress.hpp"
#include "http/io.hpp"

namespace tarnwick::http::io {

namespace {

constexpr auto backoff_delay = std::chrono::milliseconds(250);

bool out_of_resources(const error_code& ec) {
    if (ec.category() != boost::system::system_category() &&
        ec.category() != boost::asio::error::get_system_category()) {
        return false;
    }
    const int code = ec.value();
    return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

// Whether the ingress listener may serve the peer (any peer on the main listener).
bool admitted(const Core& core, const tcp::socket& socket) {
    if (!core.options.ingress_peers) {
        return true;
    }
    error_code ec;
    const auto address = socket.remote_endpoint(ec).address();
    if (ec) {
        return false;
    }
    std::array<std::uint8_t, 16> bytes{};
    if (address.is_v4()) {
        const auto v4 = address.to_v4().to_bytes();
        std::copy(v4.begin(), v4.end(), bytes.begin());
    } else {
        bytes = address.to_v6().to_bytes();
    }
    if (ingress::admits(*core.options.ingress_peers, address.is_v6(), bytes)) {
        return true;
    }
    const auto shown =
        address.is_v6() && address.to_v6().is_v4_mapped()
            ? net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string()
            : address.to_string();
    logging::debug(ingress::log_target, "ingress connection refused", {{"peer", shown}});
    return false;
}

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

Listener::Listener(tcp::acceptor acceptor, std::shared_ptr<Core> core,
                   std::function<net::any_io_executor()> pick)
    : acceptor_(std::move(acceptor)), core_(std::move(core)), pick_(std::move(pick)),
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
    net::post(acceptor_.get_executor(), [self = shared_from_this()] {
        if (self->at_limit_ && !self->stopped_) {
            self->accept();
        }
    });
}

void Listener::accept() {
    if (stopped_ || accepting_) {
        return;
    }
    if (core_->open_connections.load() >= core_->connection_limit) {
        if (!at_limit_) {
            logging::warn(log_target, "connection limit reached; waiting for a connection to end",
                          {{"limit", static_cast<std::uint64_t>(core_->connection_limit)}});
        }
        at_limit_ = true;
        return;
    }
    at_limit_ = false;
    accepting_ = true;
    acceptor_.async_accept(pick_(), [self = shared_from_this()](error_code ec, tcp::socket socket) {
        self->accepting_ = false;
        self->on_accept(ec, std::move(socket));
    });
}

void Listener::on_accept(error_code ec, tcp::socket socket) {
    if (stopped_ || ec == net::error::operation_aborted) {
        return;
    }
    if (out_of_resources(ec)) {
        // Re-arming at once would spin on the same error: wait for descriptors to come free.
        if (!out_of_descriptors_) {
            out_of_descriptors_ = true;
            logging::warn(log_target, "accepting connections failed; retrying",
                          {{"error", ec.message()}});
        }
        backoff_.expires_after(backoff_delay);
        backoff_.async_wait([self = shared_from_this()](error_code wait_ec) {
            if (!wait_ec) {
                self->accept();
            }
        });
        return;
    }
    if (!ec && !admitted(*core_, socket)) {
        error_code ignored;
        socket.close(ignored); // unread, nothing sent
    } else if (!ec) {
        out_of_descriptors_ = false;
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto connection = std::make_shared<Connection>(std::move(socket), core_);
        core_->add(connection);
        connection->start();
    }
    accept();
}

} // namespace tarnwick::http::io
