#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "http/api_error.hpp"
#include "http/app.hpp"
#include "http/ingress.hpp"
#include "http/io.hpp"
#include "http/shed_log.hpp"
#include "util/reason_phrase.hpp"
#include "util/work_limit.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace tarnwick::http::io {

namespace {

// The lines a head may have: one for every 64 bytes of the head limit (256 at 16 KiB), so the
// allocations of its fields cost at most about as much again as its bytes.
std::size_t head_line_limit(std::size_t header_limit) {
    return std::max<std::size_t>(header_limit / 64, 16);
}

constexpr std::string_view unreadable_text = "Failed to buffer the request body: ";
constexpr std::string_view unstorable_text = "Failed to store the request body";
// How long a connection may wait for a head while the server is near its connection limit.
constexpr std::chrono::milliseconds crowded_wait = std::chrono::seconds(3);
constexpr std::string_view sockets_full_text = "too many sockets are open; try again later";

constexpr std::string_view spool_full_text =
    "Failed to store the request body: the server has no room for it now";
constexpr std::string_view spool_busy_text =
    "Failed to store the request body: too many of this caller's bodies are being received";
constexpr std::string_view too_large_text =
    "Failed to buffer the request body: length limit exceeded";
// After an answer that leaves part of the request unread, what the client still sends is read
// and dropped for a while before the socket closes, so the close does not reset the connection
// before the client has read the answer.
constexpr auto linger_time = std::chrono::seconds(2);
constexpr std::size_t linger_bytes = 1 << 20;

// A parse error of the request (as opposed to the client going away or a time-out).
bool malformed(const error_code& ec) {
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message &&
           ec != bhttp::error::need_more;
}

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

bool no_body_status(int status) {
    return status < 200 || status == 204 || status == 304;
}

// The header checks of the layers, then the layers' own edits and the compression of a plain
// body: what every answer goes through, on whichever thread it was made.
Coding prepare_response(const Application& app, const Application::Plan& plan,
                        const Request& request, Response& response) {
    for (const auto& entry : response.headers.entries()) {
        if (!valid_header_value(entry.value)) {
            response = header_value_error();
            break;
        }
    }
    Coding coding = Coding::Identity;
    try {
        app.complete(plan, request, response, coding);
    } catch (const std::exception& e) {
        util::log_error(log_target, "response compression failed",
                        {{"error", std::string_view(e.what())}});
        response = text_response(500, "internal error");
        coding = app.finish(Application::Plan(), request, response);
    }
    return coding;
}

} // namespace

namespace {

void append_status_line(std::string& text, int status) {
    text += "HTTP/1.1 ";
    text += std::to_string(status);
    text += ' ';
    text += util::reason_phrase(status);
    text += "\r\n";
}

void append_header(std::string& text, std::string_view name, std::string_view value) {
    text += name;
    text += ": ";
    text += value;
    text += "\r\n";
}

} // namespace

std::string status_and_headers(const Response& response, bool keep) {
    std::string text;
    text.reserve(256);
    append_status_line(text, response.status);
    for (const auto& entry : response.headers.entries()) {
        append_header(text, entry.name, entry.value);
    }
    if (!keep) {
        text += "connection: close\r\n";
    }
    return text;
}

std::string file_head(const Response& response, bool keep, std::uint64_t length) {
    // The length is the body's own; a handler that placed the header keeps its place in the
    // head (media answers list their headers in a fixed order). Written in one pass: a range
    // request's whole cost is a few microseconds, and copying the headers first was a tenth.
    const bool body = !no_body_status(response.status);
    std::string text;
    text.reserve(320);
    append_status_line(text, response.status);
    bool written = false;
    for (const auto& entry : response.headers.entries()) {
        if (entry.name == "transfer-encoding") {
            continue;
        }
        if (entry.name == "content-length") {
            if (!written && body) {
                written = true;
                append_header(text, entry.name, std::to_string(length));
            }
            continue;
        }
        append_header(text, entry.name, entry.value);
    }
    if (!keep) {
        text += "connection: close\r\n";
    }
    if (!written && body) {
        append_header(text, "content-length", std::to_string(length));
    }
    text += "\r\n";
    return text;
}

