// The body of a request: admitted before a byte of it is read (the route's own checks for a body
// that goes to the spool, a share of the body budget for one held in memory), then read within
// the route's limit.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "http/app.hpp"
#include "http/connection_parts.hpp"
#include "http/io.hpp"
#include "util/work_limit.hpp"

#include <algorithm>

namespace tarnwick::http {

namespace {

constexpr std::string_view unreadable_text = "Failed to buffer the request body: ";
constexpr std::string_view unstorable_text = "Failed to store the request body";

constexpr std::string_view spool_full_text =
    "Failed to store the request body: the server has no room for it now";
constexpr std::string_view spool_busy_text =
    "Failed to store the request body: too many of this caller's bodies are being received";

} // namespace

// ---- reading the body --------------------------------------------------------------------------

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
                shed_reason_ = Shed::Spool;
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
        shed(Shed::BodyBudget); // could never be held, however long it waited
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
        self->shed(Shed::BodyBudget);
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

} // namespace tarnwick::http
