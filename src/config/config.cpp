#include "config/config.hpp"
#include "util/cores.hpp"

#include "config/config_sections.hpp"
#include "config/config_urls.hpp"
#include "config/config_values.hpp"
#include "config/settings_files.hpp"
#include "util/saturating.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <thread>

namespace tarnwick::config {
namespace {

using util::saturating_mul;

std::filesystem::path laptop_data_dir(const Reader& reader) {
    // The per-user application-data folder: LOCALAPPDATA, else XDG_DATA_HOME, else
    // ~/.local/share.
    auto non_empty = [&](const char* name) -> std::optional<std::string> {
        auto value = reader.raw(name);
        if (value && !value->empty()) {
            return value;
        }
        return std::nullopt;
    };
    if (auto local = non_empty("LOCALAPPDATA")) {
        return std::filesystem::path(*local) / "Tarnwick Server";
    }
    if (auto xdg = non_empty("XDG_DATA_HOME")) {
        return std::filesystem::path(*xdg) / "Tarnwick Server";
    }
    if (auto home = non_empty("HOME")) {
        return std::filesystem::path(*home) / ".local" / "share" / "Tarnwick Server";
    }
    throw ConfigError("laptop mode cannot tell where this system keeps application data "
                      "(LOCALAPPDATA is not set); set TARNWICK_DATA_DIR in laptop.env");
}

std::filesystem::path data_dir_of(const Reader& reader, bool laptop) {
    auto value = reader.raw("TARNWICK_DATA_DIR");
    if (value && (!value->empty() || !laptop)) {
        return std::filesystem::path(*value);
    }
    if (!laptop) {
        return "data";
    }
    return laptop_data_dir(reader);
}

SocketAddress read_bind(const Reader& reader) {
    auto value = reader.text("TARNWICK_BIND");
    if (!value) {
        return *SocketAddress::parse("127.0.0.1:4533");
    }
    auto address = SocketAddress::parse(*value);
    if (!address) {
        throw ConfigError("invalid TARNWICK_BIND: invalid socket address syntax");
    }
    return *address;
}

std::optional<std::string> read_public_url(const Reader& reader) {
    auto value = reader.optional_text("TARNWICK_PUBLIC_URL");
    if (!value) {
        return std::nullopt;
    }
    Url parsed;
    try {
        parsed = parse_url(*value);
    } catch (const UrlError& error) {
        throw ConfigError(std::string("invalid TARNWICK_PUBLIC_URL: ") + error.what());
    }
    if ((parsed.scheme != "http" && parsed.scheme != "https") || !parsed.username.empty() ||
        !parsed.password.empty() || parsed.query || parsed.fragment ||
        (!parsed.path.empty() && parsed.path != "/")) {
        throw ConfigError("TARNWICK_PUBLIC_URL must be an http(s) origin without credentials, "
                          "path, query or fragment");
    }
    return parsed.origin();
}

std::optional<Duration> none_if_zero(std::uint64_t secs) {
    if (secs == 0) {
        return std::nullopt;
    }
    return Duration::from_secs(secs);
}

std::filesystem::path tool_path(const Reader& reader, const char* variable, const char* tool) {
    if (auto value = reader.raw(variable)) {
        return std::filesystem::path(*value);
    }
    if (const auto& dir = reader.env().executable_dir) {
        const auto candidate = *dir / tool;
        std::error_code error;
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(candidate, error))) {
            return candidate;
        }
    }
    return tool;
}

std::vector<std::filesystem::path> read_link_roots(const Reader& reader) {
    std::vector<std::filesystem::path> roots;
    auto value = reader.text("TARNWICK_LINK_ROOTS");
    if (!value) {
        return roots;
    }
    for (auto& item : path_list(*value)) {
        if (item.front() != '/') {
            throw ConfigError("invalid TARNWICK_LINK_ROOTS: " + item + " is not an absolute path");
        }
        roots.emplace_back(item);
    }
    return roots;
}

