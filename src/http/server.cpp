#include "http/server.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "http/api_error.hpp"

namespace tarnwick::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view server_target = "tarnwick_server::http::server";
constexpr std::string_view too_large_text =
    "Failed to buffer the request body: length limit exceeded";

// A fixed set of threads running queued tasks in order.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads) {
        for (std::size_t i = 0; i < threads; ++i) {
            threads_.emplace_back([this] { run(); });
        }
    }
    ~WorkerPool() { stop(); }

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        cv_.notify_one();
    }

    // Finishes the queued tasks, then joins.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
        threads_.clear();
    }

private:
    void run() {
        while (true) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
                if (tasks_.empty()) {
                    return;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

std::size_t cores() {
    const auto n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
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

} // namespace

class Session;

// A whole body handed out in slices, so that compressing it runs piece by piece on the workers.
class SlicedBody final : public BodySource {
public:
    explicit SlicedBody(std::string body) : body_(std::move(body)) {}
    bool read(std::string& out) override {
        constexpr std::size_t slice = 65536;
        const std::size_t n = std::min(slice, body_.size() - offset_);
        out.append(body_, offset_, n);
        offset_ += n;
        return offset_ < body_.size();
    }

private:
    std::string body_;
    std::size_t offset_ = 0;
};

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    Impl(std::shared_ptr<const Application> application, ServerOptions opts)
        : app(std::move(application)), options(opts), io(), work(net::make_work_guard(io)),
          acceptor(net::make_strand(io)),
          workers(options.worker_threads ? options.worker_threads
                                         : std::max<std::size_t>(4, 2 * cores())) {}

    void begin();
    void do_accept();
    void stop();
    void join();
    void forget(Session* session);

    std::shared_ptr<const Application> app;
    ServerOptions options;
    net::io_context io;
    net::executor_work_guard<net::io_context::executor_type> work;
    tcp::acceptor acceptor;
    WorkerPool workers;
    std::vector<std::thread> io_threads;
    tcp::endpoint local;
    std::atomic<bool> stopping{false};
    std::mutex sessions_mutex;
    std::list<std::weak_ptr<Session>> sessions;
    std::once_flag joined;
};

// One connection: reads a request head, routes it, reads the body within the route's limit,
// hands the request to the worker pool and writes the answer; repeats while kept alive.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::shared_ptr<Server::Impl> server)
        : stream_(std::move(socket)), server_(std::move(server)), timer_(stream_.get_executor()) {
        boost::system::error_code ec;
        const auto remote = stream_.socket().remote_endpoint(ec);
        if (!ec) {
            peer_ = endpoint_text(remote);
        }
    }

    void run() {
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_head(); });
    }

    // Called on shutdown: an idle connection closes now; a busy one after its answer.
    void stop() {
        net::post(stream_.get_executor(), [self = shared_from_this()] {
            if (self->idle_) {
                self->close();
            }
        });
    }

    std::list<std::weak_ptr<Session>>::iterator registration;

