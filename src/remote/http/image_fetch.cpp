#include "remote/http/image_fetch.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <system_error>

#include "core/ascii.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"

namespace tarnwick::remote::http {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

bool in_v4(const std::uint8_t* a, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2,
           std::uint8_t b3, int prefix) {
    const std::uint32_t value = (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) |
                                (std::uint32_t{a[2]} << 8) | a[3];
    const std::uint32_t net =
        (std::uint32_t{b0} << 24) | (std::uint32_t{b1} << 16) | (std::uint32_t{b2} << 8) | b3;
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (value & mask) == (net & mask);
}

bool v4_fetchable(bool allow_loopback, const std::uint8_t* a) {
    if (in_v4(a, 127, 0, 0, 0, 8)) {
        return allow_loopback;
    }
    struct Net {
        std::uint8_t b0, b1, b2, b3;
        int prefix;
    };
    static constexpr Net refused[] = {
        {0, 0, 0, 0, 8},      {10, 0, 0, 0, 8},    {100, 64, 0, 0, 10},   {169, 254, 0, 0, 16},
        {172, 16, 0, 0, 12},  {192, 0, 0, 0, 24},  {192, 0, 2, 0, 24},    {192, 88, 99, 0, 24},
        {192, 168, 0, 0, 16}, {198, 18, 0, 0, 15}, {198, 51, 100, 0, 24}, {203, 0, 113, 0, 24},
        {224, 0, 0, 0, 4},    {240, 0, 0, 0, 4},
    };
    for (const Net& net : refused) {
        if (in_v4(a, net.b0, net.b1, net.b2, net.b3, net.prefix)) {
            return false;
        }
    }
    return true; // 255.255.255.255 lies in 240.0.0.0/4
}

std::chrono::nanoseconds remaining(Clock::time_point deadline) {
    return std::max(Clock::duration::zero(), deadline - Clock::now());
}

FetchFailure failure(FetchFailure::Kind kind, std::uint16_t status = 0) {
    return FetchFailure{kind, status};
}

// How long one wait for the resolver may last before a stop request is looked at again.
constexpr std::chrono::milliseconds kStopPoll{50};

std::optional<std::vector<IpAddress>> resolve_system(const std::string& host, std::uint16_t port,
                                                     Clock::time_point deadline,
                                                     const std::stop_token* stop) {
    // Heap-held: a lookup that cannot be cancelled keeps using it until it ends.
    struct Lookup {
        addrinfo hints{};
        std::string name;
        std::string service;
        gaicb request{};
    };
    auto lookup = std::make_unique<Lookup>();
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->name = host;
    lookup->service = std::to_string(port);
    lookup->request.ar_name = lookup->name.c_str();
    lookup->request.ar_service = lookup->service.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* list[1] = {&lookup->request};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        return std::nullopt;
    }
    while (gai_error(&lookup->request) == EAI_INPROGRESS) {
        auto left = remaining(deadline);
        if (left == Clock::duration::zero() || (stop != nullptr && stop->stop_requested())) {
            if (gai_cancel(&lookup->request) != EAI_CANCELED) {
                // Already running in the resolver's thread: wait for it to let go of the request,
                // then answer as the deadline demands.
                const gaicb* waiting[1] = {&lookup->request};
                while (gai_error(&lookup->request) == EAI_INPROGRESS) {
                    gai_suspend(waiting, 1, nullptr);
                }
                if (lookup->request.ar_result) {
                    freeaddrinfo(lookup->request.ar_result);
                }
            }
            return std::nullopt;
        }
        if (stop != nullptr) {
            left = std::min<Clock::duration>(left, kStopPoll);
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        const gaicb* waiting[1] = {&lookup->request};
        gai_suspend(waiting, 1, &wait);
    }
    if (gai_error(&lookup->request) != 0) {
        return std::nullopt;
    }
    std::vector<IpAddress> out;
    for (addrinfo* info = lookup->request.ar_result; info; info = info->ai_next) {
        IpAddress address;
        if (info->ai_family == AF_INET) {
            const auto* in4 = reinterpret_cast<const sockaddr_in*>(info->ai_addr);
            std::memcpy(address.bytes.data(), &in4->sin_addr, 4);
        } else if (info->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(info->ai_addr);
            address.v6 = true;
            std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
        } else {
            continue;
        }
        out.push_back(address);
    }
    freeaddrinfo(lookup->request.ar_result);
    return out;
}

} // namespace

