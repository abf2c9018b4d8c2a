#include "remote/outbound.hpp"

#include "core/ascii.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <limits>
#include <mutex>

namespace tarnwick::outbound {

namespace {

using SteadyClock = std::chrono::steady_clock;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Everything one transfer's callbacks share. The callbacks never throw: no exception may cross
// libcurl.
struct Transfer {
    CURL* handle = nullptr;
    std::uint64_t cap = 0;
    BodyWanted wanted = BodyWanted::Always;
    const std::stop_token* stop = nullptr;
    std::optional<SteadyClock::time_point> deadline;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool too_large = false;
    bool body_skipped = false; // ended on purpose once the head was in
    bool connected = false;    // the connection stood and the request was about to leave
    bool deadline_hit = false;
    bool stop_hit = false;
    bool out_of_memory = false;
};

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool wants_body(BodyWanted wanted, long status) {
    switch (wanted) {
    case BodyWanted::Always:
        return true;
    case BodyWanted::Never:
        return false;
    case BodyWanted::When2xx:
        return status >= 200 && status <= 299;
    }
    return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* context) noexcept {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    try {
        if (line.starts_with("HTTP/")) {
            transfer.headers.clear(); // a new head: an interim answer's lines are not kept
            return length;
        }
        if (line != "\r\n" && line != "\n") {
            const std::size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                transfer.headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                                              std::string(trim_blanks(line.substr(colon + 1))));
            }
            return length;
        }
    } catch (...) {
        transfer.out_of_memory = true;
        return 0;
    }
    // The end of one head. Interim answers carry no body; no redirect is followed, so any other
    // answer is the final one.
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) {
        return length;
    }
    if (!wants_body(transfer.wanted, status)) {
        transfer.body_skipped = true;
        return 0; // ends the transfer here; the head is all the caller wants
    }
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced >= 0 && static_cast<std::uint64_t>(announced) > transfer.cap) {
        transfer.too_large = true;
        return 0; // refused before any body byte is read
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* context) noexcept {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    // The ceiling is checked before the append, so the buffer never holds more than the cap.
    if (length > transfer.cap || transfer.body.size() > transfer.cap - length) {
        transfer.too_large = true;
        return 0;
    }
    try {
        transfer.body.append(data, length);
    } catch (...) {
        transfer.out_of_memory = true;
        return 0;
    }
    return length;
}

// The caller's stop and deadline reach libcurl here: returning non-zero aborts the transfer.
int on_progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    auto& transfer = *static_cast<Transfer*>(context);
    if (transfer.stop && transfer.stop->stop_requested()) {
        transfer.stop_hit = true;
        return 1;
    }
    if (transfer.deadline && SteadyClock::now() >= *transfer.deadline) {
        transfer.deadline_hit = true;
        return 1;
    }
    return 0;
}

// Called once the connection stands, just before the request is sent.
int on_connected(void* context, char*, char*, int, int) noexcept {
    static_cast<Transfer*>(context)->connected = true;
    return CURL_PREREQFUNC_OK;
}

bool refused_by_client(CURLcode code) {
    switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_FAILED_INIT:
    case CURLE_UNKNOWN_OPTION:
        return true;
    default:
        return false;
    }
}

CappedBody not_buildable() {
    CappedBody out;
    out.error = BodyReadError::Unreadable;
    out.failure = FailureClass::NotBuildable;
    return out;
}

// Performs the prepared transfer with the callbacks above and turns its outcome into the answer.
CappedBody perform(CURL* handle, Transfer& transfer, SteadyClock::time_point cut_at) {
    transfer.handle = handle;
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &transfer);
    const CURLcode result = curl_easy_perform(handle);
    for (const CURLoption option :
         {CURLOPT_HEADERDATA, CURLOPT_WRITEDATA, CURLOPT_XFERINFODATA, CURLOPT_PREREQDATA}) {
        curl_easy_setopt(handle, option, nullptr);
    }

    CappedBody out;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &out.status);
    if (result == CURLE_OK || (transfer.body_skipped && out.status != 0)) {
        out.headers = std::move(transfer.headers);
        if (!transfer.body_skipped) {
            out.body = std::move(transfer.body);
        }
        return out;
    }
    // Whatever came, no part of the body is handed out.
    out.error = transfer.too_large ? BodyReadError::TooLarge : BodyReadError::Unreadable;
    if (transfer.too_large) {
        out.headers = std::move(transfer.headers);
        return out;
    }
    // Once connected only the whole time-out can expire; before, the connect time-out may be
    // the one that did, unless the whole time is up as well.
    const bool time_is_up =
        result == CURLE_OPERATION_TIMEDOUT &&
        (transfer.connected || SteadyClock::now() + std::chrono::milliseconds(20) >= cut_at);
    if (transfer.stop_hit) {
        out.cancelled = true;
    } else if (transfer.deadline_hit || time_is_up) {
        out.timed_out = true;
    }
    if (out.status != 0) {
        out.headers = std::move(transfer.headers); // the body broke off after the head
    } else if (!out.cancelled && !out.timed_out) {
        // libcurl answers an answer that is not HTTP with one of these codes too, so only a
        // refusal before any connection is the request's own fault.
        if (refused_by_client(result) && !transfer.connected) {
            out.failure = FailureClass::NotBuildable;
        } else if (!transfer.connected) {
            out.failure = FailureClass::Connection; // the connect time-out lands here too
        } else {
            out.failure = FailureClass::AfterConnect;
        }
    }
    return out;
}

