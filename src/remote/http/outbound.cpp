#include "remote/http/outbound.hpp"

#include "config/config.hpp"
#include "core/ascii.hpp"
#include "util/clock.hpp"
#include "util/form_encoding.hpp"
#include "util/text.hpp"

#include <date/date.h>

#include <curl/curl.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tarnwick::remote::http {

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
    const std::function<bool(const AnswerHead&)>* accept_head = nullptr;
    bool head_refused = false;
    const std::function<bool(std::string_view)>* sink = nullptr;
    std::uint64_t received = 0; // body bytes handed to the sink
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
        // Nothing may leave a curl callback: the transfer ends, reported as out of memory.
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
    if (transfer.accept_head && *transfer.accept_head) {
        AnswerHead head;
        head.status = status;
        for (const auto& [name, value] : transfer.headers) {
            if (core::ascii::iequals(name, "content-type")) {
                head.content_type = value;
                break;
            }
        }
        try {
            if (!(*transfer.accept_head)(head)) {
                transfer.head_refused = true;
                transfer.body_skipped = true;
                return 0; // refused from its head: no body byte is read
            }
        } catch (...) {
            // Nothing may leave a curl callback: the transfer ends, reported as out of memory.
            transfer.out_of_memory = true;
            return 0;
        }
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
    const std::uint64_t held =
        transfer.sink ? transfer.received : static_cast<std::uint64_t>(transfer.body.size());
    if (length > transfer.cap || held > transfer.cap - length) {
        transfer.too_large = true;
        return 0;
    }
    try {
        if (transfer.sink) {
            transfer.received += length;
            return (*transfer.sink)(std::string_view(data, length)) ? length : 0;
        }
        transfer.body.append(data, length);
    } catch (...) {
        // Nothing may leave a curl callback: the transfer ends, reported as out of memory.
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

// The longest one wait for the network lasts before the stop and the deadline are looked at
// again; a stop request also wakes the wait at once.
constexpr int kPollMs = 200;

// Runs the transfer to its end. A stop request wakes the wait for the network at once (the
// progress callback alone would see it only at libcurl's next call, up to a second later while
// the peer sends nothing), and the deadline is looked at after every wait.
CURLcode run_transfer(CURL* handle, Transfer& transfer) {
    struct Multi {
        CURLM* multi = curl_multi_init();
        CURL* easy = nullptr;
        ~Multi() {
            if (easy) {
                curl_multi_remove_handle(multi, easy);
            }
            curl_multi_cleanup(multi);
        }
    } run;
    if (!run.multi || curl_multi_add_handle(run.multi, handle) != CURLM_OK) {
        return CURLE_FAILED_INIT;
    }
    run.easy = handle;
    CURLM* multi = run.multi;
    auto wake = [multi]() noexcept { curl_multi_wakeup(multi); };
    // Destroyed before the multi handle: no wake-up reaches a cleaned-up handle.
    std::optional<std::stop_callback<decltype(wake)>> on_stop;
    if (transfer.stop) {
        on_stop.emplace(*transfer.stop, wake);
    }
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            return CURLE_FAILED_INIT;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
                    return message->data.result;
                }
            }
            return CURLE_FAILED_INIT;
        }
        if (transfer.stop && transfer.stop->stop_requested()) {
            transfer.stop_hit = true;
            return CURLE_ABORTED_BY_CALLBACK;
        }
        int wait_ms = kPollMs;
        if (transfer.deadline) {
            const auto now = SteadyClock::now();
            if (now >= *transfer.deadline) {
                transfer.deadline_hit = true;
                return CURLE_ABORTED_BY_CALLBACK;
            }
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*transfer.deadline - now).count();
            wait_ms = static_cast<int>(std::min<std::int64_t>(wait_ms, left));
        }
        // libcurl shortens the wait to its own timers (the time-outs among them).
        if (curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
            return CURLE_FAILED_INIT;
        }
    }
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
    const CURLcode result = run_transfer(handle, transfer);
    for (const CURLoption option :
         {CURLOPT_HEADERDATA, CURLOPT_WRITEDATA, CURLOPT_XFERINFODATA, CURLOPT_PREREQDATA}) {
        curl_easy_setopt(handle, option, nullptr);
    }

    CappedBody out;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &out.status);
    out.head_refused = transfer.head_refused;
    out.connected = transfer.connected;
    if (out.status >= 300 && out.status <= 399) {
        char* target = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) {
            out.redirect_url = std::string(target);
        }
    }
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
        if (core::ascii::iequals(key, name)) {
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
    HeaderList pins;
    if (built && limits.pin) {
        built = pins.add(*limits.pin) &&
                curl_easy_setopt(transfer_handle, CURLOPT_RESOLVE, pins.list) == CURLE_OK;
    }
    if (!built) {
        return not_buildable();
    }
    Transfer transfer;
    transfer.cap = limits.cap;
    transfer.wanted = limits.body;
    transfer.stop = limits.stop;
    transfer.deadline = limits.deadline;
    transfer.accept_head = &limits.accept_head;
    if (limits.sink) {
        transfer.sink = &limits.sink;
    }
    return perform(transfer_handle, transfer, cut_at);
}

