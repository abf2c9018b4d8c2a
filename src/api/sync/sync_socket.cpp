#include "api/sync/sync_socket.hpp"

#include <deque>
#include <memory>

#include "api/auth/access.hpp"
#include "api/auth/auth.hpp"
#include "api/auth/web_session.hpp"
#include "auth/credentials.hpp"
#include "auth/security.hpp"
#include "http/api_error.hpp"
#include "http/body.hpp"
#include "storage/sync/sync_journal.hpp"
#include "storage/sync/sync_signals.hpp"
#include "util/clock.hpp"
#include "json/requests.hpp"

namespace tarnwick::api::sync {

namespace {

using http::ApiError;

// One socket's session. Everything but the jobs runs on the socket's executor.
class SocketSession : public std::enable_shared_from_this<SocketSession> {
public:
    SocketSession(state::AppState state, SocketCredential credential, std::int64_t after)
        : state_(std::move(state)), credential_(std::move(credential)), after_(after) {}

    std::shared_ptr<http::WebSocketUpgrade> upgrade() {
        auto upgrade = std::make_shared<http::WebSocketUpgrade>();
        auto self = shared_from_this();
        upgrade->on_open = [self](const std::shared_ptr<http::WebSocket>& socket) {
            self->start(socket);
        };
        // Text and binary messages change nothing: they are read (within the cap) and dropped.
        upgrade->on_pong = [self] { self->arrive(Event::Pong); };
        upgrade->tick = state_.sync_socket_tick;
        upgrade->on_tick = [self] { self->arrive(Event::Tick); };
        upgrade->on_close = [self] { self->stop(); };
        upgrade->max_message = 64 * 1024;
        return upgrade;
    }

private:
    enum class Event { Signal, Tick, Pong };

    void start(const std::shared_ptr<http::WebSocket>& socket) {
        socket_ = socket;
        if (state_.sync_sockets) {
            // Past the account's or the credential's bound the oldest of them closes.
            std::string credential = credential_.session_id
                                         ? "session:" + credential_.session_id->to_string()
                                         : "token:" + std::string(credential_.token_digest.begin(),
                                                                  credential_.token_digest.end());
            roster_ticket_ =
                state_.sync_sockets->enter(credential_.account_id.to_string(), credential, socket);
        }
        // Subscribed before the highest cursor is read, so no event stored from here on is
        // missed; one stored in between may give an extra notice.
        if (state_.sync_notices) {
            receiver_ = state_.sync_notices->subscribe();
        }
        std::weak_ptr<SocketSession> weak = shared_from_this();
        receiver_.on_ready([weak] {
            // On the publisher's thread: only hand the wake-up over.
            if (auto self = weak.lock()) {
                self->socket_->post([self] { self->arrive(Event::Signal); });
            }
        });
        busy_ = true;
        job([](SocketSession& self) -> std::function<void()> {
            std::optional<std::int64_t> highest;
            try {
                highest = storage::sync::max_cursor(*self.state_.db, self.credential_.account_id);
            } catch (...) {
                // A failed start read only costs the start notice.
            }
            return [highest, &self] {
                if (highest && *highest > self.after_) {
                    self.notice(*highest);
                } else {
                    self.idle();
                }
            };
        });
    }

    // Runs `work` on the worker pool; what it returns runs back on the socket's executor.
    template <class Work>
    void job(Work work) {
        auto self = shared_from_this();
        socket_->work([self, work = std::move(work)]() mutable {
            auto then = work(*self);
            self->socket_->post([self, then = std::move(then)] {
                if (!self->stopped_) {
                    then();
                }
            });
        });
    }

    void arrive(Event event) {
        if (stopped_) {
            return;
        }
        // A pending signal event stands for everything the receiver holds; a pending tick for
        // every tick missed meanwhile.
        if ((event == Event::Signal && signal_queued_) || (event == Event::Tick && tick_queued_)) {
            next();
            return;
        }
        signal_queued_ = signal_queued_ || event == Event::Signal;
        tick_queued_ = tick_queued_ || event == Event::Tick;
        events_.push_back(event);
        next();
    }

    void idle() {
        busy_ = false;
        next();
    }

    void next() {
        if (busy_ || stopped_ || events_.empty()) {
            return;
        }
        const Event event = events_.front();
        events_.pop_front();
        switch (event) {
        case Event::Pong:
            pong_pending_ = false;
            next();
            return;
        case Event::Tick:
            tick_queued_ = false;
            tick();
            return;
        case Event::Signal:
            signal_queued_ = false;
            signal();
            return;
        }
    }

    void tick() {
        busy_ = true;
        job([](SocketSession& self) -> std::function<void()> {
            const auto verdict = recheck(self);
            return [verdict, &self] {
                if (verdict) {
                    self.close_with(*verdict);
                } else if (self.pong_pending_) {
                    self.socket_->drop(); // the last ping went unanswered for a whole tick
                } else {
                    auto keep = self.shared_from_this();
                    self.socket_->ping([keep](bool sent) {
                        if (sent) {
                            keep->pong_pending_ = true;
                            keep->idle();
                        }
                    });
                }
            };
        });
    }

    void signal() {
        while (true) {
            const auto lost_before = receiver_.lagged();
            auto message = receiver_.try_recv();
            if (receiver_.lagged() != lost_before) {
                // Signals were lost: the highest cursor stands for them. The message taken
                // with the report is the oldest still held; it waits for the next round.
                if (message) {
                    held_ = std::move(message);
                }
                lagged();
                return;
            }
            if (!message && held_) {
                message = std::move(held_);
                held_.reset();
            }
            if (!message) {
                if (receiver_.ended()) {
                    socket_->drop();
                    return;
                }
                next();
                return;
            }
            if (message->account_id == credential_.account_id) {
                // More may wait: come back after the events that arrived meanwhile.
                arrive_later_ = true;
                notice(message->cursor);
                return;
            }
        }
    }