// The transfer's own time-out: the time limit, shortened to the deadline when that comes first;
// libcurl measures it precisely while the progress callback sees the deadline and the stop.
long time_out_ms(const ExchangeLimits& limits, SteadyClock::time_point now,
                 SteadyClock::time_point& cut_at) {
    cut_at = now + limits.time_limit;
    if (limits.deadline && *limits.deadline < cut_at) {
        cut_at = *limits.deadline;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(cut_at - now).count();
    return static_cast<long>(
        std::clamp<std::int64_t>(left, 1, std::numeric_limits<long>::max() / 2));
}

// Frees a header list on every path.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (!grown) {
            return false;
        }
        list = grown;
        return true;
    }
};

bool header_line_fits(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

} // namespace

ClientBuildError client_build_failed() {
    return ClientBuildError();
}

std::string_view display_text(BodyReadError error) noexcept {
    switch (error) {
    case BodyReadError::Unreadable:
        return "the answer could not be read";
    case BodyReadError::TooLarge:
        return "the answer is over the size ceiling";
    }
    return "the answer could not be read";
}

std::optional<std::string> CappedBody::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (ascii::iequals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

CappedBody read_body_capped(CURL* handle, std::uint64_t cap) {
    Transfer transfer;
    transfer.cap = cap;
    return perform(handle, transfer, SteadyClock::time_point::max());
}

std::shared_ptr<const Client> Client::build(const ClientOptions& options) {
    global_init();
    CURL* prototype = curl_easy_init();
    if (!prototype) {
        throw client_build_failed();
    }
    const long connect_ms =
        static_cast<long>(std::max<std::int64_t>(1, options.connect_timeout.count()));
    const bool ok =
        curl_easy_setopt(prototype, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(prototype, CURLOPT_VERBOSE, 0L) == CURLE_OK &&
        curl_easy_setopt(prototype, CURLOPT_PROXY, "") == CURLE_OK &&
        curl_easy_setopt(prototype, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
        curl_easy_setopt(prototype, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(prototype, CURLOPT_CONNECTTIMEOUT_MS, connect_ms) == CURLE_OK &&
        curl_easy_setopt(prototype, CURLOPT_USERAGENT, options.user_agent.c_str()) == CURLE_OK &&
        curl_easy_setopt(prototype, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    if (!ok) {
        curl_easy_cleanup(prototype);
        throw client_build_failed();
    }
    return std::shared_ptr<const Client>(new Client(prototype));
}

Client::~Client() {
    curl_easy_cleanup(prototype_);
}

CappedBody Client::get(const std::string& url, const ExchangeLimits& limits) const {
    return send(Request{.url = url}, limits);
}

CappedBody Client::send(const Request& request, const ExchangeLimits& limits) const {
    const auto started = SteadyClock::now();
    // Each exchange runs on a copy of the prototype's options, so threads may share the client.
    CURL* transfer_handle = nullptr;
    {
        std::lock_guard guard(prototype_lock_);
        transfer_handle = curl_easy_duphandle(prototype_);
    }
    if (!transfer_handle) {
        return not_buildable();
    }
    struct Cleanup {
        CURL* handle;
        ~Cleanup() { curl_easy_cleanup(handle); }
    } cleanup{transfer_handle};

    HeaderList headers;
    bool built = headers.add("Expect:");
    for (const auto& [name, value] : request.headers) {
        built = built && header_line_fits(name) && header_line_fits(value) &&
                headers.add(name + ": " + value);
    }
    SteadyClock::time_point cut_at;
    const long time_out = time_out_ms(limits, started, cut_at);
    built = built &&
            curl_easy_setopt(transfer_handle, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
            curl_easy_setopt(transfer_handle, CURLOPT_HTTPHEADER, headers.list) == CURLE_OK &&
            curl_easy_setopt(transfer_handle, CURLOPT_TIMEOUT_MS, time_out) == CURLE_OK;
    if (built && request.body) {
        built = curl_easy_setopt(transfer_handle, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(request.body->size())) == CURLE_OK &&
                curl_easy_setopt(transfer_handle, CURLOPT_COPYPOSTFIELDS, request.body->data()) ==
                    CURLE_OK;
    }
    if (!built) {
        return not_buildable();
    }
    Transfer transfer;
    transfer.cap = limits.cap;
    transfer.wanted = limits.body;
    transfer.stop = limits.stop;
    transfer.deadline = limits.deadline;
    return perform(transfer_handle, transfer, cut_at);
}

} // namespace tarnwick::outbound