ReplayGainMode read_replaygain(const Reader& reader) {
    auto value = reader.text("TARNWICK_SUBSONIC_REPLAYGAIN");
    if (!value || trim(*value).empty()) {
        return ReplayGainMode::Off;
    }
    if (auto mode = parse_replaygain_mode(*value)) {
        return *mode;
    }
    throw ConfigError("invalid TARNWICK_SUBSONIC_REPLAYGAIN: expected off, track or album, found " +
                      *value);
}

std::vector<std::string> read_legacy_clients(const Reader& reader) {
    auto value = reader.raw("TARNWICK_SUBSONIC_LEGACY_CLIENTS");
    if (!value) {
        return {"DSub"};
    }
    if (!reader.text("TARNWICK_SUBSONIC_LEGACY_CLIENTS")) {
        throw ConfigError("TARNWICK_SUBSONIC_LEGACY_CLIENTS is not valid UTF-8");
    }
    return comma_list(*value);
}

std::uint64_t default_scan_parallelism(const Environment& env) {
    if (env.processors == 0) {
        return 4;
    }
    return std::min<std::uint64_t>(env.processors, 16);
}

} // namespace

std::int64_t Duration::as_millis() const noexcept {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (secs > max / 1000) {
        return std::numeric_limits<std::int64_t>::max();
    }
    const std::uint64_t millis = secs * 1000 + nanos / 1000000;
    return millis > max ? std::numeric_limits<std::int64_t>::max()
                        : static_cast<std::int64_t>(millis);
}

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
    SocketAddress address;
    std::string host;
    std::string_view port_text;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return std::nullopt;
        }
        host = std::string(text.substr(1, close - 1));
        port_text = text.substr(close + 2);
        if (const auto percent = host.find('%'); percent != std::string::npos) {
            const std::string scope = host.substr(percent + 1);
            host.resize(percent);
            try {
                address.scope_id = static_cast<std::uint32_t>(
                    parse_unsigned(scope, std::numeric_limits<std::uint32_t>::max()));
            } catch (...) {
                // parse_unsigned's failure type is its own file's: any failure is no scope.
                return std::nullopt;
            }
            if (scope.empty() || scope.front() == '+') {
                return std::nullopt;
            }
        }
        in6_addr v6{};
        if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) {
            return std::nullopt;
        }
        address.v6 = true;
        std::copy(v6.s6_addr, v6.s6_addr + 16, address.bytes.begin());
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        host = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
        in_addr v4{};
        if (inet_pton(AF_INET, host.c_str(), &v4) != 1) {
            return std::nullopt;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&v4.s_addr);
        std::copy(bytes, bytes + 4, address.bytes.begin());
    }
    if (port_text.empty() || port_text.size() > 5) {
        return std::nullopt;
    }
    std::uint32_t port = 0;
    for (char c : port_text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (port > 65535) {
        return std::nullopt;
    }
    address.port = static_cast<std::uint16_t>(port);
    return address;
}

std::string SocketAddress::ip_string() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (v6) {
        in6_addr addr{};
        std::copy(bytes.begin(), bytes.end(), addr.s6_addr);
        inet_ntop(AF_INET6, &addr, buffer, sizeof buffer);
    } else {
        in_addr addr{};
        std::copy(bytes.begin(), bytes.begin() + 4, reinterpret_cast<std::uint8_t*>(&addr.s_addr));
        inet_ntop(AF_INET, &addr, buffer, sizeof buffer);
    }
    return buffer;
}

std::string SocketAddress::to_string() const {
    if (v6) {
        std::string out = "[" + ip_string();
        if (scope_id != 0) {
            out += "%" + std::to_string(scope_id);
        }
        return out + "]:" + std::to_string(port);
    }
    return ip_string() + ":" + std::to_string(port);
}

