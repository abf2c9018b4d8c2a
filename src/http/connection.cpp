// One client connection: the wait for a request, the read of its head within the time-outs and
// the head's limits, the checks that refuse a head before anything else, the route's plan (what
// is to be done with the body), and the end of the connection.

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>

#include "http/app.hpp"
#include "http/connection_parts.hpp"
#include "http/ingress.hpp"
#include "http/io.hpp"

#include <algorithm>

namespace tarnwick::http {

namespace {

// The lines a head may have: one for every 64 bytes of the head limit (256 at 16 KiB), so the
// allocations of its fields cost at most about as much again as its bytes.
std::size_t head_line_limit(std::size_t header_limit) {
    return std::max<std::size_t>(header_limit / 64, 16);
}

// How long a connection may wait for a head while the server is near its connection limit.
constexpr std::chrono::milliseconds crowded_wait = std::chrono::seconds(3);

// The path and query of an absolute-form target ("http://host/health?x" -> "/health?x").
std::string_view origin_form(std::string_view target) {
    const auto scheme_end = target.find("://");
    if (target.empty() || target.front() == '/' || scheme_end == std::string_view::npos) {
        return target;
    }
    const auto scheme = target.substr(0, scheme_end);
    if (!iequals_ascii(scheme, "http") && !iequals_ascii(scheme, "https")) {
        return target;
    }
    const auto rest = target.substr(scheme_end + 3);
    const auto slash = rest.find_first_of("/?");
    if (slash == std::string_view::npos) {
        return "/";
    }
    return rest.substr(slash);
}

} // namespace

Connection::Connection(tcp::socket socket, std::shared_ptr<Core> core, std::size_t shard_index,
                       std::string peer)
    : shard(shard_index), stream_(std::move(socket)), core_(std::move(core)),
      timer_(stream_.get_executor()), read_timer_(stream_.get_executor()), peer_(std::move(peer)),
      non_blocking_(true) {}

Connection::~Connection() = default;

void Connection::start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->wait_request(); });
}

void Connection::stop() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
        // A WebSocket has no answer to finish: it ends at once, without a close frame.
        if (self->idle_ || self->upgraded_) {
            self->close();
        }
    });
}

void Connection::abort() {
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
}

// ---- reading a request -------------------------------------------------------------------------

void Connection::wait_request() {
    if (core_->stopping || closed_) {
        close();
        return;
    }
    idle_ = true;
    waiting_since_ = std::chrono::steady_clock::now();
    if (buffer_.size() > 0) {
        // A pipelined request is here already. It is taken on a later turn: an answer made and
        // sent at once (a range from the page cache) would otherwise start the next request
        // inside this call, and a client sending thousands at once would nest them as deep.
        net::post(stream_.get_executor(), [self = shared_from_this()] { self->read_head(); });
        return;
    }
    // An idle keep-alive connection waits for its next request's first bytes; for less long
    // when the server is near its connection limit.
    read_within(core_->crowded() ? std::min(core_->options.read_timeout, crowded_wait)
                                 : core_->options.read_timeout);
    wait_within_deadline();
    stream_.socket().async_read_some(buffer_.prepare(2048),
                                     [self = shared_from_this()](error_code ec, std::size_t n) {
                                         self->buffer_.commit(n);
                                         if (ec) {
                                             self->close();
                                             return;
                                         }
                                         self->read_head();
                                     });
}

void Connection::read_head() {
    parser_.emplace();
    parser_->body_limit(boost::none);
    head_bytes_ = 0;
    head_lines_ = 0;
    // The whole head must arrive within the header time-out, however slowly it trickles in.
    read_within(core_->crowded() ? std::min(core_->options.header_timeout, crowded_wait)
                                 : core_->options.header_timeout);
    parse_head();
}

