#pragma once

// Fetching images from outside into the artwork store, on two roads that share one
// resolve-check-pin step: every address a host resolves to (within the fetch's deadline) must be
// a public one, and the connection goes to the address that was checked, never through a proxy.
//
// - The provider road (`fetch_image`): images a metadata provider points at. https
//   only, to one of the provider's image hosts, no redirect followed, a strict image type.
// - The remote road (`fetch_remote`, `fetch_remote_artwork`): images
//   that accounts and feeds name (station images, podcast covers). Redirects followed by hand
//   (at most 5, each hop checked again, never from https down to http), lenient about a missing
//   or generic content type; failures are logged and yield nothing.
//
//     auto image = http::fetch_image(10s, url, deezer.image_hosts);
//     if (auto* fetched = std::get_if<http::FetchedImage>(&image)) {
//         services::artwork::store_image(folder, *fetched);
//     }

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config_urls.hpp"
#include "remote/http/outbound.hpp"
#include "services/artwork/artist_images.hpp"
#include "services/service_state.hpp"
#include "storage/database.hpp"

namespace tarnwick::remote::http {

struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{}; // IPv4 uses the first four
    std::string text() const;             // dotted, or the IPv6 form in brackets
};

// True only for a globally routable address; loopback passes only when admitted.
bool address_is_fetchable(bool allow_loopback, const IpAddress& address);

using Clock = std::chrono::steady_clock;
// The addresses of a host, or nothing when it cannot be resolved before the deadline.
using Resolver = std::function<std::optional<std::vector<IpAddress>>(
    const std::string& host, std::uint16_t port, Clock::time_point deadline)>;
// The system's resolver, bounded by the deadline and, when given, cut short by a stop request.
Resolver system_resolver(const std::stop_token* stop = nullptr);

struct FetchFailure {
    enum class Kind {
        DestinationRefused,
        AddressRefused,
        TooManyRedirects,
        TooLarge,
        Unreached,
        Status
    };
    Kind kind = Kind::Unreached;
    std::uint16_t status = 0;
    // "destination_refused", "address_refused", ..., or "http_" and the status.
    std::string code() const;
    friend bool operator==(const FetchFailure&, const FetchFailure&) = default;
};

// The scheme (https, or http when either permission allows it), no user name or password, and
// a host that is not empty.
bool url_is_acceptable(const config::Url& address, bool allow_http, bool allow_loopback);

// A feed address an administrator typed: trimmed, 1 to 2048 characters, an absolute URL that
// `url_is_acceptable` takes. Its serialisation is the stored and compared form.
std::optional<config::Url> parse_feed_url(std::string_view text, bool allow_http,
                                          bool allow_loopback);

// Where a redirect leads from `current`: a Location of printable ASCII and tabs, parsed against
// the current address; TooManyRedirects when it is missing or unusable, DestinationRefused from
// https down to http.
std::variant<config::Url, FetchFailure> redirect_target(const std::optional<std::string>& location,
                                                        const config::Url& current);

struct RemoteFetchOptions {
    std::uint64_t cap = 10485760;
    // Sees the head of a 2xx answer; false ends the exchange before its body.
    std::function<bool(const AnswerHead&)> accept_head;
    Resolver resolve; // empty: the system's
    // The caller's stop: a request for it cuts the exchange wherever it is (Unreached).
    const std::stop_token* stop = nullptr;
    // When set, the final answer's body goes here as it arrives (under `cap`) and the answer
    // returned holds none; false from it ends the fetch (Unreached).
    std::function<bool(std::string_view)> sink;
};

// A guarded GET: each hop `url_is_acceptable`, every resolved address fetchable and the connection
// pinned; redirects followed by hand through `redirect_target`, at most 5.
// The final answer has a 2xx status; `error` set in it means its body could not be read (an
// answer refused by `accept_head` has `head_refused`).
std::variant<CappedBody, FetchFailure> fetch_remote(const config::Url& address,
                                                    std::chrono::milliseconds timeout,
                                                    bool allow_loopback, bool allow_http,
                                                    const RemoteFetchOptions& options = {});