std::optional<IpNetwork> IpNetwork::parse(std::string_view text) {
    IpNetwork network;
    std::string address(text);
    std::optional<std::string> prefix;
    if (const auto slash = address.find('/'); slash != std::string::npos) {
        prefix = address.substr(slash + 1);
        address.resize(slash);
    }
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&v4.s_addr);
        std::copy(bytes, bytes + 4, network.bytes.begin());
    } else if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        network.v6 = true;
        std::copy(v6.s6_addr, v6.s6_addr + 16, network.bytes.begin());
    } else {
        return std::nullopt;
    }
    const unsigned max = network.v6 ? 128 : 32;
    network.prefix = static_cast<std::uint8_t>(max);
    if (prefix) {
        if (prefix->empty() || prefix->size() > 3) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (char c : *prefix) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > max) {
            return std::nullopt;
        }
        network.prefix = static_cast<std::uint8_t>(value);
    }
    return network;
}

bool IpNetwork::contains(bool address_v6,
                         const std::array<std::uint8_t, 16>& address) const noexcept {
    if (address_v6 != v6) {
        return false;
    }
    unsigned bits = prefix;
    for (std::size_t i = 0; bits > 0; ++i) {
        const unsigned take = bits >= 8 ? 8 : bits;
        const auto mask = static_cast<std::uint8_t>(0xFF << (8 - take));
        if ((bytes[i] & mask) != (address[i] & mask)) {
            return false;
        }
        bits -= take;
    }
    return true;
}

bool is_v4_mapped(const std::array<std::uint8_t, 16>& bytes) noexcept {
    static constexpr std::array<std::uint8_t, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::equal(mapped.begin(), mapped.end(), bytes.begin());
}

std::string IpNetwork::to_string() const {
    SocketAddress address;
    address.v6 = v6;
    address.bytes = bytes;
    return address.ip_string() + "/" + std::to_string(prefix);
}

Environment Environment::process() {
    Environment env;
    env.get = [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    };
    env.executable_dir = running_executable_dir();
    env.processors = static_cast<unsigned>(util::usable_cores());
    return env;
}

Config load_config() {
    return load_config(Environment::process());
}