// The head is parsed from what has been read, and more is read only while it is incomplete: a
// head that arrived whole is handled on this turn, with no further trip through the I/O loop.
//
// The parser's own limit holds for one call only: each call takes the lines it could parse out
// of the buffer and starts counting afresh, so a head of many short lines arriving in pieces
// would never reach it, while every field it parsed stays allocated in the message. So the
// limit is counted here across the calls: the parser is given no more of the buffer than the
// head has left of the limit, and its limit is set to that rest. The number of lines is bounded
// too, as each field costs an allocation beside its bytes: with both, an unfinished head holds
// at most about twice the limit however it is shaped.
void Connection::parse_head() {
    const std::size_t limit = core_->options.header_limit;
    error_code ec;
    if (buffer_.size() > 0) {
        const std::size_t left = limit - std::min(limit, head_bytes_);
        const auto data = buffer_.data();
        const std::string_view offered(static_cast<const char*>(data.data()),
                                       std::min(buffer_.size(), left));
        parser_->header_limit(static_cast<std::uint32_t>(std::max<std::size_t>(left, 1)));
        const std::size_t taken = parser_->put(net::buffer(offered.data(), offered.size()), ec);
        head_lines_ +=
            static_cast<std::size_t>(std::count(offered.data(), offered.data() + taken, '\n'));
        head_bytes_ += taken;
        buffer_.consume(taken);
        if (ec == bhttp::error::need_more &&
            (head_lines_ > head_line_limit(limit) || offered.size() >= left)) {
            ec = bhttp::error::header_limit; // the limit is reached without the head's end
        }
        if (ec == bhttp::error::header_limit || head_lines_ > head_line_limit(limit)) {
            read_ended();
            on_head(bhttp::error::header_limit);
            return;
        }
        if (ec != bhttp::error::need_more && (ec || parser_->is_header_done())) {
            read_ended();
            on_head(ec);
            return;
        }
    }
    // What is read is bounded by what the head may still hold: a few bytes past it are enough
    // to tell that it is too large.
    const std::size_t held = head_bytes_ + buffer_.size();
    const std::size_t room = std::min<std::size_t>(beast::read_size(buffer_, 65536),
                                                   held > limit ? 0 : limit + 1 - held);
    if (room == 0) {
        read_ended();
        on_head(bhttp::error::header_limit);
        return;
    }
    wait_within_deadline();
    stream_.socket().async_read_some(buffer_.prepare(room),
                                     [self = shared_from_this()](error_code ec, std::size_t n) {
                                         self->buffer_.commit(n);
                                         if (ec == net::error::eof) {
                                             // A client that ends its head half way has sent a
                                             // partial message; one that sent nothing of it has
                                             // simply gone.
                                             error_code end = bhttp::error::end_of_stream;
                                             if (self->parser_->got_some()) {
                                                 end = {};
                                                 self->parser_->put_eof(end);
                                             }
                                             ec = end;
                                         }
                                         if (ec) {
                                             self->read_ended();
                                             self->on_head(ec);
                                             return;
                                         }
                                         self->parse_head();
                                     });
}

void Connection::read_within(std::chrono::milliseconds limit) {
    // Only the connection's own note: the timer follows when the connection waits for bytes
    // (`wait_within_deadline`), so a head that arrived whole with its first bytes never moves it.
    read_deadline_ = std::chrono::steady_clock::now() + limit;
}

void Connection::wait_within_deadline() {
    // Moving the deadline later leaves the timer as it is: it wakes at the old time and waits
    // again for what is left. So a busy keep-alive connection re-arms it about once per
    // time-out rather than twice per request, each a system call when it is the thread's
    // earliest timer.
    if (!read_deadline_ || (read_timer_at_ && *read_timer_at_ <= *read_deadline_)) {
        return;
    }
    arm_read_timer();
}

void Connection::arm_read_timer() {
    read_timer_at_ = *read_deadline_;
    const auto arm = ++read_timer_arms_;
    read_timer_.expires_at(*read_timer_at_);
    // The timer does not keep an ended connection alive.
    read_timer_.async_wait([weak = weak_from_this(), arm](error_code ec) {
        auto self = weak.lock();
        if (ec || !self || self->closed_ || arm != self->read_timer_arms_) {
            return; // cancelled, closed, or armed again since
        }
        self->read_timer_at_.reset();
        if (!self->read_deadline_) {
            return; // nothing is being read
        }
        if (std::chrono::steady_clock::now() < *self->read_deadline_) {
            self->arm_read_timer();
            return;
        }
        self->close(); // the read in progress ends with the socket
    });
}

void Connection::read_ended() {
    read_deadline_.reset();
}

void Connection::on_head(error_code ec) {
    idle_ = false;
    if (ec == bhttp::error::header_limit) {
        // The parser takes the request line out of the buffer once it has read it whole.
        const std::string_view seen(static_cast<const char*>(buffer_.data().data()),
                                    buffer_.size());
        const bool line_ended =
            !parser_->get().method_string().empty() || seen.find("\r\n") != std::string_view::npos;
        answer_and_close(text_response(line_ended ? 431 : 414, line_ended
                                                                   ? "request header too large"
                                                                   : "request line too long"));
        return;
    }
    if (ec) {
        if (malformed(ec)) {
            answer_and_close(text_response(400, "malformed request"));
        } else {
            close(); // end of stream, time-out, reset: nobody to answer
        }
        return;
    }
    if (refuse_malformed_head()) {
        return;
    }
    begin_request();
}

bool Connection::refuse_malformed_head() {
    const auto& head = parser_->get();
    const unsigned version = head.version();
    bool bad = version != 10 && version != 11;
    std::size_t hosts = 0;
    std::string_view last_coding;
    bool has_transfer_encoding = false;
    for (const auto& field : head) {
        if (field.name() == bhttp::field::host) {
            ++hosts;
        } else if (field.name() == bhttp::field::transfer_encoding) {
            has_transfer_encoding = true;
            const std::string_view value(field.value().data(), field.value().size());
            const auto comma = value.rfind(',');
            last_coding =
                trim_ows(comma == std::string_view::npos ? value : value.substr(comma + 1));
        }
    }
    // HTTP/1.1 names exactly one host; a second one could route differently behind a proxy.
    bad = bad || hosts > 1 || (version == 11 && hosts == 0);
    // A body whose length the server cannot tell (a final coding other than chunked, or any
    // coding in HTTP/1.0) would be read as the next request: never guess.
    if (has_transfer_encoding && (version != 11 || !iequals_ascii(last_coding, "chunked"))) {
        bad = true;
    }
    if (bad) {
        answer_and_close(text_response(400, "malformed request"));
    }
    return bad;
}

