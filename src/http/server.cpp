#include "http/server.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "http/io.hpp"
#include "util/cores.hpp"
#include "util/must_not_block.hpp"

namespace tarnwick::http {

namespace {

std::size_t cores() {
    return util::usable_cores();
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    std::string host = address.to_string();
    if (address.is_v6()) {
        host = "[" + host + "]";
    }
    return host + ":" + std::to_string(endpoint.port());
}

tcp::endpoint parse_endpoint(std::string_view text) {
    std::string host;
    std::string_view port_text;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            throw std::runtime_error("invalid listen address " + std::string(text));
        }
        host = std::string(text.substr(1, close - 1));
        port_text = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            throw std::runtime_error("invalid listen address " + std::string(text));
        }
        host = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
    }
    unsigned port = 0;
    if (port_text.empty() || port_text.size() > 5) {
        throw std::runtime_error("invalid listen address " + std::string(text));
    }
    for (const char c : port_text) {
        if (c < '0' || c > '9') {
            throw std::runtime_error("invalid listen address " + std::string(text));
        }
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    boost::system::error_code ec;
    const auto address = net::ip::make_address(host, ec);
    if (ec || port > 65535) {
        throw std::runtime_error("invalid listen address " + std::string(text));
    }
    return {address, static_cast<unsigned short>(port)};
}

std::uint64_t descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1 << 20;
    }
    return limit.rlim_cur;
}

} // namespace

// ---- Core --------------------------------------------------------------------------------------

Core::Core(std::shared_ptr<const Application> application, ServerOptions opts,
           std::size_t worker_threads, std::size_t queue_limit, std::size_t io_threads)
    : app(std::move(application)), options(opts), workers(worker_threads, queue_limit) {
    for (std::size_t i = 0; i < std::max<std::size_t>(io_threads, 1); ++i) {
        registries_.push_back(std::make_unique<Registry>());
    }
}

void Core::add(const std::shared_ptr<Connection>& connection) {
    auto& registry = *registries_[connection->shard % registries_.size()];
    std::lock_guard lock(registry.mutex);
    registry.connections.push_front(connection);
    connection->registration = registry.connections.begin();
    open_connections.fetch_add(1);
}

void Core::remove(Connection* connection) {
    {
        auto& registry = *registries_[connection->shard % registries_.size()];
        std::lock_guard lock(registry.mutex);
        registry.connections.erase(connection->registration);
    }
    open_connections.fetch_sub(1);
    if (on_connection_closed) {
        on_connection_closed();
    }
}

void Core::close_waiting() {
    constexpr auto sweep_every = std::chrono::milliseconds(250);
    constexpr auto grace = std::chrono::seconds(1);
    const auto now = std::chrono::steady_clock::now();
    const auto now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    auto last = last_sweep_.load();
    if (now_ms - last < sweep_every.count() || !last_sweep_.compare_exchange_strong(last, now_ms)) {
        return;
    }
    for (auto& connection : live()) {
        connection->close_if_waiting(now - grace);
    }
}

std::vector<std::shared_ptr<Connection>> Core::live() {
    std::vector<std::shared_ptr<Connection>> out;
    for (auto& registry : registries_) {
        std::lock_guard lock(registry->mutex);
        for (auto& weak : registry->connections) {
            if (auto connection = weak.lock()) {
                out.push_back(std::move(connection));
            }
        }
    }
    return out;
}