Config load_config(const Environment& env) {
    const Reader r(env);
    Config c;
    // Server, database, tokens, library.
    c.cheap_password_hashes = r.flag("TARNWICK_TEST_CHEAP_PASSWORD_HASHES", false);
    c.laptop = r.flag("TARNWICK_LAPTOP", false);
    c.open_browser = r.flag("TARNWICK_LAPTOP_OPEN_BROWSER", true) && c.laptop;
    c.data_dir = data_dir_of(r, c.laptop);
    c.transcode_cache_max_bytes =
        r.n64("TARNWICK_TRANSCODE_CACHE_MAX_BYTES", c.laptop ? 2147483648ull : 10737418240ull);
    c.bind = read_bind(r);
    c.public_url = read_public_url(r);
    c.request_timeout =
        Duration::from_secs(r.seconds("TARNWICK_REQUEST_TIMEOUT_SECS", 30, 1, kDaySecs));
    c.body_memory_mib = r.p64("TARNWICK_BODY_MEMORY_MIB", 256);
    c.spool_max_mib = r.u64("TARNWICK_SPOOL_MAX_MIB", 0);
    c.spool_bodies_per_account = r.n32("TARNWICK_SPOOL_BODIES_PER_ACCOUNT", 4);
    c.sync_sockets_per_account = r.n32("TARNWICK_SYNC_SOCKETS_PER_ACCOUNT", 16);
    c.sync_sockets_per_credential = r.n32("TARNWICK_SYNC_SOCKETS_PER_CREDENTIAL", 8);
    c.kept_answers_mib = r.p64("TARNWICK_KEPT_ANSWERS_MIB", 256);
    c.db_max_connections = r.n32("TARNWICK_DB_MAX_CONNECTIONS", 8);
    c.db_acquire_timeout = Duration::from_millis(r.n64("TARNWICK_DB_ACQUIRE_TIMEOUT_MS", 5000));
    c.sqlite_busy_timeout = Duration::from_millis(r.n64("TARNWICK_SQLITE_BUSY_TIMEOUT_MS", 5000));
    c.stream_ticket_ttl = Duration::from_secs(r.n64("TARNWICK_STREAM_TICKET_TTL_SECS", 3600));
    c.access_token_ttl = Duration::from_secs(r.n64("TARNWICK_ACCESS_TOKEN_TTL_SECS", 900));
    c.refresh_token_ttl = Duration::from_secs(r.n64("TARNWICK_REFRESH_TOKEN_TTL_SECS", 2592000));
    c.api_token_ttl = none_if_zero(r.u64("TARNWICK_API_TOKEN_TTL_SECS", 31536000));
    c.scan_interval =
        none_if_zero(r.seconds_or_off("TARNWICK_SCAN_INTERVAL_SECS", 21600, 60, kYearSecs));
    c.scan_parallelism = r.n64("TARNWICK_SCAN_PARALLELISM", default_scan_parallelism(env));
    c.watch = r.flag("TARNWICK_WATCH", true);
    c.watch_delay = Duration::from_secs(r.n64("TARNWICK_WATCH_DELAY_SECS", 10));
    const std::uint64_t retention_days = r.u64("TARNWICK_UNAVAILABLE_RETENTION_DAYS", 0);
    if (retention_days != 0) {
        c.unavailable_retention = Duration::from_secs(saturating_mul(retention_days, 86400));
    }
    c.purge_grace =
        Duration::from_secs(saturating_mul(r.u64("TARNWICK_PURGE_GRACE_HOURS", 168), 3600));
    c.link_roots = read_link_roots(r);

    // Subsonic, media, uploads, canvas.
    c.subsonic_enabled = r.flag("TARNWICK_SUBSONIC_ENABLED", true);
    c.subsonic_replaygain = read_replaygain(r);
    c.subsonic_legacy_clients = read_legacy_clients(r);
    c.ffmpeg_path = tool_path(r, "TARNWICK_FFMPEG_PATH", "ffmpeg");
    c.ffprobe_path = tool_path(r, "TARNWICK_FFPROBE_PATH", "ffprobe");
    c.transcode_global_limit = r.n64("TARNWICK_TRANSCODE_GLOBAL_LIMIT", 4);
    c.transcode_per_user_limit = r.n64("TARNWICK_TRANSCODE_PER_USER_LIMIT", 2);
    c.quality_parallelism = r.u64("TARNWICK_QUALITY_PARALLELISM", 1);
    c.spectrogram_memory_mib = r.p64("TARNWICK_SPECTROGRAM_MEMORY_MIB", 2048);
    auto& up = c.uploads;
    up.max_file_bytes = r.p64("TARNWICK_UPLOAD_MAX_FILE_BYTES", 1073741824);
    up.library_quota_bytes = r.p64("TARNWICK_UPLOAD_LIBRARY_QUOTA_BYTES", 53687091200);
    up.chunk_bytes = r.p64("TARNWICK_UPLOAD_CHUNK_BYTES", 4194304);
    up.batch_limit = r.n64("TARNWICK_UPLOAD_BATCH_LIMIT", 200);
    up.sessions_per_user = r.n64("TARNWICK_UPLOAD_SESSIONS_PER_USER", 4);
    up.session_ttl = Duration::from_secs(r.n64("TARNWICK_UPLOAD_SESSION_TTL_SECS", 86400));
    if (up.max_file_bytes > up.library_quota_bytes) {
        throw ConfigError(
            "TARNWICK_UPLOAD_MAX_FILE_BYTES cannot exceed TARNWICK_UPLOAD_LIBRARY_QUOTA_BYTES");
    }
    if (up.chunk_bytes > up.max_file_bytes) {
        throw ConfigError(
            "TARNWICK_UPLOAD_CHUNK_BYTES cannot exceed TARNWICK_UPLOAD_MAX_FILE_BYTES");
    }
    c.canvas_max_bytes = r.p64("TARNWICK_CANVAS_MAX_BYTES", 4194304);
    c.canvas_max_duration_secs = r.n32("TARNWICK_CANVAS_MAX_DURATION_SECS", 15);
    c.canvas_probe_memory_mib = r.p64("TARNWICK_CANVAS_PROBE_MEMORY_MIB", 512);
    c.canvas_library_quota_bytes = r.p64("TARNWICK_CANVAS_LIBRARY_QUOTA_BYTES", 1073741824);
    if (c.canvas_max_bytes > c.canvas_library_quota_bytes) {
        throw ConfigError(
            "TARNWICK_CANVAS_MAX_BYTES cannot exceed TARNWICK_CANVAS_LIBRARY_QUOTA_BYTES");
    }

    // Scrobbling outbox numbers.
    auto& s = c.scrobbling;
    s.drain_interval =
        Duration::from_secs(r.seconds("TARNWICK_SCROBBLE_DRAIN_INTERVAL_SECS", 60, 1, kDaySecs));
    s.max_attempts = r.n32("TARNWICK_SCROBBLE_MAX_ATTEMPTS", 30);
    s.stale_after = Duration::from_secs(r.n64("TARNWICK_SCROBBLE_STALE_AFTER_SECS", 3600));
    s.batch = r.n64("TARNWICK_SCROBBLE_BATCH", 50);
    s.retention_days = r.n32("TARNWICK_SCROBBLE_RETENTION_DAYS", 30);
    s.request_timeout =
        Duration::from_secs(r.seconds("TARNWICK_SCROBBLE_REQUEST_TIMEOUT_SECS", 30, 1, kHourSecs));

    // Library events, then the transcode check.
    c.library_event_retention_days = r.n32("TARNWICK_LIBRARY_EVENT_RETENTION_DAYS", 30);
    c.library_event_retention_min = r.p64("TARNWICK_LIBRARY_EVENT_RETENTION_MIN", 10000);
    if (c.transcode_per_user_limit > c.transcode_global_limit) {
        throw ConfigError(
            "TARNWICK_TRANSCODE_PER_USER_LIMIT cannot exceed TARNWICK_TRANSCODE_GLOBAL_LIMIT");
    }

    // Scrobbling destinations and the Last.fm pair; metadata, lyrics, podcasts.
    read_scrobble_targets(r, s);
    c.metadata = read_metadata(r);
    c.lyrics = read_lyrics(r);
    c.podcasts = read_podcasts(r, c.data_dir);
    c.remote_artwork.enabled = r.flag("TARNWICK_REMOTE_ARTWORK", true);

    // Update check, proxies, ingress, OIDC, setup token.
    c.update_check = read_update_check(r);
    c.trusted_proxies = read_trusted_proxies(r);
    c.ingress = read_ingress(r);
    c.oidc = read_oidc(r, c.public_url);
    c.setup_token = check_setup_token(r);
    c.music_dir = r.optional_text("TARNWICK_MUSIC_DIR");
    c.migration_backups = r.u64("TARNWICK_MIGRATION_BACKUPS", 3);
    c.allowed_origins = read_allowed_origins(r);

    // Identity rules, then the token lifetimes.
    c.pid_album =
        read_pid_spec(r, "TARNWICK_PID_ALBUM",
                      "musicbrainz_albumid|albumartistid,album,albumversion,releasedate", false);
    c.pid_track = read_pid_spec(r, "TARNWICK_PID_TRACK",
                                "musicbrainz_trackid|albumid,discnumber,tracknumber,title", true);
    c.pid_artist = read_pid_spec(r, "TARNWICK_PID_ARTIST", "albumartistid", false);
    if (c.refresh_token_ttl.secs <= c.access_token_ttl.secs) {
        throw ConfigError(
            "TARNWICK_REFRESH_TOKEN_TTL_SECS must be greater than TARNWICK_ACCESS_TOKEN_TTL_SECS");
    }

    c.database_path = c.data_dir / "tarnwick.db";
    c.instance_key_path = c.data_dir / "instance.key";
    c.artwork_dir = c.data_dir / "artwork";
    c.transcode_cache_dir = c.data_dir / "transcode-cache";
    c.canvas_dir = c.data_dir / "canvas";
    return c;
}

} // namespace tarnwick::config