void Connection::begin_request() {
    const auto& head = parser_->get();
    request_ = Request();
    request_.method = std::string(head.method_string());
    request_.version = head.version();
    const std::string_view target = origin_form(head.target());
    request_.target = std::string(target);
    const auto question = target.find('?');
    request_.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) {
        request_.query = std::string(target.substr(question + 1));
    }
    for (const auto& field : head) {
        request_.headers.add(field.name_string(), std::string(field.value()));
    }
    request_.context.peer_address = peer_;
    keep_alive_ = head.keep_alive();
    close_after_ = false;
    done_ = std::make_shared<std::atomic<bool>>(false);
    const bool has_body = parser_->chunked() || parser_->content_length().value_or(0) > 0;
    if (core_->options.ingress_peers && refuse_without_prefix(has_body)) {
        return;
    }

    try {
        assign_request_id(request_);
    } catch (const std::exception& e) {
        // Without the system's random source no request can get its id.
        util::log_error(server_log_target, "request id unavailable",
                        {{"error", std::string_view(e.what())}});
        close();
        return;
    }
    start_ = std::chrono::steady_clock::now();
    span_fields_ = request_span_fields(request_);
    {
        std::optional<util::LogSpan> span;
        enter_request_span(span, span_fields_);
        log_request_started();
    }

    plan_ = core_->app->plan(request_);
    if (plan_.early) {
        // The body, if any, is left unread: the connection cannot be reused.
        close_after_ = has_body;
        send(std::move(*plan_.early));
        return;
    }
    route_timer_ = false;
    if (plan_.timeout) {
        // The route's time-out covers reading the body as well as the handler. Without a body
        // the timer is armed only when the request leaves this thread (`dispatch`): an answer
        // made here is sent before the timer could have its turn, and arming a timer costs a
        // system call whenever it becomes the earliest of the thread's timers.
        request_.context.deadline = start_ + *plan_.timeout;
        if (has_body) {
            start_route_timer();
        }
    }
    if (!has_body) {
        dispatch();
        return;
    }
    if (!plan_.reads_body) {
        // A route that never reads a body is not bound by a body limit: it answers, and the
        // unread body ends the connection.
        close_after_ = true;
        dispatch();
        return;
    }
    if (!plan_.on_io_thread && core_->workers.full()) {
        shed(); // before a byte of the body is read
        return;
    }
    const auto length = parser_->content_length();
    if (length && *length > request_.body_limit) {
        if (plan_.over_limit == RouteOptions::OverLimit::Handler) {
            hand_over_unreadable_body(); // never read; nothing asks for "100 Continue"
            return;
        }
        answer_and_close(rejection(413, std::string(too_large_text)));
        return;
    }
    if (spools_body()) {
        admit_body();
        return;
    }
    if (reserve_body()) {
        continue_body();
    }
}

bool Connection::refuse_without_prefix(bool has_body) {
    auto refusal = require_ingress_prefix(request_);
    if (!refusal) {
        return false;
    }
    // The ingress layer is the outermost: its refusal gets no request id, span or log event.
    plan_ = Application::Plan();
    plan_.head = request_.method == "HEAD";
    close_after_ = has_body;
    done_->store(true);
    response_ = std::move(*refusal);
    coding_ = Coding::Identity;
    write_answer(keep_alive_ && !close_after_ && !core_->stopping);
    return true;
}

// ---- the end of a connection -------------------------------------------------------------------

void Connection::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    if (!upgraded_) {
        // The descriptor is this process's only one (accepted close-on-exec, never duplicated):
        // closing it ends the connection, with no shutdown first.
        error_code ignored;
        stream_.socket().close(ignored);
    }
    timer_.cancel();
    read_timer_.cancel();
    if (parser_ && !upgraded_) {
        discard_spooled_body(); // a body cut off half way leaves nothing in the spool
    }
    request_.body_file.reset();
    if (budget_ticket_ != 0) {
        core_->options.body_budget->withdraw(budget_ticket_);
        budget_ticket_ = 0;
    }
    if (budget_timer_) {
        budget_timer_->cancel();
    }
    if (cancel_) {
        auto cancel = std::move(cancel_);
        cancel_ = nullptr;
        cancel();
    }
    if (holds_upgrade_) {
        holds_upgrade_ = false;
        core_->open_upgrades.fetch_sub(1);
    }
    core_->remove(this);
}

void Connection::close_if_waiting(std::chrono::steady_clock::time_point since) {
    net::post(stream_.get_executor(), [weak = weak_from_this(), since] {
        auto self = weak.lock();
        if (self && !self->closed_ && self->idle_ && !self->upgraded_ &&
            self->waiting_since_ < since) {
            self->close();
        }
    });
}

} // namespace tarnwick::http