// ---- Server ------------------------------------------------------------------------------------

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    using Guard = net::executor_work_guard<net::io_context::executor_type>;

    Impl(std::shared_ptr<const Application> app, ServerOptions options) {
        const std::size_t workers =
            options.worker_threads ? options.worker_threads : std::max<std::size_t>(4, 2 * cores());
        // The queue protects the server from more work than it can finish while a client
        // still waits: a request costs a worker well under a millisecond (a credential check
        // and a page of the catalogue) up to a few (a search), so 128 queued per worker clear
        // in a fraction of a second. A burst of a thousand clients is queued, not refused.
        const std::size_t queue =
            options.queue_limit ? options.queue_limit : std::size_t{128} * workers;
        const std::size_t count = options.io_threads ? options.io_threads : cores();
        core = std::make_shared<Core>(std::move(app), options, workers, queue, count);
        core->connection_limit = options.max_connections ? options.max_connections
                                                         : connection_limit_for(descriptor_limit());
        for (std::size_t i = 0; i < count; ++i) {
            contexts.push_back(std::make_unique<net::io_context>(1));
            guards.emplace_back(net::make_work_guard(*contexts.back()));
            // Each I/O thread's readiness set (epoll and its wake-up and timer descriptors) is
            // made now. Made lazily by the first socket accepted for it, it would need three
            // descriptors at the moment the process has none to spare, and the accept has no
            // way to report the failure: the process would end.
            tcp::socket warm(*contexts.back());
        }
        drain_timer.emplace(*contexts.front());
    }

    // Every I/O thread accepts for itself, on a listening socket of its own: the first is the one
    // given, the others are bound beside it to the same address with SO_REUSEPORT, and the
    // kernel spreads arriving connections over them. The given socket was bound without the
    // option, so another program cannot bind the port (a second server started by mistake
    // still fails with "address in use"); the option is set on it only now, for its siblings.
    // Where a sibling cannot be bound, that thread accepts from a duplicate of the given socket.
    // The listening sockets with the number of the I/O thread each belongs to.
    std::vector<std::pair<std::size_t, tcp::acceptor>> acceptors_for(tcp::acceptor first) {
        std::vector<std::pair<std::size_t, tcp::acceptor>> out;
        const int on = 1;
        const bool shared_port =
            ::setsockopt(first.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0;
        int v6_only = 0;
        socklen_t v6_length = sizeof v6_only;
        if (local.address().is_v6()) {
            ::getsockopt(first.native_handle(), IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, &v6_length);
        }
        for (std::size_t i = 1; i < contexts.size(); ++i) {
            tcp::acceptor sibling(*contexts[i]);
            error_code ec;
            if (shared_port) {
                sibling.open(local.protocol(), ec);
                if (!ec && local.address().is_v6()) {
                    sibling.set_option(net::ip::v6_only(v6_only != 0), ec);
                }
                if (!ec) {
                    sibling.set_option(net::socket_base::reuse_address(true), ec);
                }
                if (!ec && ::setsockopt(sibling.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on,
                                        sizeof on) != 0) {
                    ec.assign(errno, boost::system::system_category());
                }
                if (!ec) {
                    sibling.bind(local, ec);
                }
                if (!ec) {
                    sibling.listen(net::socket_base::max_listen_connections, ec);
                }
            }
            if (!shared_port || ec) {
                error_code ignored;
                sibling.close(ignored);
                const int copy = ::fcntl(first.native_handle(), F_DUPFD_CLOEXEC, 0);
                ec.clear();
                if (copy >= 0) {
                    sibling.assign(local.protocol(), copy, ec);
                }
                if (copy < 0 || ec) {
                    if (copy >= 0 && ec) {
                        ::close(copy);
                    }
                    continue; // this thread serves no new connections; the others do
                }
            }
            out.emplace_back(i, std::move(sibling));
        }
        out.emplace(out.begin(), 0, std::move(first));
        return out;
    }

    void begin(tcp::acceptor acceptor) {
        // A shutdown may come from another thread (the signal listener) while the server starts:
        // it waits for the listeners, or, when it came first, the server never starts serving
        // and its wait ends at once.
        const std::lock_guard lock(lifecycle);
        local = acceptor.local_endpoint();
        if (core->stopping.load()) {
            return; // the listening socket closes here
        }
        auto acceptors = acceptors_for(std::move(acceptor));
        for (auto& [shard, each] : acceptors) {
            listeners.push_back(std::make_shared<Listener>(std::move(each), core, shard));
        }
        std::weak_ptr<Impl> weak = shared_from_this();
        core->on_connection_closed = [weak] {
            if (auto self = weak.lock()) {
                for (auto& listener : self->listeners) {
                    listener->resume();
                }
                if (self->core->stopping && self->core->open_connections.load() == 0) {
                    net::post(self->drain_timer->get_executor(),
                              [self] { self->drain_timer->cancel(); });
                }
            }
        };
        for (auto& listener : listeners) {
            listener->start();
        }
        for (auto& context : contexts) {
            // An I/O thread serves every connection it owns from one loop: nothing on it waits
            // (the pool and the write lock check the mark).
            threads.emplace_back([ctx = context.get()] {
                const util::MustNotBlock mark;
                ctx->run();
            });
        }
    }

    void stop() {
        const std::lock_guard lock(lifecycle);
        if (core->stopping.exchange(true) || listeners.empty()) {
            return;
        }
        for (auto& listener : listeners) {
            listener->stop();
        }
        // Whatever has not finished by the deadline is closed, so a client that stops reading
        // (or sends its body a byte at a time) cannot hold the process open.
        auto self = shared_from_this();
        net::post(drain_timer->get_executor(), [self] {
            self->drain_timer->expires_after(self->core->options.drain_timeout);
            self->drain_timer->async_wait([self](error_code ec) {
                if (ec) {
                    return;
                }
                for (auto& connection : self->core->live()) {
                    connection->abort();
                }
            });
            if (self->core->open_connections.load() == 0) {
                self->drain_timer->cancel();
            }
        });
        for (auto& connection : core->live()) {
            connection->stop();
        }
        // Once every connection has ended, each context runs out of work and its thread ends.
        for (auto& guard : guards) {
            guard.reset();
        }
    }

    void join() {
        std::call_once(joined, [this] {
            for (auto& thread : threads) {
                if (thread.joinable()) {
                    thread.join();
                }
            }
            core->workers.stop();
        });
    }

    std::shared_ptr<Core> core;
    std::vector<std::unique_ptr<net::io_context>> contexts;
    std::vector<Guard> guards;
    std::optional<net::steady_timer> drain_timer;
    // Start and stop, one at a time: `listeners`, `threads`, `guards` and `local` change under it
    // until the I/O threads end.
    std::mutex lifecycle;
    std::vector<std::shared_ptr<Listener>> listeners;
    std::vector<std::thread> threads;
    tcp::endpoint local;
    std::once_flag joined;
};