std::string chunk_size_line(std::size_t size) {
    char buffer[20];
    char* end = std::to_chars(buffer, buffer + sizeof buffer, size, 16).ptr;
    std::string line(buffer, end);
    line += "\r\n";
    return line;
}

std::vector<net::const_buffer> chunked_write(const std::string& head, std::string_view piece,
                                             std::string& size_line, bool last) {
    std::vector<net::const_buffer> buffers;
    if (!head.empty()) {
        buffers.push_back(net::buffer(head));
    }
    if (!piece.empty()) {
        size_line = chunk_size_line(piece.size());
        buffers.push_back(net::buffer(size_line));
        buffers.push_back(net::buffer(piece.data(), piece.size()));
        buffers.push_back(net::buffer(chunk_end.data(), chunk_end.size()));
    }
    if (last) {
        buffers.push_back(net::buffer(last_chunk.data(), last_chunk.size()));
    }
    return buffers;
}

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
        request_log::assign_request_id(request_);
    } catch (const std::exception& e) {
        // Without the system's random source no request can get its id.
        util::log_error(log_target, "request id unavailable",
                        {{"error", std::string_view(e.what())}});
        close();
        return;
    }
    start_ = std::chrono::steady_clock::now();
    span_fields_ = request_log::span_fields(request_);
    {
        std::optional<util::LogSpan> span;
        request_log::enter_span(span, span_fields_);
        request_log::log_started();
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

bool Connection::spools_body() {
    return plan_.body_to_file && !core_->options.spool_dir.empty();
}

void Connection::admit_body() {
    if (plan_.access == AccessLevel::None && !plan_.admit) {
        spool_body();
        return;
    }
    // The credential and the route's own checks read the database: a worker's work. Nothing
    // of the body is read meanwhile, so a refused request has written nothing.
    auto request = std::make_shared<Request>(request_);
    auto work = net::make_work_guard(stream_.get_executor());
    const bool queued = core_->workers.try_post(
        [self = shared_from_this(), done = done_, request, work, plan = plan_]() mutable {
            if (done->load()) {
                return; // answered 408 while it waited for a thread
            }
            std::optional<Response> refusal;
            {
                const util::WorkLimitScope limit({request->context.deadline, done.get()});
                refusal = self->core_->app->admit(plan, *request);
            }
            net::post(self->stream_.get_executor(),
                      [self, refusal = std::move(refusal), principal = request->context.principal,
                       limit = request->body_limit]() mutable {
                          self->on_admitted(std::move(refusal), std::move(principal), limit);
                      });
            work.reset();
        });
    if (!queued) {
        shed();
    }
}

void Connection::on_admitted(std::optional<Response> refusal,
                             std::shared_ptr<const auth::Principal> principal,
                             std::uint64_t body_limit) {
    if (closed_ || done_->load()) {
        return; // answered meanwhile (the time-out)
    }
    if (refusal) {
        answer_and_close(std::move(*refusal));
        return;
    }
    request_.context.principal = std::move(principal);
    request_.body_limit = std::min(request_.body_limit, body_limit);
    const auto length = parser_->content_length();
    if (length && *length > request_.body_limit) {
        answer_and_close(rejection(413, std::string(too_large_text)));
        return;
    }
    spool_body();
}

void Connection::spool_body() {
    auto& body = parser_->get().body();
    if (const auto& budget = core_->options.spool_budget) {
        // An account's bodies are counted under its id; a caller without one under its address.
        std::string caller;
        if (request_.context.principal) {
            caller = request_.context.principal->account_id.to_string();
        } else {
            caller = peer_.substr(0, peer_.rfind(':'));
        }
        const auto bytes = parser_->content_length().value_or(request_.body_limit);
        auto grant = budget->try_take(bytes, caller);
        if (!grant.hold) {
            const bool full = grant.refusal == SpoolBudget::Refusal::Full;
            auto answer =
                rejection(full ? 503 : 429, std::string(full ? spool_full_text : spool_busy_text));
            answer.headers.set("retry-after", "1");
            if (full) {
                shed_ = true; // a flood of them makes one log line a second
                shed_reason_ = request_log::Shed::Spool;
            }
            answer_and_close(std::move(answer));
            return;
        }
        body.hold = std::move(grant.hold);
    }
    // Written to disk as it arrives: it holds none of the memory the body budget shares out.
    body.spool_dir = core_->options.spool_dir;
    continue_body();
}

bool Connection::reserve_body() {
    const auto& budget = core_->options.body_budget;
    if (!budget) {
        return true;
    }
    const auto length = parser_->content_length();
    std::uint64_t bytes = 0;
    if (length) {
        bytes = *length;
    } else {
        // A chunked body tells its length only at its end: it is held to what the budget
        // could ever give it.
        bytes = std::min(request_.body_limit, budget->capacity());
        request_.body_limit = bytes;
    }
    if (bytes > budget->capacity()) {
        shed(request_log::Shed::BodyBudget); // could never be held, however long it waited
        return false;
    }
    if (auto hold = budget->try_take(bytes)) {
        request_.body_hold = std::move(hold);
        return true;
    }
    // Wait a little for room, never up to the deadline itself: the client learns to come back
    // (503 with retry-after) rather than that its request took too long.
    const auto now = std::chrono::steady_clock::now();
    auto until = now + core_->options.body_budget_wait;
    if (request_.context.deadline) {
        const auto deadline = *request_.context.deadline;
        until = std::min(until, deadline - (deadline - now) / 10);
    }
    budget_timer_.emplace(stream_.get_executor());
    budget_timer_->expires_at(until);
    budget_timer_->async_wait([self = shared_from_this(), done = done_](error_code ec) {
        if (ec || self->closed_ || done->load() || self->budget_ticket_ == 0) {
            return;
        }
        if (!self->core_->options.body_budget->withdraw(self->budget_ticket_)) {
            return; // granted as the time ran out: `on_budget` is on its way
        }
        self->budget_ticket_ = 0;
        self->shed(request_log::Shed::BodyBudget);
    });
    std::weak_ptr<Connection> weak = weak_from_this();
    budget_ticket_ =
        budget->wait(bytes, [weak, executor = stream_.get_executor()](BodyBudget::Hold hold) {
            net::post(executor, [weak, hold = std::move(hold)]() mutable {
                if (auto self = weak.lock()) {
                    self->on_budget(std::move(hold));
                }
            });
        });
    return false;
}

void Connection::on_budget(std::shared_ptr<const void> hold) {
    budget_ticket_ = 0;
    if (budget_timer_) {
        budget_timer_->cancel();
    }
    if (closed_ || done_->load()) {
        return; // answered meanwhile (the time-out); the hold goes back with this call
    }
    request_.body_hold = std::move(hold);
    continue_body();
}

void Connection::continue_body() {
    const auto& head = parser_->get();
    if (auto expect = head[bhttp::field::expect]; iequals_ascii(expect, "100-continue")) {
        static constexpr std::string_view continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
        send_without_delay(); // the answer follows the interim one
        write({net::buffer(continue_line.data(), continue_line.size())},
              [self = shared_from_this()](error_code ec) {
                  if (self->deferred_) {
                      // The time-out answered while the interim answer was going out.
                      auto [response, coding] = std::move(*self->deferred_);
                      self->deferred_.reset();
                      self->send_prepared(std::move(response), coding);
                      return;
                  }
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

bool Connection::refuse_without_prefix(bool has_body) {
    auto refusal = ingress::require_prefix(request_);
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

void Connection::read_body() {
    reading_ = true;
    parser_->body_limit(request_.body_limit);
    stream_.expires_after(core_->options.read_timeout);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](error_code ec, std::size_t) {
                          self->reading_ = false;
                          self->on_body(ec);
                      });
}

void Connection::on_body(error_code ec) {
    if (ec) {
        discard_spooled_body(); // whatever came of it goes now, not when the connection ends
    }
    if (done_->load() || closed_) {
        return; // answered 408 while the body was arriving; the connection closes
    }
    if (ec && plan_.over_limit == RouteOptions::OverLimit::Handler &&
        (ec == bhttp::error::body_limit || malformed(ec))) {
        hand_over_unreadable_body();
        return;
    }
    if (ec == bhttp::error::body_limit) {
        answer_and_close(rejection(413, std::string(too_large_text)));
        return;
    }
    if (ec == spool_failed()) {
        answer_and_close(rejection(503, std::string(unstorable_text)));
        return;
    }
    if (ec) {
        if (malformed(ec)) {
            // The head was routed, so the framing fault is the body's: the route's client is
            // told what went wrong while its body was buffered.
            answer_and_close(rejection(400, std::string(unreadable_text) + ec.message()));
        } else {
            close();
        }
        return;
    }
    auto body = parser_->release().body();
    request_.body = std::move(body.bytes);
    request_.body_file = std::move(body.file);
    dispatch();
}

void Connection::discard_spooled_body() {
    auto& body = parser_->get().body();
    body.writer.reset();
    body.file.reset();
    body.hold.reset();
}

void Connection::hand_over_unreadable_body() {
    // The rest of the body stays unread, so the connection cannot carry another request.
    close_after_ = true;
    request_.body.clear();
    request_.body_unreadable = true;
    dispatch();
}

// ---- running the route -------------------------------------------------------------------------

void Connection::start_route_timer() {
    route_timer_ = true;
    timer_.expires_at(*request_.context.deadline);
    timer_.async_wait([self = shared_from_this(), done = done_](error_code ec) {
        if (ec || done->exchange(true)) {
            return;
        }
        // The handler may still be running: this connection reads no further request.
        self->close_after_ = true;
        self->send(Response(408));
    });
}

void Connection::dispatch() {
    if (plan_.quick) {
        // Answered here when it needs nothing that blocks (a remembered credential); else the
        // request goes to a worker like any other.
        std::optional<Response> quick;
        {
            std::optional<util::LogSpan> span;
            request_log::enter_span(span, span_fields_);
            quick = core_->app->run_quick(plan_, request_);
        }
        if (quick) {
            done_->store(true);
            timer_.cancel();
            request_.body_hold.reset();
            send(std::move(*quick));
            return;
        }
    }
    if (plan_.on_io_thread) {
        Response response;
        {
            std::optional<util::LogSpan> span;
            request_log::enter_span(span, span_fields_);
            response = core_->app->run(plan_, request_);
        }
        done_->store(true);
        timer_.cancel();
        request_.body.clear();
        request_.body_hold.reset();
        send(std::move(response));
        return;
    }
    if (request_.context.deadline && !route_timer_) {
        start_route_timer();
    }
    // The handler gets its own copy of the request (the I/O side keeps the head for the answers
    // it may give itself, such as the 408); the body is moved, not copied, and its share of the
    // body budget goes with it, back when the handler's request ends.
    std::string body = std::move(request_.body);
    auto hold = std::move(request_.body_hold);
    request_.body_hold = nullptr;
    auto file = std::move(request_.body_file);
    request_.body_file = nullptr;
    auto request = std::make_shared<Request>(request_);
    request->body = std::move(body);
    request->body_hold = std::move(hold);
    request->body_file = std::move(file);
    auto work = net::make_work_guard(stream_.get_executor());
    const bool queued =
        core_->workers.try_post([self = shared_from_this(), done = done_, request, work,
                                 plan = plan_, fields = span_fields_]() mutable {
            if (done->load()) {
                return; // answered 408 while it waited for a thread: not worth running
            }
            Response response;
            Coding coding = Coding::Identity;
            {
                std::optional<util::LogSpan> span;
                request_log::enter_span(span, fields);
                {
                    // Once the answer is settled (a 408 went out) or the deadline passed, the
                    // handler's statements stop rather than work for nobody.
                    const util::WorkLimitScope limit({request->context.deadline, done.get()});
                    response = self->core_->app->run(plan, *request);
                }
                coding = prepare_response(*self->core_->app, plan, *request, response);
            }
            // The body's file and its shares go now that the answer is made, not when the
            // connection's next request or its close comes.
            request->body_file.reset();
            request->body_hold.reset();
            net::post(self->stream_.get_executor(),
                      [self, done, coding, response = std::move(response)]() mutable {
                          self->deliver(std::move(response), coding);
                      });
            work.reset();
        });
    if (!queued) {
        shed();
    }
}

void Connection::deliver(Response response, Coding coding) {
    if (done_->exchange(true)) {
        return; // answered 408 already: the late result is dropped
    }
    timer_.cancel();
    if (request_.context.deadline &&
        std::chrono::steady_clock::now() >= *request_.context.deadline) {
        // The result came as the time ran out, before the timer's turn: the handler's statements
        // stop at the deadline and fail, and that failure is not the answer; the time-out is.
        close_after_ = true;
        send(Response(408));
        return;
    }
    send_prepared(std::move(response), coding);
}

// ---- writing the answer ------------------------------------------------------------------------

void Connection::shed(request_log::Shed reason) {
    shed_ = true;
    shed_reason_ = reason;
    answer_and_close(Response(503));
}

void Connection::answer_and_close(Response response) {
    if (!parser_ || request_.request_id.empty()) {
        // Refused before the request was read: the answer still gets its id and log events.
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
        span_fields_ = request_log::span_fields(request_);
    }
    if (response.status == 503) {
        response.headers.set("retry-after", "1");
    }
    close_after_ = true;
    done_->store(true);
    timer_.cancel();
    send(std::move(response));
}

void Connection::send(Response response) {
    const Coding coding = prepare_response(*core_->app, plan_, request_, response);
    send_prepared(std::move(response), coding);
}

void Connection::send_prepared(Response response, Coding coding) {
    if (closed_) {
        return;
    }
    if (writing_) {
        deferred_.emplace(std::move(response), coding); // one write at a time on the stream
        return;
    }
    if (response.kind == Response::Kind::Upgrade && !holds_upgrade_) {
        // Sockets stay within their share of the connections, leaving room for requests.
        if (core_->open_upgrades.fetch_add(1) >= core_->upgrade_limit()) {
            core_->open_upgrades.fetch_sub(1);
            response = text_response(503, std::string(sockets_full_text));
            response.headers.set("retry-after", "1");
            close_after_ = true;
            shed_ = true;
            shed_reason_ = request_log::Shed::Sockets;
            coding = prepare_response(*core_->app, plan_, request_, response);
        } else {
            holds_upgrade_ = true;
        }
    }
    {
        std::optional<util::LogSpan> span;
        request_log::enter_span(span, span_fields_);
        if (shed_ && response.status == 503) {
            request_log::log_shed(start_, shed_reason_);
        } else {
            request_log::log_finished(response.status, start_);
        }
    }
    response_ = std::move(response);
    coding_ = coding;
    write_answer(keep_alive_ && !close_after_ && !core_->stopping);
}

void Connection::write_answer(bool keep) {
    keep_ = keep;
    auto& response = response_;
    if (keep || response.kind != Response::Kind::Plain) {
        send_without_delay();
    }
    const bool head_only = plan_.head || no_body_status(response.status);
    if (no_body_status(response.status)) {
        response.headers.remove("content-length");
        response.headers.remove("transfer-encoding");
    }
    auto self = shared_from_this();
    switch (response.kind) {
    case Response::Kind::Plain: {
        // Shared bytes are written from where they are kept: `response_` holds them until the
        // write has ended.
        if (coding_ != Coding::Identity && !head_only) {
            response.join_pieces(); // compressed bodies are never pieces; joined to be sure
        }
        const std::string_view bytes = head_only ? std::string_view() : response.plain_bytes();
        if (coding_ == Coding::Identity) {
            const bool own_length = plan_.head && response.headers.contains("content-length");
            if (!own_length) {
                response.headers.remove("content-length");
            }
            head_text_ = status_and_headers(response, keep);
            if (!own_length && !no_body_status(response.status)) {
                head_text_ += "content-length: ";
                head_text_ += std::to_string(response.plain_size());
                head_text_ += "\r\n";
            }
            head_text_ += "\r\n";
            std::vector<net::const_buffer> buffers{net::buffer(head_text_)};
            if (!bytes.empty()) {
                buffers.push_back(net::buffer(bytes.data(), bytes.size()));
            }
            if (!head_only) {
                for (const auto& piece : response.shared_pieces) {
                    if (!piece->empty()) {
                        buffers.push_back(net::buffer(piece->data(), piece->size()));
                    }
                }
            }
            write(std::move(buffers), [self, keep](error_code ec) { self->after_write(ec, keep); });
            return;
        }
        // Compressed: the head, the one chunk and the last chunk in one write.
        head_text_ = status_and_headers(response, keep);
        head_text_ += "transfer-encoding: chunked\r\n\r\n";
        write(chunked_write(head_text_, bytes, frame_text_, !head_only),
              [self, keep](error_code ec) { self->after_write(ec, keep); });
        return;
    }
    case Response::Kind::File: {
        auto file = std::move(response.file);
        std::string head = file_head(response, keep, file ? file->length() : 0);
        drive_file(self, std::move(file), std::move(head), head_only);
        return;
    }
    case Response::Kind::Upgrade: {
        auto upgrade = std::move(response.upgrade);
        drive_upgrade(self, std::move(upgrade), std::move(response));
        return;
    }
    case Response::Kind::Pipe:
        if (response.pipe && response.pipe->length()) {
            // Announced in full: sent as it comes, after the length, without chunks.
            std::string head = file_head(response, keep, *response.pipe->length());
            drive_pipe(self, std::move(response.pipe), std::move(head), Coding::Identity,
                       head_only);
            return;
        }
        break;
    case Response::Kind::Stream:
    case Response::Kind::Channel:
        break;
    }
    response.headers.remove("content-length");
    std::string head = status_and_headers(response, keep);
    if (!no_body_status(response.status)) {
        head += "transfer-encoding: chunked\r\n";
    }
    head += "\r\n";
    if (response.kind == Response::Kind::Stream) {
        drive_computed(self, std::move(response), std::move(head), coding_, head_only);
    } else if (response.kind == Response::Kind::Pipe) {
        drive_pipe(self, std::move(response.pipe), std::move(head), coding_, head_only);
    } else {
        drive_channel(self, std::move(response.channel), std::move(head), head_only);
    }
}

void Connection::write(std::vector<net::const_buffer> buffers,
                       std::function<void(error_code)> done) {
    writing_ = true;
    // Most answers fit in the socket at once: one non-blocking send, and no write time-out to
    // arm and cancel. What the socket does not take goes out asynchronously under the time-out.
    // The completion is posted either way, so a driver's chain of writes never nests calls.
    make_non_blocking();
    std::array<iovec, 16> vectors{};
    std::size_t count = 0;
    std::size_t total = 0;
    for (const auto& buffer : buffers) {
        if (count == vectors.size()) {
            break;
        }
        vectors[count].iov_base = const_cast<void*>(buffer.data());
        vectors[count].iov_len = buffer.size();
        total += buffer.size();
        ++count;
    }
    if (count == buffers.size() && non_blocking_) {
        msghdr message{};
        message.msg_iov = vectors.data();
        message.msg_iovlen = count;
        ssize_t sent;
        do {
            sent =
                ::sendmsg(stream_.socket().native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            const error_code ec(errno, boost::system::system_category());
            net::post(stream_.get_executor(),
                      [self = shared_from_this(), done = std::move(done), ec] {
                          self->writing_ = false;
                          done(ec);
                      });
            return;
        }
        const auto taken = static_cast<std::size_t>(std::max<ssize_t>(sent, 0));
        if (taken == total) {
            net::post(stream_.get_executor(), [self = shared_from_this(), done = std::move(done)] {
                self->writing_ = false;
                done({});
            });
            return;
        }
        // The rest, from where the socket stopped taking.
        std::vector<net::const_buffer> rest;
        std::size_t skip = taken;
        for (const auto& buffer : buffers) {
            if (skip >= buffer.size()) {
                skip -= buffer.size();
                continue;
            }
            rest.push_back(buffer + skip);
            skip = 0;
        }
        buffers = std::move(rest);
    }
    send_without_delay(); // the rest goes in pieces; the last should not wait for an ack
    stream_.expires_after(core_->options.write_timeout);
    net::async_write(
        stream_, std::move(buffers),
        [self = shared_from_this(), done = std::move(done)](error_code ec, std::size_t) {
            self->writing_ = false;
            done(ec);
        });
}

void Connection::body_done(bool clean) {
    cancel_ = nullptr;
    if (!clean) {
        close();
        return;
    }
    after_write({}, keep_);
}

void Connection::after_write(error_code ec, bool keep) {
    response_ = Response();
    head_text_.clear();
    frame_text_.clear();
    if (ec) {
        close();
    } else if (!keep) {
        linger_close();
    } else {
        wait_request();
    }
}

void Connection::linger_close() {
    if (closed_ || reading_ || upgraded_) {
        close();
        return;
    }
    if (parser_ && parser_->is_done() && buffer_.size() == 0) {
        // The request was read whole and nothing of a next one came with it: nothing is left
        // for the close to throw away, so it cannot reset the answer on its way.
        close();
        return;
    }
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(linger_time);
    auto self = shared_from_this();
    auto drain = std::make_shared<std::function<void(std::size_t)>>();
    *drain = [self, drain](std::size_t read) {
        self->stream_.async_read_some(self->buffer_.prepare(4096),
                                      [self, drain, read](error_code ec, std::size_t n) {
                                          self->buffer_.consume(self->buffer_.size());
                                          if (ec || read + n > linger_bytes) {
                                              *drain = nullptr; // break the cycle
                                              self->close();
                                              return;
                                          }
                                          (*drain)(read + n);
                                      });
    };
    buffer_.consume(buffer_.size());
    (*drain)(0);
}

void Connection::send_without_delay() {
    if (no_delay_) {
        return;
    }
    no_delay_ = true;
    error_code ignored;
    stream_.socket().set_option(tcp::no_delay(true), ignored);
}

void Connection::make_non_blocking() {
    if (non_blocking_) {
        return;
    }
    error_code ec;
    stream_.socket().native_non_blocking(true, ec);
    non_blocking_ = !ec;
}

void Connection::watch_peer() {
    if (watching_ || closed_ || upgraded_) {
        return;
    }
    watching_ = true;
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
        self->watching_ = false;
        if (ec || self->closed_) {
            return;
        }
        char byte;
        const auto n =
            ::recv(self->stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            self->close(); // the client went away
        }
        // Bytes of a next request: the client is still there; the write time-out covers
        // the rest.
    });
}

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

} // namespace tarnwick::http::io