private:
    void read_head() {
        if (server_->stopping) {
            close();
            return;
        }
        idle_ = true;
        parser_.emplace();
        parser_->header_limit(server_->options.header_limit);
        parser_->body_limit(boost::none);
        stream_.expires_after(server_->options.read_timeout);
        bhttp::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
    }

    void on_head(beast::error_code ec) {
        idle_ = false;
        if (ec == bhttp::error::header_limit) {
            close_after_ = true;
            request_ = Request();
            request_.method = "GET";
            plan_ = Application::Plan();
            start_ = std::chrono::steady_clock::now();
            try {
                request_log::assign_request_id(request_);
            } catch (const std::exception&) {
                close();
                return;
            }
            send(text_response(431, "request header too large"));
            return;
        }
        if (ec) {
            close(); // end of stream, time-out, malformed request: nothing to answer
            return;
        }
        const auto& head = parser_->get();
        request_ = Request();
        request_.method = std::string(head.method_string());
        request_.target = std::string(head.target());
        const auto question = request_.target.find('?');
        request_.path = request_.target.substr(0, question);
        if (question != std::string::npos) {
            request_.query = request_.target.substr(question + 1);
        }
        for (const auto& field : head) {
            request_.headers.add(field.name_string(), std::string(field.value()));
        }
        request_.peer_address = peer_;
        keep_alive_ = head.keep_alive();
        close_after_ = false;

        try {
            request_log::assign_request_id(request_);
        } catch (const std::exception& e) {
            // Without the system's random source no request can get its id.
            logging::error(server_target, "request id unavailable",
                           {{"error", std::string_view(e.what())}});
            close();
            return;
        }
        start_ = std::chrono::steady_clock::now();
        span_fields_ = request_log::span_fields(request_);
        {
            std::optional<logging::Span> span;
            request_log::enter_span(span, span_fields_);
            request_log::log_started();
        }

        plan_ = server_->app->plan(request_);
        const bool has_body = parser_->chunked() || parser_->content_length().value_or(0) > 0;
        if (plan_.early) {
            // The body, if any, is left unread: the connection cannot be reused.
            close_after_ = has_body;
            send(std::move(*plan_.early));
            return;
        }
        // The route's time-out covers reading the body as well as the handler.
        start_route_timer();
        if (!has_body) {
            dispatch_handler();
            return;
        }
        const auto length = parser_->content_length();
        if (length && *length > request_.body_limit) {
            close_after_ = true;
            done_->store(true);
            timer_.cancel();
            send(text_response(413, std::string(too_large_text)));
            return;
        }
        if (auto expect = head[bhttp::field::expect]; iequals_ascii(expect, "100-continue")) {
            auto continue_line = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
            net::async_write(
                stream_, net::buffer(*continue_line),
                [self = shared_from_this(), continue_line](beast::error_code ec, std::size_t) {
                    if (ec || self->done_->load()) {
                        self->close();
                        return;
                    }
                    self->read_body();
                });
            return;
        }
        read_body();
    }

    void read_body() {
        reading_body_ = true;
        parser_->body_limit(request_.body_limit);
        stream_.expires_after(server_->options.read_timeout);
        bhttp::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
    }

    void on_body(beast::error_code ec) {
        reading_body_ = false;
        if (done_->load()) {
            return; // answered 408 while the body was arriving; the connection closes
        }
        if (ec == bhttp::error::body_limit) {
            close_after_ = true;
            done_->store(true);
            timer_.cancel();
            send(text_response(413, std::string(too_large_text)));
            return;
        }
        if (ec) {
            close();
            return;
        }
        request_.body = parser_->release().body();
        dispatch_handler();
    }

    // Runs the handler on the worker pool; the time-out answers 408 from this side and the
    // handler's late result is dropped.
    void start_route_timer() {
        done_ = std::make_shared<std::atomic<bool>>(false);
        if (!plan_.timeout) {
            return;
        }
        timer_.expires_after(*plan_.timeout);
        timer_.async_wait([self = shared_from_this(), done = done_](beast::error_code ec) {
            if (ec || done->exchange(true)) {
                return;
            }
            if (self->reading_body_) {
                self->close_after_ = true; // the rest of the body is never read
            }
            self->send(Response(408));
        });
    }

    void dispatch_handler() {
        stream_.expires_never();
        auto done = done_;
        // The handler gets its own copy of the request (the I/O side keeps the head for the
        // layers on the way out); the body is moved, not copied.
        std::string body = std::move(request_.body);
        auto request = std::make_shared<Request>(request_);
        request->body = std::move(body);
        auto work = net::make_work_guard(stream_.get_executor());
        server_->workers.post([self = shared_from_this(), done, request, work,
                               handler = plan_.handler, fields = span_fields_]() mutable {
            Response response;
            {
                std::optional<logging::Span> span;
                request_log::enter_span(span, fields);
                response = Application::run_handler(*handler, *request);
            }
            net::post(self->stream_.get_executor(),
                      [self, done, response = std::move(response)]() mutable {
                          if (done->exchange(true)) {
                              return; // answered 408 already
                          }
                          self->timer_.cancel();
                          self->send(std::move(response));
                      });
            work.reset();
        });
    }

    void send(Response response) {
        for (const auto& entry : response.headers.entries()) {
            if (!valid_header_value(entry.value)) {
                response = header_value_error();
                break;
            }
        }
        const Coding coding = server_->app->finish(plan_, request_, response);
        {
            std::optional<logging::Span> span;
            request_log::enter_span(span, span_fields_);
            request_log::log_finished(response.status, start_);
        }
        response_ = std::move(response);
        const bool keep = keep_alive_ && !close_after_ && !server_->stopping;
        if (response_.kind == Response::Kind::Plain && coding == Coding::Identity) {
            write_plain(keep);
        } else {
            write_chunked(keep, coding);
        }
    }

    template <class Message>
    void copy_head(Message& message, bool keep) {
        message.version(11);
        message.result(static_cast<unsigned>(response_.status));
        for (const auto& entry : response_.headers.entries()) {
            message.insert(entry.name, entry.value);
        }
        // Set by name rather than through Beast's helpers so that every name goes out in lower
        // case; HTTP/1.1 keeps the connection unless told otherwise.
        if (!keep) {
            message.set("connection", "close");
        }
    }

    void write_plain(bool keep) {
        auto message = std::make_shared<bhttp::response<bhttp::string_body>>();
        copy_head(*message, keep);
        const auto size = response_.body.size();
        if (!plan_.head) {
            message->body() = std::move(response_.body);
        }
        if (!(plan_.head && response_.headers.contains("content-length"))) {
            message->set("content-length", std::to_string(size));
        }
        bhttp::async_write(stream_, *message,
                           [self = shared_from_this(), message, keep](
                               beast::error_code ec, std::size_t) { self->after_write(ec, keep); });
    }

    void write_chunked(bool keep, Coding coding) {
        auto message = std::make_shared<bhttp::response<bhttp::empty_body>>();
        copy_head(*message, keep);
        message->set("transfer-encoding", "chunked");
        auto serializer = std::make_shared<bhttp::response_serializer<bhttp::empty_body>>(*message);
        encoder_ = make_encoder(coding);
        bhttp::async_write_header(stream_, *serializer,
                                  [self = shared_from_this(), message, serializer,
                                   keep](beast::error_code ec, std::size_t) {
                                      if (ec || self->plan_.head) {
                                          self->after_write(ec, keep);
                                          return;
                                      }
                                      if (self->response_.kind == Response::Kind::Plain) {
                                          self->response_.stream = std::make_shared<SlicedBody>(
                                              std::move(self->response_.body));
                                      }
                                      self->pull_piece(keep);
                                  });
    }

    // Reads the next piece and compresses it on the worker pool (a source may block, and
    // compressing a large body would hold up an I/O thread); the I/O side only writes. One piece
    // is in flight at a time, so the coder is never used by two threads at once.
    void pull_piece(bool keep) {
        auto work = net::make_work_guard(stream_.get_executor());
        server_->workers.post(
            [self = shared_from_this(), keep, work, fields = span_fields_]() mutable {
                std::string piece;
                std::string out;
                bool more = false;
                bool failed = false;
                {
                    std::optional<logging::Span> span;
                    request_log::enter_span(span, fields);
                    try {
                        more = self->response_.stream->read(piece);
                    } catch (const std::exception& e) {
                        logging::error(server_target, "response body failed",
                                       {{"error", std::string_view(e.what())}});
                        more = false;
                    }
                    if (self->encoder_) {
                        try {
                            self->encoder_->write(piece, out);
                            if (!more) {
                                self->encoder_->finish(out);
                            }
                        } catch (const std::exception& e) {
                            logging::error(server_target, "response compression failed",
                                           {{"error", std::string_view(e.what())}});
                            failed = true;
                        }
                    } else {
                        out = std::move(piece);
                    }
                }
                net::post(self->stream_.get_executor(),
                          [self, keep, more, failed, out = std::move(out)]() mutable {
                              if (failed) {
                                  // The head is out already: all that is left is to cut the
                                  // connection.
                                  self->close();
                                  return;
                              }
                              self->write_piece(std::move(out), !more, keep);
                          });
                work.reset();
            });
    }

    void write_piece(std::string piece, bool last, bool keep) {
        auto out = std::make_shared<std::string>(std::move(piece));
        auto on_written = [self = shared_from_this(), out, last, keep](beast::error_code ec,
                                                                       std::size_t) {
            if (ec || last) {
                self->after_write(ec, keep);
                return;
            }
            self->pull_piece(keep);
        };
        if (out->empty() && !last) {
            on_written({}, 0);
            return;
        }
        if (last) {
            if (out->empty()) {
                net::async_write(stream_, bhttp::make_chunk_last(), std::move(on_written));
            } else {
                auto chunk = bhttp::make_chunk(net::buffer(*out));
                auto tail = bhttp::make_chunk_last();
                net::async_write(stream_, chunk,
                                 [self = shared_from_this(), out,
                                  on_written = std::move(on_written),
                                  tail](beast::error_code ec, std::size_t) mutable {
                                     if (ec) {
                                         on_written(ec, 0);
                                         return;
                                     }
                                     net::async_write(self->stream_, tail, std::move(on_written));
                                 });
            }
            return;
        }
        net::async_write(stream_, bhttp::make_chunk(net::buffer(*out)), std::move(on_written));
    }

    void after_write(beast::error_code ec, bool keep) {
        encoder_.reset();
        response_ = Response();
        if (ec || !keep) {
            close();
            return;
        }
        read_head();
    }

    void close() {
        if (closed_) {
            return;
        }
        closed_ = true;
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
        timer_.cancel();
        server_->forget(this);
    }

    beast::tcp_stream stream_;
    std::shared_ptr<Server::Impl> server_;
    net::steady_timer timer_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    Request request_;
    Application::Plan plan_;
    Response response_;
    std::unique_ptr<Encoder> encoder_;
    std::vector<logging::Field> span_fields_;
    std::chrono::steady_clock::time_point start_;
    std::string peer_;
    bool keep_alive_ = false;
    bool close_after_ = false;
    bool idle_ = true;
    bool closed_ = false;
    bool reading_body_ = false;
    // Set once the current request has its answer (handler, 408 or refusal).
    std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
};