std::string IpAddress::text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (!v6) {
        ::inet_ntop(AF_INET, bytes.data(), buffer, sizeof buffer);
        return buffer;
    }
    ::inet_ntop(AF_INET6, bytes.data(), buffer, sizeof buffer);
    return "[" + std::string(buffer) + "]";
}

bool address_is_fetchable(bool allow_loopback, const IpAddress& address) {
    const std::uint8_t* a = address.bytes.data();
    if (!address.v6) {
        return v4_fetchable(allow_loopback, a);
    }
    static constexpr std::uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(a, loopback, 16) == 0) {
        return allow_loopback;
    }
    static constexpr std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(a, mapped, 12) == 0) {
        return v4_fetchable(allow_loopback, a + 12);
    }
    if ((a[0] & 0xE0) != 0x20) {
        return false; // outside 2000::/3
    }
    const bool teredo = a[0] == 0x20 && a[1] == 0x01 && a[2] == 0 && a[3] == 0;
    const bool documentation = a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0d && a[3] == 0xb8;
    const bool six_to_four = a[0] == 0x20 && a[1] == 0x02;
    return !teredo && !documentation && !six_to_four;
}

Resolver system_resolver(const std::stop_token* stop) {
    return [stop](const std::string& host, std::uint16_t port, Clock::time_point deadline) {
        return resolve_system(host, port, deadline, stop);
    };
}

std::string FetchFailure::code() const {
    switch (kind) {
    case Kind::DestinationRefused:
        return "destination_refused";
    case Kind::AddressRefused:
        return "address_refused";
    case Kind::TooManyRedirects:
        return "too_many_redirects";
    case Kind::TooLarge:
        return "too_large";
    case Kind::Unreached:
        return "unreached";
    case Kind::Status:
        return "http_" + std::to_string(status);
    }
    return "unreached";
}

bool url_is_acceptable(const config::Url& address, bool allow_http, bool allow_loopback) {
    const bool scheme =
        address.scheme == "https" || (address.scheme == "http" && (allow_http || allow_loopback));
    return scheme && address.username.empty() && address.password.empty() &&
           address.host_kind != config::Url::HostKind::None && !address.host.empty();
}

std::optional<config::Url> parse_feed_url(std::string_view raw, bool allow_http,
                                          bool allow_loopback) {
    const std::string_view trimmed = util::trim(raw);
    if (trimmed.empty() || util::char_count(trimmed) > 2048) {
        return std::nullopt;
    }
    try {
        config::Url parsed = config::parse_url(trimmed);
        if (!url_is_acceptable(parsed, allow_http, allow_loopback)) {
            return std::nullopt;
        }
        return parsed;
    } catch (const config::UrlError&) {
        return std::nullopt;
    }
}

std::variant<config::Url, FetchFailure> redirect_target(const std::optional<std::string>& location,
                                                        const config::Url& current) {
    if (!location) {
        return failure(FetchFailure::Kind::TooManyRedirects);
    }
    for (const char ch : *location) {
        const auto c = static_cast<unsigned char>(ch);
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) {
            return failure(FetchFailure::Kind::TooManyRedirects);
        }
    }
    config::Url target;
    try {
        target = config::parse_url(*location, current);
    } catch (const config::UrlError&) {
        return failure(FetchFailure::Kind::TooManyRedirects);
    }
    if (current.scheme == "https" && target.scheme == "http") {
        return failure(FetchFailure::Kind::DestinationRefused);
    }
    return target;
}

std::variant<std::optional<std::string>, FetchFailure>
check_hop(const config::Url& address, std::uint16_t port, bool allow_loopback,
          const Resolver& resolve, Clock::time_point deadline) {
    std::vector<IpAddress> addresses;
    if (address.host_kind == config::Url::HostKind::Ipv4 ||
        address.host_kind == config::Url::HostKind::Ipv6) {
        IpAddress literal;
        literal.v6 = address.host_kind == config::Url::HostKind::Ipv6;
        literal.bytes = address.ip;
        addresses.push_back(literal);
    } else {
        auto resolved = (resolve ? resolve : system_resolver())(address.host, port, deadline);
        if (!resolved || resolved->empty() || Clock::now() >= deadline) {
            return failure(FetchFailure::Kind::Unreached);
        }
        addresses = std::move(*resolved);
    }
    for (const auto& one : addresses) {
        if (!address_is_fetchable(allow_loopback, one)) {
            return failure(FetchFailure::Kind::AddressRefused);
        }
    }
    if (address.host_kind != config::Url::HostKind::Domain) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(address.host + ":" + std::to_string(port) + ":" +
                                      addresses.front().text());
}

