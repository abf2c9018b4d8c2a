#include "remote/outbound.hpp"

#include "core/provider_helpers.hpp"

#include <curl/curl.h>

#include <mutex>

namespace tarnwick::outbound {

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Progress {
    const std::stop_token* stop;
};

int on_progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* progress = static_cast<const Progress*>(context);
    return progress->stop && progress->stop->stop_requested() ? 1 : 0;
}

bool kept_as_is(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_';
}

void append_form_encoded(std::string& out, std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (kept_as_is(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0F]);
        }
    }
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

CappedBody read_body_capped(CURL* handle, std::uint64_t cap) {
    CappedBody out;
    auto result = metadata::read_body_capped(handle, cap);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &out.status);
    if (auto* read = std::get_if<metadata::BodyRead>(&result)) {
        out.body = std::move(read->body);
    } else if (std::holds_alternative<metadata::BodyTooLarge>(result)) {
        out.error = BodyReadError::TooLarge;
    } else {
        const auto code = static_cast<CURLcode>(std::get<metadata::TransportError>(result).code);
        out.error = BodyReadError::Unreadable;
        out.timed_out = code == CURLE_OPERATION_TIMEDOUT;
        out.cancelled = code == CURLE_ABORTED_BY_CALLBACK;
    }
    return out;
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
    // Each exchange runs on a copy of the prototype's options, so threads may share the client.
    CURL* transfer = nullptr;
    {
        std::lock_guard guard(prototype_lock_);
        transfer = curl_easy_duphandle(prototype_);
    }
    if (!transfer) {
        CappedBody failed;
        failed.error = BodyReadError::Unreadable;
        return failed;
    }
    Progress progress{limits.stop};
    curl_easy_setopt(transfer, CURLOPT_URL, url.c_str());
    curl_easy_setopt(transfer, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, limits.time_limit.count())));
    curl_easy_setopt(transfer, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(transfer, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(transfer, CURLOPT_XFERINFODATA, &progress);
    CappedBody out = read_body_capped(transfer, limits.cap);
    curl_easy_cleanup(transfer);
    return out;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) {
            out.push_back('&');
        }
        append_form_encoded(out, name);
        out.push_back('=');
        append_form_encoded(out, value);
    }
    return out;
}

} // namespace tarnwick::outbound