    void lagged() {
        busy_ = true;
        arrive_later_ = true;
        job([](SocketSession& self) -> std::function<void()> {
            std::optional<std::int64_t> highest;
            try {
                highest = storage::sync::max_cursor(*self.state_.db, self.credential_.account_id);
            } catch (...) {
                // No cursor: the socket is dropped below, and the client reconnects.
            }
            return [highest, &self] {
                if (!highest) {
                    self.socket_->drop();
                    return;
                }
                self.notice(*highest);
            };
        });
    }

    // Rechecks the credential, then sends the notice.
    void notice(std::int64_t cursor) {
        busy_ = true;
        job([cursor](SocketSession& self) -> std::function<void()> {
            const auto verdict = recheck(self);
            return [verdict, cursor, &self] {
                if (verdict) {
                    self.close_with(*verdict);
                    return;
                }
                auto keep = self.shared_from_this();
                self.socket_->send("{\"cursor\":" + std::to_string(cursor) + "}",
                                   [keep](bool sent) {
                                       if (!sent) {
                                           return;
                                       }
                                       if (keep->arrive_later_) {
                                           keep->arrive_later_ = false;
                                           keep->busy_ = false;
                                           keep->arrive(Event::Signal);
                                           return;
                                       }
                                       keep->idle();
                                   });
            };
        });
    }

    void close_with(const CloseMessage& message) {
        socket_->close(message.code, std::string(message.reason));
    }

    static std::optional<CloseMessage> recheck(SocketSession& self) {
        return recheck_credential(*self.state_.db, self.credential_, util::now_millis());
    }

    void stop() {
        stopped_ = true;
        events_.clear();
        receiver_ = {}; // unsubscribes
        roster_ticket_.reset();
    }

    state::AppState state_;
    SocketCredential credential_;
    std::int64_t after_;
    std::shared_ptr<http::WebSocket> socket_;
    std::shared_ptr<void> roster_ticket_; // leaves the roster of open sockets with the session
    storage::sync::SignalChannel::Receiver receiver_;
    std::optional<storage::sync::SyncSignal> held_;
    std::deque<Event> events_;
    bool busy_ = false;
    bool stopped_ = false;
    bool signal_queued_ = false;
    bool tick_queued_ = false;
    bool arrive_later_ = false;
    bool pong_pending_ = false;
};

http::Response refusal_text(int status, std::string_view text) {
    http::Response response(status);
    response.headers.set("content-type", "text/plain; charset=utf-8");
    response.body = std::string(text);
    return response;
}

// The caller of the upgrade. A program sends its bearer in the Authorization header. A browser's
// WebSocket cannot send headers, so the server sets the web session's access token in an
// HttpOnly cookie scoped to this path with every web sign-in and refresh. A cookie rides along
// with any page that opens the socket, so the cookie counts only beside an Origin of this
// server, checked as the web session's other cookie-borne calls are, and only for a web session
// (an API token never travels in a cookie).
tarnwick::auth::Principal socket_caller(const state::AppState& state,
                                        const http::Request& request) {
    if (auth::bearer_token(request.headers)) {
        return auth::authenticate(state, request, tarnwick::auth::AccessLevel::Read);
    }
    const auto token = auth::cookie_value(request.headers, auth::socket_cookie);
    if (!token) {
        throw http::ApiErrorException(ApiError::Kind::Unauthorized);
    }
    auth::check_origin(state, auth::ingress_prefix(request), request.headers);
    auto principal = auth::authenticate_token(state, *token, tarnwick::auth::AccessLevel::Read);
    if (!principal.session_id) {
        throw http::ApiErrorException(ApiError::Kind::Unauthorized);
    }
    return principal;
}

} // namespace

std::optional<CloseMessage> recheck_credential(const storage::Database& db,
                                               const SocketCredential& credential,
                                               std::int64_t now) {
    try {
        const bool live = credential.session_id
                              ? tarnwick::auth::session_still_live(db, *credential.session_id,
                                                                   credential.account_id, now)
                              : tarnwick::auth::api_token_still_live(db, credential.token_digest,
                                                                     credential.account_id, now);
        return live ? std::nullopt : std::optional(credential_lapsed);
    } catch (...) {
        return credential_unchecked; // dropped unlogged: the client reconnects
    }
}

http::Response sync_socket(const state::AppState& state, http::Request& request) {
    const auto query =
        json::AfterLimitQuery::from_query(request.query); // `limit` decoded, then ignored
    if (const auto refusal = http::websocket_refusal(request)) {
        return refusal_text(refusal->status, refusal->text);
    }
    const auto principal = socket_caller(state, request);
    const std::int64_t after = query.after.value_or(0);
    if (after < 0) {
        throw http::ApiErrorException(ApiError::Kind::Validation);
    }
    SocketCredential credential;
    credential.account_id = principal.account_id;
    if (principal.session_id) {
        credential.session_id = principal.session_id;
    } else {
        const auto token = auth::bearer_token(request.headers);
        if (!token) {
            throw http::ApiErrorException(ApiError::Kind::Unauthorized);
        }
        const auto digest = tarnwick::auth::sha256(*token);
        credential.token_digest.assign(digest.begin(), digest.end());
    }
    auto session = std::make_shared<SocketSession>(state, std::move(credential), after);
    return http::upgrade_response(session->upgrade());
}

} // namespace tarnwick::api::sync