void Server::Impl::begin() {
    local = acceptor.local_endpoint();
    const std::size_t count = options.io_threads ? options.io_threads : cores();
    do_accept();
    for (std::size_t i = 0; i < count; ++i) {
        io_threads.emplace_back([this] { io.run(); });
    }
}

void Server::Impl::do_accept() {
    acceptor.async_accept(net::make_strand(io),
                          [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                              if (self->stopping) {
                                  return;
                              }
                              if (!ec) {
                                  auto session = std::make_shared<Session>(std::move(socket), self);
                                  {
                                      std::lock_guard lock(self->sessions_mutex);
                                      self->sessions.push_front(session);
                                      session->registration = self->sessions.begin();
                                  }
                                  session->run();
                              } else if (ec == net::error::operation_aborted) {
                                  return;
                              }
                              self->do_accept();
                          });
}

void Server::Impl::forget(Session* session) {
    std::lock_guard lock(sessions_mutex);
    sessions.erase(session->registration);
}

void Server::Impl::stop() {
    if (stopping.exchange(true)) {
        return;
    }
    net::post(acceptor.get_executor(), [self = shared_from_this()] {
        beast::error_code ignored;
        self->acceptor.close(ignored);
    });
    std::vector<std::shared_ptr<Session>> live;
    {
        std::lock_guard lock(sessions_mutex);
        for (auto& weak : sessions) {
            if (auto session = weak.lock()) {
                live.push_back(std::move(session));
            }
        }
    }
    for (auto& session : live) {
        session->stop();
    }
    // Once every connection has ended, io.run() returns on every thread.
    work.reset();
}