std::shared_ptr<const Client> client_for_images(std::chrono::nanoseconds timeout) {
    ClientOptions options;
    // libcurl counts whole milliseconds: the third is rounded up so it is never shorter.
    options.connect_timeout = std::chrono::ceil<std::chrono::milliseconds>(timeout / 3);
    options.user_agent = std::string(user_agent);
    return Client::build(options);
}

std::variant<CappedBody, FetchFailure> fetch_remote(const config::Url& first,
                                                    std::chrono::milliseconds timeout,
                                                    bool allow_loopback, bool allow_http,
                                                    const RemoteFetchOptions& options) {
    const auto deadline = Clock::now() + timeout;
    config::Url hop = first;
    for (int redirects = 0;; ++redirects) {
        if (redirects > 5) {
            return failure(FetchFailure::Kind::TooManyRedirects);
        }
        if (!url_is_acceptable(hop, allow_http, allow_loopback)) {
            return failure(FetchFailure::Kind::DestinationRefused);
        }
        const std::uint16_t port = hop.port_or_default();
        if (port == 0) {
            return failure(FetchFailure::Kind::DestinationRefused);
        }
        auto pin = check_hop(hop, port, allow_loopback, options.resolve, deadline);
        if (auto* refused = std::get_if<FetchFailure>(&pin)) {
            return *refused;
        }
        std::shared_ptr<const Client> client;
        try {
            client = client_for_images(timeout);
        } catch (const ClientBuildError&) {
            return failure(FetchFailure::Kind::Unreached);
        }
        const auto left = std::chrono::ceil<milliseconds>(remaining(deadline));
        if (left <= milliseconds::zero() || (options.stop && options.stop->stop_requested())) {
            return failure(FetchFailure::Kind::Unreached);
        }
        ExchangeLimits limits;
        limits.time_limit = left;
        limits.deadline = deadline;
        limits.cap = options.cap;
        limits.stop = options.stop;
        limits.pin = std::get<std::optional<std::string>>(pin);
        // A redirect's or a refusal's body is of no use.
        limits.body = BodyWanted::When2xx;
        limits.accept_head = options.accept_head;
        limits.sink = options.sink;
        CappedBody answer = client->get(hop.serialize(), limits);
        if (answer.status >= 300 && answer.status <= 399) {
            auto next = redirect_target(answer.header("Location"), hop);
            if (auto* refused = std::get_if<FetchFailure>(&next)) {
                return *refused;
            }
            hop = std::move(std::get<config::Url>(next));
            continue;
        }
        if (answer.status != 0 && (answer.status < 200 || answer.status > 299)) {
            return failure(FetchFailure::Kind::Status, static_cast<std::uint16_t>(answer.status));
        }
        if (answer.status == 0 && !answer.error) {
            return failure(FetchFailure::Kind::Unreached);
        }
        if (answer.head_refused) {
            return answer;
        }
        if (answer.error == BodyReadError::TooLarge) {
            return failure(FetchFailure::Kind::TooLarge);
        }
        if (answer.error || answer.status == 0) {
            return failure(FetchFailure::Kind::Unreached);
        }
        return answer;
    }
}

namespace {

ImageFetchError refusal(ImageFetchError::Kind kind, std::uint16_t status = 0) {
    return ImageFetchError{kind, status};
}

bool visible_ascii(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) {
            return false;
        }
    }
    return true;
}

std::string essence_of(std::string_view value) {
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    return core::ascii::to_lower(value);
}

} // namespace

std::string ImageFetchError::text() const {
    switch (kind) {
    case Kind::DestinationRefused:
        return "image destination not allowed";
    case Kind::AddressRefused:
        return "image address not allowed";
    case Kind::NotAnImage:
        return "answer is not an image";
    case Kind::TooLarge:
        return "image over the size ceiling";
    case Kind::Unreached:
        return "image host unreached";
    case Kind::Status:
        return "image host answered HTTP " + std::to_string(status);
    case Kind::TooManyRedirects:
        return "too many redirects for an image";
    }
    return "image host unreached";
}