// The resolve-check-pin step of one hop: every address of the host (resolved before the
// deadline) fetchable, then the pin of the first ("host:port:address"), none for an address
// literal; or AddressRefused, Unreached.
std::variant<std::optional<std::string>, FetchFailure>
check_hop(const config::Url& address, std::uint16_t port, bool allow_loopback,
          const Resolver& resolve, Clock::time_point deadline);

// The outbound client recipe for image fetches: connect within a third of the time-out.
std::shared_ptr<const Client> client_for_images(std::chrono::nanoseconds timeout);

inline constexpr std::uint64_t image_ceiling = 10485760;
inline constexpr std::string_view user_agent = "TarnwickServer/2.4.0";

struct ImageFetchError {
    enum class Kind {
        DestinationRefused,
        AddressRefused,
        NotAnImage,
        TooLarge,
        Unreached,
        Status,
        TooManyRedirects
    };
    Kind kind = Kind::Unreached;
    std::uint16_t status = 0;
    std::string text() const;
    friend bool operator==(const ImageFetchError&, const ImageFetchError&) = default;
};

// The hash, the format ("jpg", "png", "webp") as `extension`, and the bytes.
using FetchedImage = services::artwork::SniffedImage;
using ImageResult = std::variant<FetchedImage, ImageFetchError>;

// Where a provider's images may come from: its listed hosts (https), or, when its API base is a
// loopback http address standing in for the provider, that origin alone.
struct ImageHosts {
    std::vector<std::string> hosts;
    std::optional<std::string> loopback_origin; // "http://127.0.0.1:8080"
};

// The format a Content-Type names ("jpg", "png", "webp"), nothing when it names none that a
// lenient read takes without one, or NotAnImage.
std::variant<std::optional<std::string>, ImageFetchError>
format_of_content_type(std::optional<std::string_view> content_type, bool lenient);

// Checks an answer whose status is 2xx: its type, its body read under the 10 MiB ceiling, the
// sniffed type (equal to the named one), and the hash.
ImageResult read_image(const CappedBody& answer, bool lenient);

// The client of one image fetch: no redirects, no proxy, a connect time-out of a third of the
// time-out, our user agent, no overall time-out of its own.
std::shared_ptr<const Client> http_client(std::chrono::nanoseconds timeout);

// One provider image under the provider road's rules, all within `timeout` and before `until`
// (the request's deadline, when there is one); a stop request cuts the lookup and the exchange
// short (Unreached).
ImageResult fetch_image(std::chrono::nanoseconds timeout, const std::string& address,
                        const ImageHosts& hosts, const Resolver& resolve = {},
                        const std::stop_token* stop = nullptr,
                        std::optional<std::chrono::steady_clock::time_point> until = {});

inline constexpr std::string_view log_target = "tarnwick_server::services::remote_artwork";

struct RemoteArtwork {
    std::string hash;
    std::string format;
    std::int64_t byte_size = 0;
};

// Fetches a station image or podcast cover into the artwork folder; nothing (with a WARN naming
// the subject and the reason) when it cannot, and nothing at all while remote artwork is off.
// Recording the row is the caller's (`insert_artwork_row`).
std::optional<RemoteArtwork> fetch_remote_artwork(const services::ServiceState& state,
                                                  const std::string& address,
                                                  std::string_view subject, bool allow_http,
                                                  const Resolver& resolve = {},
                                                  const std::stop_token* stop = nullptr);

// True when the row exists and its file is in the folder; any failure answers false.
bool stored_artwork(const services::ServiceState& state, std::string_view hash);

// Inserts the row unless one with the hash exists (which then stays as it is).
void insert_artwork_row(storage::Connection& conn, std::string_view hash, std::string_view format,
                        std::string_view source, std::int64_t byte_size, std::int64_t created_at);

} // namespace tarnwick::remote::http
