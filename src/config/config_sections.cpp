#include "config/config_sections.hpp"

#include "config/config_urls.hpp"
#include "core/ascii.hpp"
#include "util/text.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace tarnwick::config {
namespace {

bool in_v4(const std::array<std::uint8_t, 16>& ip, std::size_t offset, std::uint8_t a,
           std::uint8_t b, unsigned prefix) {
    const std::uint32_t address = static_cast<std::uint32_t>(ip[offset]) << 24 |
                                  static_cast<std::uint32_t>(ip[offset + 1]) << 16 |
                                  static_cast<std::uint32_t>(ip[offset + 2]) << 8 | ip[offset + 3];
    const std::uint32_t network =
        static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16;
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (address & mask) == (network & mask);
}

bool private_v4(const std::array<std::uint8_t, 16>& ip, std::size_t offset) {
    return in_v4(ip, offset, 10, 0, 8) || in_v4(ip, offset, 127, 0, 8) ||
           in_v4(ip, offset, 169, 254, 16) || in_v4(ip, offset, 172, 16, 12) ||
           in_v4(ip, offset, 192, 168, 16);
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A host on the operator's own network: local names, private IPv4 ranges, IPv6 loopback,
// link-local and unique-local addresses, and IPv4-mapped forms of the IPv4 ranges.
bool own_network(const Url& parsed) {
    switch (parsed.host_kind) {
    case Url::HostKind::Domain: {
        std::string host = core::ascii::to_lower(parsed.host);
        while (!host.empty() && host.back() == '.') {
            host.pop_back();
        }
        return host == "localhost" || ends_with(host, ".localhost") || ends_with(host, ".local") ||
               ends_with(host, ".internal") || ends_with(host, ".home.arpa");
    }
    case Url::HostKind::Ipv4:
        return private_v4(parsed.ip, 0);
    case Url::HostKind::Ipv6: {
        const auto& ip = parsed.ip;
        const bool loopback =
            std::all_of(ip.begin(), ip.begin() + 15, [](std::uint8_t b) { return b == 0; }) &&
            ip[15] == 1;
        const bool link_local = ip[0] == 0xFE && (ip[1] & 0xC0) == 0x80;
        const bool unique_local = (ip[0] & 0xFE) == 0xFC;
        const bool mapped =
            std::all_of(ip.begin(), ip.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
            ip[10] == 0xFF && ip[11] == 0xFF;
        return loopback || link_local || unique_local || (mapped && private_v4(ip, 12));
    }
    default:
        return false;
    }
}

std::string hex_sha256(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return core::ascii::hex_lower(digest);
}

Duration days_to_duration(std::string_view variable, std::uint64_t days) {
    if (days > std::numeric_limits<std::uint64_t>::max() / 86400) {
        throw ConfigError("invalid " + std::string(variable) + ": too large");
    }
    return Duration::from_secs(days * 86400);
}

} // namespace

const char* provider_name(ScrobbleProvider provider) noexcept {
    switch (provider) {
    case ScrobbleProvider::ListenBrainz:
        return "listenbrainz";
    case ScrobbleProvider::Maloja:
        return "maloja";
    case ScrobbleProvider::LastFm:
        return "lastfm";
    }
    return "";
}

const char* ScrobbleDestination::reason_text(Reason reason) noexcept {
    switch (reason) {
    case Reason::NotUrl:
        return "the destination is not a valid URL";
    case Reason::NotHttps:
        return "the destination must be https";
    case Reason::PlaintextForeignHost:
        return "plaintext is only allowed to a host on the operator's own network";
    case Reason::ExtraParts:
        return "the destination must not carry credentials, a query or a fragment";
    case Reason::ClientFailure:
        return "the outbound client could not be built";
    case Reason::BadName:
        return "a destination name must be 1 to 64 characters of letters, digits, '-', '_' or "
               "'.', and neither '.' nor '..'";
    case Reason::PlaintextNotAllowed:
        return "the destination must be https; plaintext http to a host on the operator's own "
               "network needs TARNWICK_SCROBBLE_ALLOW_PLAINTEXT=true (entries are name=url, "
               "comma-separated, such as home=http://192.168.1.5:42010)";
    }
    return "";
}

std::string ScrobbleDestination::check_url(std::string_view text, bool allow_plaintext) {
    Url parsed;
    try {
        parsed = parse_url(trim(text));
    } catch (const UrlError&) {
        throw ReasonError(Reason::NotUrl);
    }
    if (parsed.scheme == "http") {
        if (!allow_plaintext) {
            throw ReasonError(Reason::PlaintextNotAllowed);
        }
        if (!own_network(parsed)) {
            throw ReasonError(Reason::PlaintextForeignHost);
        }
    } else if (parsed.scheme != "https") {
        throw ReasonError(Reason::NotHttps);
    }
    if (!parsed.username.empty() || !parsed.password.empty() || parsed.query || parsed.fragment ||
        parsed.host_kind == Url::HostKind::None) {
        throw ReasonError(Reason::ExtraParts);
    }
    return parsed.serialize();
}

bool ScrobbleDestination::valid_name(std::string_view name) noexcept {
    if (name.empty() || name.size() > 64 || name == "." || name == "..") {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    });
}

std::string ScrobbleDestination::canonical_address(std::string_view text) {
    const Url parsed = parse_url(text);
    std::string path = parsed.path;
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    if (path.empty()) {
        path = "/";
    }
    return parsed.scheme + "://" + parsed.host + ":" + std::to_string(parsed.port_or_default()) +
           path;
}

std::string ScrobbleDestination::fingerprint_of(std::string_view text) {
    return hex_sha256(canonical_address(text));
}

std::vector<ScrobbleDestination> read_scrobble_destinations(ScrobbleProvider provider,
                                                            std::string_view variable,
                                                            std::string_view text,
                                                            bool allow_plaintext) {
    std::vector<ScrobbleDestination> out;
    const std::string var(variable);
    for (const auto& item : comma_list(trim(text))) {
        std::string name = "default";
        std::string address = item;
        const auto eq = item.find('=');
        if (eq != std::string::npos && item.find_first_of("/:") > eq) {
            name = std::string(trim(std::string_view(item).substr(0, eq)));
            address = std::string(trim(std::string_view(item).substr(eq + 1)));
        }
        if (!ScrobbleDestination::valid_name(name)) {
            throw ConfigError(
                "invalid " + var + " entry " + util::debug_quoted(name) + ": " +
                ScrobbleDestination::reason_text(ScrobbleDestination::Reason::BadName));
        }
        ScrobbleDestination destination;
        destination.provider = provider;
        destination.name = name;
        try {
            destination.base_url = ScrobbleDestination::check_url(address, allow_plaintext);
        } catch (const ReasonError& error) {
            throw ConfigError("invalid " + var + " entry " + util::debug_quoted(name) + ": " +
                              error.what());
        }
        for (const auto& earlier : out) {
            if (earlier.name == name) {
                throw ConfigError(var + " declares " + util::debug_quoted(name) + " twice");
            }
        }
        destination.fingerprint = ScrobbleDestination::fingerprint_of(destination.base_url);
        for (const auto& earlier : out) {
            if (earlier.fingerprint == destination.fingerprint) {
                throw ConfigError(var + " declares " + util::debug_quoted(name) + " and " +
                                  earlier.name + " at the same address");
            }
        }
        out.push_back(std::move(destination));
    }
    return out;
}

void read_scrobble_targets(const Reader& r, ScrobbleSettings& s) {
    s.allow_plaintext = r.flag("TARNWICK_SCROBBLE_ALLOW_PLAINTEXT", false);
    s.lastfm_url_set = r.present("TARNWICK_SCROBBLE_LASTFM_URL");
    struct Source {
        ScrobbleProvider provider;
        const char* variable;
        std::string_view fallback;
    };
    const Source sources[] = {
        {ScrobbleProvider::ListenBrainz, "TARNWICK_SCROBBLE_LISTENBRAINZ_URL",
         default_listenbrainz_url},
        {ScrobbleProvider::Maloja, "TARNWICK_SCROBBLE_MALOJA_URL", ""},
        {ScrobbleProvider::LastFm, "TARNWICK_SCROBBLE_LASTFM_URL", default_lastfm_url},
    };
    for (const auto& source : sources) {
        const std::string text = r.text(source.variable).value_or(std::string(source.fallback));
        auto found =
            read_scrobble_destinations(source.provider, source.variable, text, s.allow_plaintext);
        s.destinations.insert(s.destinations.end(), found.begin(), found.end());
    }
    auto key = r.optional_text("TARNWICK_SCROBBLE_LASTFM_API_KEY");
    auto secret = r.optional_text("TARNWICK_SCROBBLE_LASTFM_SECRET");
    if (key && !secret) {
        throw ConfigError("TARNWICK_SCROBBLE_LASTFM_API_KEY is set without "
                          "TARNWICK_SCROBBLE_LASTFM_SECRET");
    }
    if (secret && !key) {
        throw ConfigError("TARNWICK_SCROBBLE_LASTFM_SECRET is set without "
                          "TARNWICK_SCROBBLE_LASTFM_API_KEY");
    }
    if (key && secret) {
        s.lastfm_application = ScrobbleSettings::LastfmApplication{*key, *secret};
    }
}

MetadataSettings read_metadata(const Reader& r) {
    MetadataSettings m;
    m.lastfm_key = r.optional_text("TARNWICK_METADATA_LASTFM_KEY");
    m.theaudiodb_key = r.optional_text("TARNWICK_METADATA_THEAUDIODB_KEY");
    for (const auto& item : comma_list(r.text("TARNWICK_METADATA_PROVIDERS").value_or(""))) {
        MetadataProvider provider;
        if (item == "lastfm") {
            provider = MetadataProvider::LastFm;
        } else if (item == "deezer") {
            provider = MetadataProvider::Deezer;
        } else if (item == "theaudiodb") {
            provider = MetadataProvider::TheAudioDb;
        } else {
            throw ConfigError("invalid TARNWICK_METADATA_PROVIDERS entry " +
                              util::debug_quoted(item));
        }
        if (std::find(m.providers.begin(), m.providers.end(), provider) != m.providers.end()) {
            throw ConfigError("TARNWICK_METADATA_PROVIDERS names " + util::debug_quoted(item) +
                              " twice");
        }
        if (provider == MetadataProvider::LastFm && !m.lastfm_key) {
            throw ConfigError("TARNWICK_METADATA_PROVIDERS names lastfm without "
                              "TARNWICK_METADATA_LASTFM_KEY");
        }
        if (provider == MetadataProvider::TheAudioDb && !m.theaudiodb_key) {
            throw ConfigError("TARNWICK_METADATA_PROVIDERS names theaudiodb without "
                              "TARNWICK_METADATA_THEAUDIODB_KEY");
        }
        m.providers.push_back(provider);
    }
    m.images = r.flag("TARNWICK_METADATA_IMAGES", true);
    m.ttl = days_to_duration("TARNWICK_METADATA_TTL_DAYS", r.n64("TARNWICK_METADATA_TTL_DAYS", 30));
    m.miss_ttl = days_to_duration("TARNWICK_METADATA_MISS_TTL_DAYS",
                                  r.n64("TARNWICK_METADATA_MISS_TTL_DAYS", 7));
    m.rate_per_sec = r.n32("TARNWICK_METADATA_RATE_PER_SEC", 4);
    m.request_timeout =
        Duration::from_secs(r.seconds("TARNWICK_METADATA_REQUEST_TIMEOUT_SECS", 10, 1, kHourSecs));
    m.lastfm_url = r.optional_text("TARNWICK_METADATA_LASTFM_URL");
    m.deezer_url = r.optional_text("TARNWICK_METADATA_DEEZER_URL");
    m.theaudiodb_url = r.optional_text("TARNWICK_METADATA_THEAUDIODB_URL");
    return m;
}

LyricsSettings read_lyrics(const Reader& r) {
    LyricsSettings l;
    for (const auto& item : comma_list(r.text("TARNWICK_LYRICS_PROVIDERS").value_or(""))) {
        if (item != "lrclib") {
            throw ConfigError("invalid TARNWICK_LYRICS_PROVIDERS entry " +
                              util::debug_quoted(item));
        }
        if (l.lrclib) {
            throw ConfigError("TARNWICK_LYRICS_PROVIDERS names " + util::debug_quoted(item) +
                              " twice");
        }
        l.lrclib = true;
    }
    l.ttl = days_to_duration("TARNWICK_LYRICS_TTL_DAYS", r.n64("TARNWICK_LYRICS_TTL_DAYS", 30));
    l.miss_ttl = days_to_duration("TARNWICK_LYRICS_MISS_TTL_DAYS",
                                  r.n64("TARNWICK_LYRICS_MISS_TTL_DAYS", 7));
    l.rate_per_sec = r.n32("TARNWICK_LYRICS_RATE_PER_SEC", 2);
    l.request_timeout =
        Duration::from_secs(r.seconds("TARNWICK_LYRICS_REQUEST_TIMEOUT_SECS", 10, 1, kHourSecs));
    if (auto url = r.text("TARNWICK_LYRICS_LRCLIB_URL")) {
        std::string_view base = util::trim(*url);
        while (base.ends_with('/')) {
            base.remove_suffix(1);
        }
        const bool web = base.starts_with("https://") || base.starts_with("http://");
        if (!web || base.find_first_of("?# ") != std::string_view::npos ||
            base.size() <= base.find("://") + 3) {
            throw ConfigError("invalid TARNWICK_LYRICS_LRCLIB_URL: must be an http or https "
                              "address");
        }
        l.lrclib_url = std::string(base);
    }
    return l;
}

PodcastSettings read_podcasts(const Reader& r, const std::filesystem::path& data_dir) {
    PodcastSettings p;
    const std::uint64_t refresh =
        r.seconds_or_off("TARNWICK_PODCAST_REFRESH_INTERVAL_SECS", 21600, 1, kYearSecs);
    if (refresh != 0) {
        p.refresh_interval = Duration::from_secs(std::max<std::uint64_t>(refresh, 300));
    }
    p.max_episode_bytes = r.n64("TARNWICK_PODCAST_MAX_EPISODE_BYTES", 1073741824);
    p.quota_bytes = r.n64("TARNWICK_PODCAST_QUOTA_BYTES", 21474836480ull);
    if (p.max_episode_bytes > p.quota_bytes) {
        throw ConfigError(
            "TARNWICK_PODCAST_MAX_EPISODE_BYTES cannot exceed TARNWICK_PODCAST_QUOTA_BYTES");
    }
    p.enabled = r.flag("TARNWICK_PODCASTS", false);
    p.allow_http = r.flag("TARNWICK_PODCAST_ALLOW_HTTP", true);
    p.max_feed_bytes = r.n64("TARNWICK_PODCAST_MAX_FEED_BYTES", 16777216);
    p.feed_timeout =
        Duration::from_secs(r.seconds("TARNWICK_PODCAST_FEED_TIMEOUT_SECS", 20, 1, kHourSecs));
    p.download_timeout =
        Duration::from_secs(r.seconds("TARNWICK_PODCAST_DOWNLOAD_TIMEOUT_SECS", 1800, 1, kDaySecs));
    p.folder = data_dir / "podcasts";
    return p;
}

UpdateCheckSettings read_update_check(const Reader& r) {
    UpdateCheckSettings u;
    if (auto value = r.text("TARNWICK_UPDATE_CHECK")) {
        const std::string mode = core::ascii::to_lower(trim(*value));
        if (mode == "ask") {
            u.mode = UpdateCheckSettings::Mode::Ask;
        } else if (mode == "1" || mode == "on" || mode == "yes" || mode == "true") {
            u.mode = UpdateCheckSettings::Mode::On;
        } else if (mode == "0" || mode == "off" || mode == "no" || mode == "false") {
            u.mode = UpdateCheckSettings::Mode::Off;
        } else {
            throw ConfigError("TARNWICK_UPDATE_CHECK must be ask, on or off (got " +
                              util::debug_quoted(mode) + ")");
        }
    }
    const std::string text =
        r.text("TARNWICK_UPDATE_URL").value_or(std::string(default_update_url));
    Url parsed;
    try {
        parsed = parse_url(trim(text));
    } catch (const UrlError& error) {
        throw ConfigError(std::string("TARNWICK_UPDATE_URL is not an address: ") + error.what());
    }
    if (!(parsed.scheme == "https" || (parsed.scheme == "http" && is_localhost(parsed)))) {
        throw ConfigError("TARNWICK_UPDATE_URL must be https (http only on a loopback address)");
    }
    u.manifest_url = parsed.serialize();
    while (!u.manifest_url.empty() && u.manifest_url.back() == '/') {
        u.manifest_url.pop_back();
    }
    return u;
}

std::vector<IpNetwork> read_ip_networks(std::string_view variable, std::string_view text) {
    std::vector<IpNetwork> out;
    for (const auto& item : comma_list(text)) {
        auto network = IpNetwork::parse(item);
        if (!network) {
            throw ConfigError("invalid " + std::string(variable) + " entry " +
                              util::debug_quoted(item));
        }
        out.push_back(*network);
    }
    return out;
}

std::vector<IpNetwork> read_trusted_proxies(const Reader& r) {
    auto value = r.raw("TARNWICK_TRUSTED_PROXIES");
    if (!value) {
        return {};
    }
    if (!r.text("TARNWICK_TRUSTED_PROXIES")) {
        throw ConfigError("TARNWICK_TRUSTED_PROXIES is not valid UTF-8");
    }
    return read_ip_networks("TARNWICK_TRUSTED_PROXIES", *value);
}

namespace {

// A network inside the IPv4-mapped range (::ffff:0:0/96 or narrower) as the IPv4 network it
// stands for, so the IPv4 peers it names are admitted.
IpNetwork fold_v4_mapped(IpNetwork network) {
    if (!network.v6 || network.prefix < 96 || !is_v4_mapped(network.bytes)) {
        return network;
    }
    IpNetwork v4;
    std::copy(network.bytes.begin() + 12, network.bytes.end(), v4.bytes.begin());
    v4.prefix = static_cast<std::uint8_t>(network.prefix - 96);
    return v4;
}

} // namespace

std::optional<IngressSettings> read_ingress(const Reader& r) {
    auto bind = r.optional_text("TARNWICK_INGRESS_BIND");
    if (!bind) {
        return std::nullopt;
    }
    IngressSettings ingress;
    auto address = SocketAddress::parse(*bind);
    if (!address) {
        throw ConfigError("invalid TARNWICK_INGRESS_BIND " + *bind);
    }
    ingress.bind = *address;
    ingress.peers =
        read_ip_networks("TARNWICK_INGRESS_PEERS",
                         r.optional_text("TARNWICK_INGRESS_PEERS").value_or("172.30.32.2"));
    if (ingress.peers.empty()) {
        throw ConfigError("TARNWICK_INGRESS_PEERS names no address");
    }
    for (auto& peer : ingress.peers) {
        peer = fold_v4_mapped(peer);
    }
    return ingress;
}

void require_https_url(std::string_view variable, std::string_view value) {
    Url parsed;
    try {
        parsed = parse_url(value);
    } catch (const UrlError&) {
        throw ConfigError("invalid " + std::string(variable) + " " + util::debug_quoted(value));
    }
    if (parsed.scheme == "https" || (parsed.scheme == "http" && is_localhost(parsed))) {
        return;
    }
    throw ConfigError(std::string(variable) + " must be https, except on a loopback host");
}

std::optional<OidcSettings> read_oidc(const Reader& r,
                                      const std::optional<std::string>& public_url) {
    auto issuer = r.optional_text("TARNWICK_OIDC_ISSUER");
    auto client_id = r.optional_text("TARNWICK_OIDC_CLIENT_ID");
    auto client_secret = r.optional_text("TARNWICK_OIDC_CLIENT_SECRET");
    const bool only = r.flag("TARNWICK_OIDC_ONLY", false);
    if (!issuer) {
        if (client_id || client_secret) {
            throw ConfigError("TARNWICK_OIDC_CLIENT_ID or TARNWICK_OIDC_CLIENT_SECRET is set "
                              "without TARNWICK_OIDC_ISSUER");
        }
        if (only) {
            throw ConfigError("TARNWICK_OIDC_ONLY needs TARNWICK_OIDC_ISSUER");
        }
        return std::nullopt;
    }
    if (!client_id || !client_secret) {
        throw ConfigError(
            "TARNWICK_OIDC_ISSUER needs TARNWICK_OIDC_CLIENT_ID and TARNWICK_OIDC_CLIENT_SECRET");
    }
    require_https_url("TARNWICK_OIDC_ISSUER", *issuer);
    if (issuer->find_first_of("?#") != std::string::npos) {
        throw ConfigError("TARNWICK_OIDC_ISSUER must have no query and no fragment");
    }
    if (!public_url) {
        throw ConfigError("TARNWICK_OIDC_ISSUER needs TARNWICK_PUBLIC_URL: a provider sends the "
                          "browser back to a fixed address");
    }
    require_https_url("TARNWICK_PUBLIC_URL", *public_url);

    OidcSettings o;
    o.issuer = *issuer;
    o.client_id = *client_id;
    o.client_secret = *client_secret;
    o.only = only;
    auto scopes = word_list(r.optional_text("TARNWICK_OIDC_SCOPES").value_or("openid profile"));
    if (std::find(scopes.begin(), scopes.end(), "openid") == scopes.end()) {
        scopes.insert(scopes.begin(), "openid");
    }
    scopes.erase(std::unique(scopes.begin(), scopes.end()), scopes.end());
    o.scopes = std::move(scopes);
    if (auto groups = r.optional_text("TARNWICK_OIDC_ALLOWED_GROUPS")) {
        std::size_t start = 0;
        while (true) {
            const auto comma = groups->find(',', start);
            auto item = trim(std::string_view(*groups).substr(
                start, comma == std::string::npos ? comma : comma - start));
            if (item.empty()) {
                throw ConfigError("TARNWICK_OIDC_ALLOWED_GROUPS names an empty group");
            }
            o.allowed_groups.emplace_back(item);
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    }
    o.admin_group = r.optional_text("TARNWICK_OIDC_ADMIN_GROUP");
    o.auto_create = r.flag("TARNWICK_OIDC_AUTO_CREATE", true);
    if (auto method = r.optional_text("TARNWICK_OIDC_TOKEN_AUTH_METHOD")) {
        if (*method == "client_secret_post") {
            o.token_auth_post = true;
        } else if (*method != "client_secret_basic") {
            throw ConfigError("TARNWICK_OIDC_TOKEN_AUTH_METHOD must be client_secret_basic or "
                              "client_secret_post, not " +
                              util::debug_quoted(*method));
        }
    }
    o.key_refetch_floor = std::chrono::milliseconds(r.n64("TARNWICK_OIDC_KEY_REFETCH_MS", 60000));
    if (o.key_refetch_floor > std::chrono::milliseconds(kDaySecs * 1000)) {
        throw ConfigError("TARNWICK_OIDC_KEY_REFETCH_MS must be at most 86400000");
    }
    // A third of it bounds the connection, which must stay a positive number of milliseconds.
    o.time_limit = std::chrono::milliseconds(r.n64("TARNWICK_OIDC_TIMEOUT_MS", 10000));
    if (o.time_limit < std::chrono::milliseconds(100) ||
        o.time_limit > std::chrono::milliseconds(600000)) {
        throw ConfigError("TARNWICK_OIDC_TIMEOUT_MS must be between 100 and 600000");
    }
    o.name = r.optional_text("TARNWICK_OIDC_NAME").value_or("single sign-on");
    o.username_claim =
        r.optional_text("TARNWICK_OIDC_USERNAME_CLAIM").value_or("preferred_username");
    o.groups_claim = r.optional_text("TARNWICK_OIDC_GROUPS_CLAIM").value_or("groups");
    std::string base = *public_url;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    o.redirect_url = base + "/login/oidc";
    return o;
}

std::optional<std::string> check_setup_token(const Reader& r) {
    auto token = r.optional_text("TARNWICK_SETUP_TOKEN");
    if (token && util::char_count(*token) < 16) {
        throw ConfigError("TARNWICK_SETUP_TOKEN must be at least 16 characters");
    }
    return token;
}

std::vector<std::string> read_allowed_origins(const Reader& r) {
    auto value = r.text("TARNWICK_ALLOWED_ORIGINS");
    if (!value) {
        return {};
    }
    auto items = comma_list(*value);
    for (const auto& item : items) {
        for (char ch : item) {
            const auto c = static_cast<unsigned char>(ch);
            if ((c < 32 && c != '\t') || c == 127) {
                throw ConfigError("invalid TARNWICK_ALLOWED_ORIGINS entry " +
                                  util::debug_quoted(item) + ": failed to parse header value");
            }
        }
    }
    return items;
}

PidSpec PidSpec::parse(std::string_view text, bool allow_albumid) {
    PidSpec spec;
    spec.text = std::string(text);
    bool any = false;
    bool has_albumid = false;
    std::size_t start = 0;
    while (true) {
        const auto bar = text.find('|', start);
        std::string_view alternative =
            text.substr(start, bar == std::string_view::npos ? bar : bar - start);
        std::vector<PidTerm> terms;
        std::size_t term_start = 0;
        while (true) {
            const auto comma = alternative.find(',', term_start);
            const std::string word = core::ascii::to_lower(trim(alternative.substr(
                term_start, comma == std::string_view::npos ? comma : comma - term_start)));
            if (!word.empty()) {
                PidTerm term;
                if (word == "albumid") {
                    term.kind = PidTerm::Kind::AlbumId;
                    has_albumid = true;
                } else if (word == "albumartistid") {
                    term.kind = PidTerm::Kind::AlbumArtistId;
                } else if (word == "album") {
                    term.kind = PidTerm::Kind::Album;
                } else if (word == "title") {
                    term.kind = PidTerm::Kind::Title;
                } else if (word == "folder") {
                    term.kind = PidTerm::Kind::Folder;
                } else {
                    term.tag = word;
                }
                terms.push_back(std::move(term));
                any = true;
            }
            if (comma == std::string_view::npos) {
                break;
            }
            term_start = comma + 1;
        }
        spec.alternatives.push_back(std::move(terms));
        if (bar == std::string_view::npos) {
            break;
        }
        start = bar + 1;
    }
    const std::string prefix = "invalid identifier spec `" + spec.text + "`: ";
    if (!any) {
        throw ConfigError(prefix + "it names no attribute");
    }
    if (!allow_albumid && has_albumid) {
        throw ConfigError(prefix + "`albumid` cannot appear in this spec");
    }
    return spec;
}

PidSpec read_pid_spec(const Reader& r, std::string_view variable, std::string_view default_text,
                      bool allow_albumid) {
    const std::string text = r.text(variable).value_or(std::string(default_text));
    try {
        return PidSpec::parse(text, allow_albumid);
    } catch (const ConfigError& error) {
        throw ConfigError("invalid " + std::string(variable) + ": " + error.what());
    }
}

} // namespace tarnwick::config

namespace tarnwick::config {

MetadataSettings MetadataSettings::from_env(const Environment& env) {
    return read_metadata(Reader(env));
}

LyricsSettings LyricsSettings::from_env(const Environment& env) {
    return read_lyrics(Reader(env));
}

PodcastSettings PodcastSettings::from_env(const Environment& env,
                                          const std::filesystem::path& data_dir) {
    return read_podcasts(Reader(env), data_dir);
}

} // namespace tarnwick::config