namespace {

// sendfile has no MSG_NOSIGNAL: a client that leaves in the middle of a file body would raise
// SIGPIPE, whose default action ends the whole process. Ignored, the write fails with EPIPE and
// only that connection ends. Child processes start with default dispositions
// (util/child_process), so they are not affected.
void ignore_broken_pipes() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, nullptr);
    });
}

} // namespace

Server::Server(std::shared_ptr<const Application> app, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(app), options)) {
    ignore_broken_pipes();
}

Server::~Server() {
    if (!impl_->threads.empty()) {
        impl_->stop();
        impl_->join();
    }
    impl_->core->on_connection_closed = nullptr;
    // Break the cycles held by pending handlers once the threads are gone.
    for (auto& context : impl_->contexts) {
        context->restart();
        context->poll();
    }
    impl_->drain_timer.reset();
    impl_->listeners.clear();
}

void Server::start(std::string_view address) {
    const auto endpoint = parse_endpoint(address);
    boost::system::error_code ec;
    tcp::acceptor acceptor(*impl_->contexts.front());
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        throw std::runtime_error("bind failed on " + std::string(address) + ": " + ec.message());
    }
    impl_->begin(std::move(acceptor));
}

void Server::start_on(int listening_fd) {
    boost::system::error_code ec;
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(listening_fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        throw std::runtime_error("the listening socket cannot be used");
    }
    const auto protocol = storage.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
    tcp::acceptor acceptor(*impl_->contexts.front());
    acceptor.assign(protocol, listening_fd, ec);
    if (!ec) {
        // Harmless on a socket that already listens; makes a merely bound one listen.
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        throw std::runtime_error("the listening socket cannot be used: " + ec.message());
    }
    impl_->begin(std::move(acceptor));
}

std::string Server::bound_address() const {
    return endpoint_text(impl_->local);
}

std::uint16_t Server::bound_port() const {
    return impl_->local.port();
}

void Server::shutdown() {
    impl_->stop();
}

void Server::wait() {
    impl_->join();
}

} // namespace tarnwick::http