std::variant<std::optional<std::string>, ImageFetchError>
format_of_content_type(std::optional<std::string_view> content_type, bool lenient) {
    std::optional<std::string> essence;
    if (content_type && visible_ascii(*content_type)) {
        essence = essence_of(*content_type);
    }
    if (essence == "image/jpeg" || essence == "image/jpg") {
        return std::optional<std::string>("jpg");
    }
    if (essence == "image/png") {
        return std::optional<std::string>("png");
    }
    if (essence == "image/webp") {
        return std::optional<std::string>("webp");
    }
    if (lenient && (!essence || essence->empty() || essence == "application/octet-stream" ||
                    essence == "binary/octet-stream")) {
        return std::optional<std::string>();
    }
    return refusal(ImageFetchError::Kind::NotAnImage);
}

ImageResult read_image(const CappedBody& answer, bool lenient) {
    const auto header = answer.header("Content-Type");
    std::optional<std::string_view> content_type;
    if (header) {
        content_type = *header;
    }
    auto named = format_of_content_type(content_type, lenient);
    if (auto* refused = std::get_if<ImageFetchError>(&named)) {
        return *refused;
    }
    if (answer.error == BodyReadError::TooLarge) {
        return refusal(ImageFetchError::Kind::TooLarge);
    }
    if (answer.error) {
        return refusal(ImageFetchError::Kind::Unreached);
    }
    if (answer.body.size() > image_ceiling) {
        return refusal(ImageFetchError::Kind::TooLarge);
    }
    auto image = services::artwork::sniff_image(answer.body);
    const auto& expected = std::get<std::optional<std::string>>(named);
    if (!image || (expected && *expected != image->extension)) {
        return refusal(ImageFetchError::Kind::NotAnImage);
    }
    return std::move(*image);
}

std::shared_ptr<const Client> http_client(std::chrono::nanoseconds timeout) {
    return client_for_images(timeout);
}

ImageResult fetch_image(std::chrono::nanoseconds timeout, const std::string& address,
                        const ImageHosts& hosts, const Resolver& resolve,
                        const std::stop_token* stop,
                        std::optional<std::chrono::steady_clock::time_point> until) {
    auto deadline = Clock::now() + timeout;
    if (until) {
        deadline = std::min(deadline, *until);
    }
    if (stop != nullptr && stop->stop_requested()) {
        return refusal(ImageFetchError::Kind::Unreached);
    }
    config::Url parsed;
    try {
        parsed = config::parse_url(address);
    } catch (const config::UrlError&) {
        return refusal(ImageFetchError::Kind::DestinationRefused);
    }
    bool allow_loopback = false;
    if (hosts.loopback_origin) {
        // A provider stood in for on this machine: its own origin is the only image origin.
        if (parsed.host_kind == config::Url::HostKind::None ||
            parsed.origin() != *hosts.loopback_origin) {
            return refusal(ImageFetchError::Kind::DestinationRefused);
        }
        allow_loopback = true;
    } else {
        if (parsed.scheme != "https" || parsed.host_kind == config::Url::HostKind::None) {
            return refusal(ImageFetchError::Kind::DestinationRefused);
        }
        const std::string host = core::ascii::to_lower(parsed.host);
        bool listed = false;
        for (const auto& allowed : hosts.hosts) {
            listed = listed || core::ascii::iequals(host, allowed);
        }
        if (!listed) {
            return refusal(ImageFetchError::Kind::DestinationRefused);
        }
    }
    const std::uint16_t port = parsed.port_or_default();
    if (port == 0) {
        return refusal(ImageFetchError::Kind::DestinationRefused);
    }
    auto pin = check_hop(parsed, port, allow_loopback, resolve ? resolve : system_resolver(stop),
                         deadline);
    if (auto* refused = std::get_if<FetchFailure>(&pin)) {
        return refusal(refused->kind == FetchFailure::Kind::AddressRefused
                           ? ImageFetchError::Kind::AddressRefused
                           : ImageFetchError::Kind::Unreached);
    }
    std::shared_ptr<const Client> client;
    try {
        client = http_client(timeout);
    } catch (const ClientBuildError&) {
        return refusal(ImageFetchError::Kind::Unreached);
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) {
        return refusal(ImageFetchError::Kind::Unreached);
    }
    ExchangeLimits limits;
    limits.time_limit = left;
    limits.deadline = deadline;
    limits.stop = stop;
    limits.cap = image_ceiling;
    limits.pin = std::get<std::optional<std::string>>(pin);
    // Strict: a wrong status or type is refused before any byte of the body is read.
    limits.body = BodyWanted::When2xx;
    limits.accept_head = [](const AnswerHead& head) {
        return std::holds_alternative<std::optional<std::string>>(
            format_of_content_type(head.content_type, false));
    };
    const CappedBody answer = client->get(parsed.serialize(), limits);
    if (answer.status != 0 && (answer.status < 200 || answer.status > 299)) {
        return refusal(ImageFetchError::Kind::Status, static_cast<std::uint16_t>(answer.status));
    }
    if (answer.status == 0 ||
        (answer.error && !answer.head_refused && answer.error != BodyReadError::TooLarge)) {
        return refusal(ImageFetchError::Kind::Unreached);
    }
    return read_image(answer, false);
}

