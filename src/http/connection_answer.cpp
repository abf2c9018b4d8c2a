// A request's route run (on the I/O side, or on a worker under the route's time-out) and its
// answer written: the head and a plain body in one write, a long-lived body handed to its driver,
// then the next request, or the close.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "http/api_error.hpp"
#include "http/app.hpp"
#include "http/connection_parts.hpp"
#include "http/io.hpp"
#include "http/shed_log.hpp"
#include "util/work_limit.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>

namespace tarnwick::http {

namespace {

constexpr std::string_view sockets_full_text = "too many sockets are open; try again later";

// After an answer that leaves part of the request unread, what the client still sends is read
// and dropped for a while before the socket closes, so the close does not reset the connection
// before the client has read the answer. The time bounds it; the bytes are well past what a
// client busy sending a refused body has on its way (curl sent a refused form of 24 MB whole
// before it read the answer, and a drain that stopped at 1 MB reset it away).
constexpr auto linger_time = std::chrono::seconds(2);
constexpr std::size_t linger_bytes = std::size_t{64} << 20;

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
        util::log_error(server_log_target, "response compression failed",
                        {{"error", std::string_view(e.what())}});
        response = text_response(500, "internal error");
        coding = app.finish(Application::Plan(), request, response);
    }
    return coding;
}

} // namespace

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
            enter_request_span(span, span_fields_);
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
            enter_request_span(span, span_fields_);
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
                enter_request_span(span, fields);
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

void Connection::shed(Shed reason) {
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
            assign_request_id(request_);
        } catch (const std::exception&) {
            close();
            return;
        }
        span_fields_ = request_span_fields(request_);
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
            shed_reason_ = Shed::Sockets;
            coding = prepare_response(*core_->app, plan_, request_, response);
        } else {
            holds_upgrade_ = true;
        }
    }
    {
        std::optional<util::LogSpan> span;
        enter_request_span(span, span_fields_);
        if (shed_ && response.status == 503) {
            log_shed(start_, shed_reason_);
        } else {
            log_request_finished(response.status, start_);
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

} // namespace tarnwick::http
