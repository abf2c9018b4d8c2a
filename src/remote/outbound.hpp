#pragma once

// What every outbound HTTP client of the server shares: the client recipe over libcurl (no
// proxy, no redirects, a connect time-out, our user agent), the capped reading of an answer's
// body, and the one error a client builder reports.
//
//     auto client = outbound::Client::build({.connect_timeout = 3333ms, .user_agent = ua});
//     auto answer = client->get(url, {.time_limit = 10s, .cap = 1 << 20, .stop = &stop});
//     if (answer.error) { ... }                 // nothing usable came back
//     else if (answer.status == 200) { use(answer.body); }

#include <chrono>
#include <cstdint>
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

namespace tarnwick::outbound {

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

// One exchange read under a byte ceiling. `status` is the answer's status, 0 when no answer's
// head arrived; `body` holds every byte of the body when `error` is empty, never a part.
struct CappedBody {
    long status = 0;
    std::optional<BodyReadError> error;
    bool timed_out = false; // the transfer's own time limit cut it
    bool cancelled = false; // the caller's stop cut it
    std::string body;
};

// Performs a prepared transfer and reads its body into memory, refusing an announced length
// over `cap` before any byte is read and any chunk that would take the total past it. A body
// of exactly `cap` passes. Memory never grows from the announced length.
CappedBody read_body_capped(CURL* handle, std::uint64_t cap);

// Limits of one exchange.
struct ExchangeLimits {
    std::chrono::milliseconds time_limit{10000}; // the whole exchange, connection included
    std::uint64_t cap = 1048576;
    const std::stop_token* stop = nullptr; // stopping cuts the exchange short
};

struct ClientOptions {
    std::chrono::milliseconds connect_timeout{3333};
    std::string user_agent = "TarnwickServer/2.4.0";
};

// The outbound client recipe: every transfer it makes speaks HTTP or HTTPS only, uses no proxy
// (configured or from the environment), follows no redirect (a 3xx reaches the caller as its
// status), and sends no header of ours besides the user agent. Shared between threads; each
// exchange uses a transfer of its own.
class Client {
public:
    // Throws ClientBuildError.
    static std::shared_ptr<const Client> build(const ClientOptions& options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    CappedBody get(const std::string& url, const ExchangeLimits& limits) const;

private:
    explicit Client(CURL* prototype) : prototype_(prototype) {}
    CURL* prototype_;
    mutable std::mutex prototype_lock_; // libcurl's handles are one thread's at a time
};

// The pairs as application/x-www-form-urlencoded text: "a=1&b=x+y".
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

} // namespace tarnwick::outbound