namespace {

bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view trim_spaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Splits RFC 2822 date text into its tokens: words, numbers, and the ":" and "," between them.
struct DateTokens {
    explicit DateTokens(std::string_view text) : rest(text) {}
    std::string_view next() {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
            rest.remove_prefix(1);
        }
        if (rest.empty()) {
            return {};
        }
        if (rest.front() == ':' || rest.front() == ',') {
            const std::string_view one = rest.substr(0, 1);
            rest.remove_prefix(1);
            return one;
        }
        std::size_t n = 0;
        while (n < rest.size() && rest[n] != ' ' && rest[n] != '\t' && rest[n] != ':' &&
               rest[n] != ',') {
            ++n;
        }
        const std::string_view word = rest.substr(0, n);
        rest.remove_prefix(n);
        return word;
    }
    std::string_view peek() {
        DateTokens copy = *this;
        return copy.next();
    }
    std::string_view rest;
};

std::optional<int> small_number(std::string_view text, std::size_t min_digits,
                                std::size_t max_digits) {
    if (text.size() < min_digits || text.size() > max_digits) {
        return std::nullopt;
    }
    const auto value = util::decimal_u64(text);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<int>(*value);
}

std::optional<int> zone_minutes(std::string_view zone) {
    if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
        const auto hours = small_number(zone.substr(1, 2), 2, 2);
        const auto minutes = small_number(zone.substr(3, 2), 2, 2);
        if (!hours || !minutes || *minutes > 59) {
            return std::nullopt;
        }
        const int total = *hours * 60 + *minutes;
        return zone[0] == '-' ? -total : total;
    }
    static constexpr std::pair<std::string_view, int> named[] = {
        {"GMT", 0},       {"UT", 0},        {"UTC", 0},       {"Z", 0},
        {"EST", -5 * 60}, {"EDT", -4 * 60}, {"CST", -6 * 60}, {"CDT", -5 * 60},
        {"MST", -7 * 60}, {"MDT", -6 * 60}, {"PST", -8 * 60}, {"PDT", -7 * 60},
    };
    for (const auto& [name, minutes] : named) {
        if (core::ascii::iequals(zone, name)) {
            return minutes;
        }
    }
    return std::nullopt;
}

} // namespace

bool header_text_usable(std::string_view value) noexcept {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
}