namespace {

ImageFetchError from_failure(const FetchFailure& failure) {
    using F = FetchFailure::Kind;
    using I = ImageFetchError::Kind;
    switch (failure.kind) {
    case F::DestinationRefused:
        return {I::DestinationRefused};
    case F::AddressRefused:
        return {I::AddressRefused};
    case F::TooManyRedirects:
        return {I::TooManyRedirects};
    case F::TooLarge:
        return {I::TooLarge};
    case F::Unreached:
        return {I::Unreached};
    case F::Status:
        return {I::Status, failure.status};
    }
    return {I::Unreached};
}

void not_fetched(std::string_view subject, const std::string& reason) {
    util::log_warn(log_target, "remote artwork not fetched",
                   {{"subject", subject}, {"reason", reason}});
}

} // namespace

std::optional<RemoteArtwork> fetch_remote_artwork(const services::ServiceState& state,
                                                  const std::string& address,
                                                  std::string_view subject, bool allow_http,
                                                  const Resolver& resolve,
                                                  const std::stop_token* stop) {
    const auto& settings = state.services->remote_artwork;
    if (!settings.enabled) {
        return std::nullopt;
    }
    config::Url parsed;
    try {
        parsed = config::parse_url(address);
    } catch (const config::UrlError&) {
        not_fetched(subject, "unparsable");
        return std::nullopt;
    }
    RemoteFetchOptions options;
    options.cap = image_ceiling;
    options.resolve = resolve;
    options.stop = stop;
    options.accept_head = [](const AnswerHead& head) {
        return std::holds_alternative<std::optional<std::string>>(
            format_of_content_type(head.content_type, true));
    };
    auto fetched = fetch_remote(parsed, settings.fetch_timeout.as_chrono(), settings.allow_loopback,
                                allow_http, options);
    if (auto* failure = std::get_if<FetchFailure>(&fetched)) {
        not_fetched(subject, from_failure(*failure).text());
        return std::nullopt;
    }
    auto image = read_image(std::get<CappedBody>(fetched), true);
    if (auto* refused = std::get_if<ImageFetchError>(&image)) {
        not_fetched(subject, refused->text());
        return std::nullopt;
    }
    auto& stored = std::get<FetchedImage>(image);
    try {
        services::artwork::store_image(state.artwork_dir, stored);
    } catch (const std::exception& error) {
        util::log_warn(log_target, "remote artwork could not be stored",
                       {{"subject", subject}, {"error", error.what()}});
        return std::nullopt;
    }
    return RemoteArtwork{stored.hash, stored.extension,
                         static_cast<std::int64_t>(stored.bytes.size())};
}

bool stored_artwork(const services::ServiceState& state, std::string_view hash) {
    try {
        std::optional<std::string> format;
        {
            auto conn = state.db->acquire();
            auto stmt = conn->cached("SELECT format FROM artwork WHERE hash=?");
            stmt.bind(1, hash);
            if (stmt.step()) {
                format = std::string(stmt.row().text(0));
            }
        }
        if (!format) {
            return false;
        }
        std::error_code error;
        return std::filesystem::exists(state.artwork_dir / (std::string(hash) + "." + *format),
                                       error) &&
               !error;
    } catch (const std::exception&) {
        return false;
    }
}

void insert_artwork_row(storage::Connection& conn, std::string_view hash, std::string_view format,
                        std::string_view source, std::int64_t byte_size, std::int64_t created_at) {
    auto stmt = conn.cached("INSERT INTO artwork (hash, format, source, byte_size, created_at) "
                            "VALUES (?, ?, ?, ?, ?) ON CONFLICT (hash) DO NOTHING");
    stmt.bind(1, hash).bind(2, format).bind(3, source).bind(4, byte_size).bind(5, created_at);
    stmt.run();
}

} // namespace tarnwick::remote::http
