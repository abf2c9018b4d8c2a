#include "cli/health.hpp"

#include "util/os_error.hpp"
#include "util/start_error.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <curl/curl.h>

#include <mutex>

namespace tarnwick::cli {

namespace {

constexpr std::chrono::seconds budget{3};

void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    // Probe answers are tiny; anything larger than this is not what we are looking for.
    if (body->size() > 1 << 20) {
        return 0;
    }
    body->append(data, size * count);
    return size * count;
}

bool is_string(const boost::json::object& object, std::string_view key, std::string_view want) {
    const auto* value = object.if_contains(key);
    return value != nullptr && value->is_string() && value->get_string() == want;
}

} // namespace

HealthGetResult health_get(const std::string& url, std::chrono::milliseconds timeout) {
    init_curl();
    HealthGetResult result;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        result.error = "the HTTP client could not be built";
        return result;
    }
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) {
        result.outcome = HealthGetResult::Outcome::Answered;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        result.outcome = HealthGetResult::Outcome::TimedOut;
    } else {
        long os_errno = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
        if (os_errno != 0) {
            result.error = util::os_error_text(static_cast<int>(os_errno));
        } else {
            result.error = message[0] != '\0' ? message : curl_easy_strerror(code);
        }
    }
    curl_easy_cleanup(curl);
    return result;
}

config::SocketAddress loopback_for(const config::SocketAddress& address) {
    config::SocketAddress out = address;
    const bool unspecified =
        std::all_of(address.bytes.begin(), address.bytes.begin() + (address.v6 ? 16 : 4),
                    [](std::uint8_t b) { return b == 0; });
    if (!unspecified) {
        return out;
    }
    out.bytes = {};
    if (address.v6) {
        out.bytes[15] = 1;
        out.scope_id = 0;
    } else {
        out.bytes[0] = 127;
        out.bytes[3] = 1;
    }
    return out;
}

std::string url_of(const config::SocketAddress& address, std::string_view path) {
    return "http://" + address.to_string() + std::string(path);
}

std::string status_text(long status) {
    const char* reason = nullptr;
    switch (status) {
    case 200:
        reason = "OK";
        break;
    case 201:
        reason = "Created";
        break;
    case 204:
        reason = "No Content";
        break;
    case 301:
        reason = "Moved Permanently";
        break;
    case 302:
        reason = "Found";
        break;
    case 304:
        reason = "Not Modified";
        break;
    case 307:
        reason = "Temporary Redirect";
        break;
    case 308:
        reason = "Permanent Redirect";
        break;
    case 400:
        reason = "Bad Request";
        break;
    case 401:
        reason = "Unauthorized";
        break;
    case 403:
        reason = "Forbidden";
        break;
    case 404:
        reason = "Not Found";
        break;
    case 405:
        reason = "Method Not Allowed";
        break;
    case 408:
        reason = "Request Timeout";
        break;
    case 429:
        reason = "Too Many Requests";
        break;
    case 500:
        reason = "Internal Server Error";
        break;
    case 501:
        reason = "Not Implemented";
        break;
    case 502:
        reason = "Bad Gateway";
        break;
    case 503:
        reason = "Service Unavailable";
        break;
    case 504:
        reason = "Gateway Timeout";
        break;
    default:
        break;
    }
    std::string text = std::to_string(status);
    if (reason != nullptr) {
        text += ' ';
        text += reason;
    }
    return text;
}

void run_health(const config::Config& config) {
    const std::string url = url_of(loopback_for(config.bind), "/ready");
    const HealthGetResult result = health_get(url, budget);
    switch (result.outcome) {
    case HealthGetResult::Outcome::TimedOut:
        throw util::StartError(url + " did not answer within " + std::to_string(budget.count()) +
                               " s");
    case HealthGetResult::Outcome::Failed:
        throw util::StartError(url + " is unreachable: " + result.error);
    case HealthGetResult::Outcome::Answered:
        break;
    }
    if (result.status != 200) {
        throw util::StartError(url + " answered " + status_text(result.status));
    }
    boost::system::error_code ec;
    const auto value = boost::json::parse(result.body, ec);
    const auto* object = ec ? nullptr : value.if_object();
    if (object == nullptr || !is_string(*object, "status", "ready") ||
        !is_string(*object, "database", "ok")) {
        throw util::StartError(url + " answered 200, but not as Tarnwick's readiness probe");
    }
}

} // namespace tarnwick::cli