std::optional<std::int64_t> parse_rfc2822(std::string_view text) {
    static constexpr std::string_view days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    DateTokens tokens(text);
    std::string_view token = tokens.next();
    if (std::any_of(std::begin(days), std::end(days),
                    [&](std::string_view day) { return core::ascii::iequals(token, day); })) {
        if (tokens.next() != ",") {
            return std::nullopt;
        }
        token = tokens.next();
    }
    const auto day = small_number(token, 1, 2);
    const std::string_view month_name = tokens.next();
    const auto month_at =
        std::find_if(std::begin(months), std::end(months), [&](std::string_view month) {
            return core::ascii::iequals(month_name, month);
        });
    const std::string_view year_text = tokens.next();
    auto year = small_number(year_text, 2, 4);
    if (!day || month_at == std::end(months) || !year) {
        return std::nullopt;
    }
    if (year_text.size() == 2) {
        *year += *year < 50 ? 2000 : 1900; // the obsolete two-digit years
    } else if (year_text.size() == 3) {
        *year += 1900;
    }
    const auto hour = small_number(tokens.next(), 2, 2);
    if (!hour || tokens.next() != ":") {
        return std::nullopt;
    }
    const auto minute = small_number(tokens.next(), 2, 2);
    int second = 0;
    if (tokens.peek() == ":") {
        tokens.next();
        const auto parsed = small_number(tokens.next(), 2, 2);
        if (!parsed) {
            return std::nullopt;
        }
        second = *parsed;
    }
    const auto zone = zone_minutes(tokens.next());
    if (!minute || !zone || !tokens.next().empty() || *hour > 23 || *minute > 59 || second > 60) {
        return std::nullopt;
    }
    const date::year_month_day ymd{date::year{*year},
                                   date::month{static_cast<unsigned>(month_at - months + 1)},
                                   date::day{static_cast<unsigned>(*day)}};
    if (!ymd.ok()) {
        return std::nullopt;
    }
    const auto days_since_epoch = date::sys_days{ymd}.time_since_epoch().count();
    return static_cast<std::int64_t>(days_since_epoch) * 86400 + *hour * 3600 + *minute * 60 +
           second - static_cast<std::int64_t>(*zone) * 60;
}

std::optional<std::uint64_t> retry_after(const std::optional<std::string>& value,
                                         std::int64_t now_millis) {
    if (!value || !header_text_usable(*value)) {
        return std::nullopt;
    }
    const std::string_view text = trim_spaces(*value);
    if (!text.empty() && std::all_of(text.begin(), text.end(), ascii_digit)) {
        if (const auto seconds = util::decimal_u64(text)) {
            return seconds;
        }
        // Too many digits for a number: no date either, but that is for the date reading to say.
    }
    const auto at = parse_rfc2822(text);
    if (!at || *at > std::numeric_limits<std::int64_t>::max() / 1000 ||
        *at < std::numeric_limits<std::int64_t>::min() / 1000) {
        return std::nullopt;
    }
    const std::int64_t at_millis = *at * 1000;
    if (now_millis < 0 && at_millis > std::numeric_limits<std::int64_t>::max() + now_millis) {
        return std::nullopt;
    }
    const std::int64_t seconds = (at_millis - now_millis) / 1000; // towards zero
    if (seconds <= 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(seconds);
}

std::optional<std::uint64_t> retry_after(const CappedBody& answer) {
    return retry_after(answer.header("retry-after"), util::now_millis());
}

std::shared_ptr<const Client> build_destination_client(std::chrono::milliseconds request_timeout) {
    try {
        return Client::build({.connect_timeout = request_timeout / 3,
                              .user_agent = std::string(destination_user_agent)});
    } catch (const ClientBuildError&) {
        throw config::ReasonError(config::ScrobbleDestination::Reason::ClientFailure);
    }
}

std::string join_endpoint(std::string_view base, std::string_view relative) {
    const auto malformed = [] {
        return config::ReasonError(config::ScrobbleDestination::Reason::ExtraParts);
    };
    const std::size_t scheme_end = base.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) {
        throw malformed(); // no authority: the URL cannot carry a path
    }
    const std::size_t path_at = base.find('/', scheme_end + 3);
    std::string out(base.substr(0, path_at));
    std::string path(path_at == std::string_view::npos ? "/" : base.substr(path_at));
    if (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        const std::string_view piece = relative.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) {
            continue;
        }
        if (piece == "." || piece == "..") {
            throw malformed();
        }
        if (path.back() != '/') {
            path.push_back('/');
        }
        util::append_percent_encoded(path, piece, util::is_unreserved);
    }
    return out + path;
}

} // namespace tarnwick::remote::http