void Server::Impl::join() {
    std::call_once(joined, [this] {
        for (auto& thread : io_threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
        workers.stop();
    });
}

Server::Server(std::shared_ptr<const Application> app, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(app), options)) {}

Server::~Server() {
    if (!impl_->io_threads.empty()) {
        impl_->stop();
        impl_->join();
    }
    // Break the cycles held by pending handlers once the threads are gone.
    impl_->io.restart();
    impl_->io.poll();
}

void Server::start(std::string_view address) {
    const auto endpoint = parse_endpoint(address);
    boost::system::error_code ec;
    auto& acceptor = impl_->acceptor;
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
        beast::error_code ignored;
        acceptor.close(ignored);
        throw std::runtime_error("bind failed on " + std::string(address) + ": " + ec.message());
    }
    impl_->begin();
}

void Server::start_on(int listening_fd) {
    boost::system::error_code ec;
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(listening_fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        throw std::runtime_error("the listening socket cannot be used");
    }
    const auto protocol = storage.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
    impl_->acceptor.assign(protocol, listening_fd, ec);
    if (!ec) {
        // Harmless on a socket that already listens; makes a merely bound one listen.
        impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        throw std::runtime_error("the listening socket cannot be used: " + ec.message());
    }
    impl_->begin();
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
