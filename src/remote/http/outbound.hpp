#pragma once

// What every outbound HTTP client of the server shares: the client recipe over libcurl (no
// proxy, no redirects, a connect time-out, our user agent), requests with headers and POST
// bodies, the capped reading of an answer's body, the class of an exchange that brought no
// answer, and the one error a client builder reports.
//
//     auto client = Client::build({.connect_timeout = 3333ms, .user_agent = ua});
//     auto answer = client->get(url, {.time_limit = 10s, .cap = 1 << 20, .stop = &stop});
//     if (answer.error) { ... }                 // nothing usable came back
//     else if (answer.status == 200) { use(answer.body); }
//
//     auto posted = client->send({.url = url, .headers = {{"Content-Type", "application/json"}},
//                                 .body = text},
//                                {.time_limit = 30s, .cap = 0, .deadline = at, .body =
//                                BodyWanted::Never});
//     if (posted.timed_out) { ... }             // the deadline (or the time limit) cut it
//     else if (posted.failure) { ... }          // no answer: NotBuildable, Connection or
//     AfterConnect

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef void CURL;

namespace tarnwick::remote::http {

// A client builder's failure; the library's own detail is dropped.
class ClientBuildError : public std::runtime_error {
public:
    ClientBuildError() : std::runtime_error("the outbound client could not be built") {}
};
ClientBuildError client_build_failed();

// Why an answer's body was not returned.
enum class BodyReadError : std::uint8_t {
    Unreadable, // the exchange or the body's transfer broke off
    TooLarge,   // announced or received over the ceiling
};
// "the answer could not be read", "the answer is over the size ceiling".
std::string_view display_text(BodyReadError error) noexcept;

// Why an exchange brought no answer, when neither its time nor the caller's stop cut it.
enum class FailureClass : std::uint8_t {
    NotBuildable, // the request could not be assembled from its URL, headers and body
    Connection,   // no connection was made: resolution, connect, TLS set-up, connect time-out
    AfterConnect, // connected; the request may have been received (reset, closed, not HTTP)
};

// One exchange read under a byte ceiling. `status` is the answer's status, 0 when no answer's
// head arrived; `body` holds every byte of the body when `error` is empty, never a part.
struct CappedBody {
    long status = 0;
    std::optional<BodyReadError> error;
    bool timed_out = false; // the time limit or the deadline cut it
    bool cancelled = false; // the caller's stop cut it
    // The connection stood (the request was about to leave): a time-out before it is a peer
    // that could not be reached, one after it a peer that did not answer in time.
    bool connected = false;
    // Set when no answer's head arrived and neither the time nor the stop cut the exchange.
    std::optional<FailureClass> failure;
    std::string body;
    // The final answer's header lines as received (name, value without surrounding blanks).
    std::vector<std::pair<std::string, std::string>> headers;

    // The first value of the header, its name compared without ASCII case.
    std::optional<std::string> header(std::string_view name) const;
    // The exchange's head check refused the answer: its body was not read.
    bool head_refused = false;
    // A redirect's target, resolved against the request's URL (never followed here).
    std::optional<std::string> redirect_url{};
};

// What a head check sees of a final answer before its body is read.
struct AnswerHead {
    long status = 0;
    std::optional<std::string_view> content_type;
};

// Performs a prepared transfer and reads its body into memory, refusing an announced length
// over `cap` before any byte is read and any chunk that would take the total past it. A body
// of exactly `cap` passes. Memory never grows from the announced length.
CappedBody read_body_capped(CURL* handle, std::uint64_t cap);

// Which answers have their body read: the others end the exchange once the head is in (their
// status and headers are returned, their body is neither read nor an error).
enum class BodyWanted : std::uint8_t { Always, Never, When2xx };

// Limits of one exchange.
struct ExchangeLimits {
    std::chrono::milliseconds time_limit{10000}; // the whole exchange, connection included
    std::uint64_t cap = 1048576;
    const std::stop_token* stop = nullptr; // stopping cuts the exchange short
    // A moment at which the exchange is cut wherever it is (sending, waiting, reading).
    std::optional<std::chrono::steady_clock::time_point> deadline{};
    BodyWanted body = BodyWanted::Always;
    // "host:port:address": the connection goes to the address already checked for the host,
    // which is not resolved again.
    std::optional<std::string> pin{};
    // Sees the head of an answer whose body is wanted; false ends the exchange before any body
    // byte is read (`head_refused` in the answer).
    std::function<bool(const AnswerHead&)> accept_head{};
    // When set, the wanted body's bytes are handed here as they arrive instead of being kept in
    // `body` (still counted against `cap`); false ends the exchange as unreadable.
    std::function<bool(std::string_view)> sink{};
};

// One request. With a body it is a POST of exactly those bytes, otherwise a GET. Headers go out
// as "Name: value" in their order; libcurl's own "Expect" is never sent.
struct Request {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers{};
    std::optional<std::string> body{};
};

struct ClientOptions {
    std::chrono::milliseconds connect_timeout{3333};
    std::string user_agent = "TarnwickServer/2.4.0";
};

// The outbound client recipe: every transfer it makes speaks HTTP or HTTPS only, uses no proxy
// (configured or from the environment), follows no redirect (a 3xx reaches the caller as its
// status), never logs (libcurl's verbose and debug output stay off), and sends no header of ours
// besides the user agent and the request's own. Shared between threads; each exchange uses a
// transfer of its own.
class Client {
public:
    // Throws ClientBuildError.
    static std::shared_ptr<const Client> build(const ClientOptions& options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    CappedBody get(const std::string& url, const ExchangeLimits& limits) const;
    CappedBody send(const Request& request, const ExchangeLimits& limits) const;

private:
    explicit Client(CURL* prototype) : prototype_(prototype) {}
    CURL* prototype_;
    mutable std::mutex prototype_lock_; // libcurl's handles are one thread's at a time
};

// ---- what the scrobbling destinations share ----

// The user agent of every destination client.
inline constexpr std::string_view destination_user_agent = "TarnwickServer/2.4.0";

// The client of one declared destination: our user agent, a connect time-out of a third of the
// request time-out, no proxy, no redirect, no overall time-out of its own (each exchange passes
// its deadline). Throws config::ReasonError ClientFailure when it cannot be built.
std::shared_ptr<const Client> build_destination_client(std::chrono::milliseconds request_timeout);

// The base URL with the relative path's pieces appended as path segments: the base path keeps
// its prefix and loses one trailing "/" (a path of just "/" stays), empty pieces are skipped,
// every other piece is percent-encoded as a segment. A base without an authority, or a piece
// "." or "..", throws config::ReasonError ExtraParts (the destination error "malformed").
std::string join_endpoint(std::string_view base, std::string_view relative);

// The delay an answer's `Retry-After` names, in whole seconds: digits only (no sign), or an
// HTTP date (RFC 2822 form) counted from `now_millis` and truncated; nothing when the header is
// absent, holds anything but visible ASCII, spaces and tabs, is neither form, or names a date
// less than a second ahead.
std::optional<std::uint64_t> retry_after(const std::optional<std::string>& value,
                                         std::int64_t now_millis);
std::optional<std::uint64_t> retry_after(const CappedBody& answer); // with the clock's now

// A header value as text: nothing when it holds a byte outside visible ASCII, space and tab.
bool header_text_usable(std::string_view value) noexcept;

// The seconds of an RFC 2822 date ("Wed, 21 Oct 2015 07:28:00 GMT", "21 Oct 2015 07:28 +0200"),
// nothing when it is not one.
std::optional<std::int64_t> parse_rfc2822(std::string_view text);

} // namespace tarnwick::remote::http
