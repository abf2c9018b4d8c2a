#pragma once

#include "config/ip_network.hpp"
#include "config/pid_spec.hpp"
#include "config/replaygain.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The server's configuration: one record read once at start-up from the `TARNWICK_` environment
// variables (after the settings files have filled in what was not set) and shared read-only for
// the life of the process. Each module builds its own option struct from the section it needs.
namespace tarnwick::config {

struct Environment;

// A setting that cannot be read: one sentence naming the variable and the reason.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A span of time with whole seconds and a sub-second remainder. Day and hour settings saturate at
// the largest 64-bit second count instead of failing, which std::chrono cannot hold, so the record
// keeps this exact value and hands out chrono durations on request.
struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;

    static Duration from_secs(std::uint64_t secs) { return {secs, 0}; }
    static Duration from_millis(std::uint64_t millis) {
        return {millis / 1000, static_cast<std::uint32_t>(millis % 1000) * 1000000u};
    }
    // Whole milliseconds, saturating at the largest signed 64-bit value.
    std::int64_t as_millis() const noexcept;
    std::chrono::milliseconds as_chrono() const noexcept {
        return std::chrono::milliseconds(as_millis());
    }
    friend bool operator==(const Duration&, const Duration&) = default;
};

// An IPv4 or IPv6 address with a port, as "127.0.0.1:4533" or "[::1]:4533".
struct SocketAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{}; // IPv4 uses the first four
    std::uint32_t scope_id = 0;           // IPv6 only
    std::uint16_t port = 0;

    // Parses the standard form; nothing for anything else (a host name is not an address).
    static std::optional<SocketAddress> parse(std::string_view text);
    std::string ip_string() const;
    std::string to_string() const;
    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

enum class ScrobbleProvider { ListenBrainz, Maloja, LastFm };
const char* provider_name(ScrobbleProvider provider) noexcept; // "listenbrainz", ...

struct ScrobbleDestination {
    ScrobbleProvider provider = ScrobbleProvider::ListenBrainz;
    std::string name;
    std::string base_url;    // the parsed absolute URL as the URL parser writes it
    std::string fingerprint; // 64 lower-case hex digits: SHA-256 of canonical_address()

    enum class Reason {
        NotUrl,
        NotHttps,
        PlaintextForeignHost,
        ExtraParts,
        ClientFailure,
        BadName,
        PlaintextNotAllowed
    };
    static const char* reason_text(Reason reason) noexcept;

    // Returns the URL as the parser writes it, or throws ReasonError.
    static std::string check_url(std::string_view text, bool allow_plaintext);
    static bool valid_name(std::string_view name) noexcept;
    // scheme "://" host ":" port path-without-trailing-slashes (or "/").
    static std::string canonical_address(std::string_view url);
    static std::string fingerprint_of(std::string_view url);
};

// A refusal of a destination, by kind (the scrobbling services show the same texts).
class ReasonError : public std::runtime_error {
public:
    explicit ReasonError(ScrobbleDestination::Reason reason)
        : std::runtime_error(ScrobbleDestination::reason_text(reason)), reason_(reason) {}
    ScrobbleDestination::Reason reason() const noexcept { return reason_; }

private:
    ScrobbleDestination::Reason reason_;
};

struct ScrobbleSettings {
    Duration drain_interval = Duration::from_secs(60);
    std::uint32_t max_attempts = 30;
    Duration stale_after = Duration::from_secs(3600);
    std::uint64_t batch = 50;
    std::uint32_t retention_days = 30;
    Duration request_timeout = Duration::from_secs(30);
    bool allow_plaintext = false;
    bool lastfm_url_set = false; // the variable is present at all, even empty
    std::vector<ScrobbleDestination> destinations;
    struct LastfmApplication {
        std::string api_key;
        std::string secret;
    };
    std::optional<LastfmApplication> lastfm_application;
};

struct UploadSettings {
    std::int64_t max_file_bytes = 1073741824;
    std::int64_t library_quota_bytes = 53687091200;
    std::int64_t chunk_bytes = 4194304;
    std::uint64_t batch_limit = 200;
    std::uint64_t sessions_per_user = 4;
    Duration session_ttl = Duration::from_secs(86400);
};

enum class MetadataProvider { LastFm, Deezer, TheAudioDb };

struct MetadataSettings {
    std::optional<std::string> lastfm_key;
    std::optional<std::string> theaudiodb_key;
    std::vector<MetadataProvider> providers; // the order in which the enrichment engine asks
    bool images = true;
    Duration ttl = Duration::from_secs(30 * 86400);
    Duration miss_ttl = Duration::from_secs(7 * 86400);
    std::uint32_t rate_per_sec = 4;
    Duration request_timeout = Duration::from_secs(10);
    // Addresses put in place of a provider's built-in API base (tests stand a provider in on
    // this machine); checked by the provider set at start-up.
    std::optional<std::string> lastfm_url;
    std::optional<std::string> deezer_url;
    std::optional<std::string> theaudiodb_url;

    static MetadataSettings from_env(const Environment& env);
};

struct LyricsSettings {
    bool lrclib = false;
    Duration ttl = Duration::from_secs(30 * 86400);
    Duration miss_ttl = Duration::from_secs(7 * 86400);
    std::uint32_t rate_per_sec = 2;
    Duration request_timeout = Duration::from_secs(10);
    // The LRCLIB service's origin (TARNWICK_LYRICS_LRCLIB_URL), without trailing "/".
    std::string lrclib_url = "https://lrclib.net";

    static LyricsSettings from_env(const Environment& env);
};

struct PodcastSettings {
    std::filesystem::path folder;             // data_dir / "podcasts"
    std::optional<Duration> refresh_interval; // none: no periodic refresh
    std::uint64_t max_episode_bytes = 1073741824;
    std::uint64_t quota_bytes = 21474836480ull;
    bool enabled = false;
    bool allow_http = true;
    std::uint64_t max_feed_bytes = 16777216;
    Duration feed_timeout = Duration::from_secs(20);
    Duration download_timeout = Duration::from_secs(1800);
    bool allow_loopback = false; // never set by configuration

    static PodcastSettings from_env(const Environment& env, const std::filesystem::path& data_dir);
};

struct RemoteArtworkSettings {
    bool enabled = true;
    Duration fetch_timeout = Duration::from_secs(20);
    bool allow_loopback = false;
};

struct UpdateCheckSettings {
    enum class Mode { Ask, On, Off };
    Mode mode = Mode::Ask;
    std::string manifest_url; // without trailing "/"
    Duration check_timeout = Duration::from_secs(15);
    Duration period = Duration::from_secs(86400);
};

struct IngressSettings {
    SocketAddress bind;
    std::vector<IpNetwork> peers; // never empty
};

struct OidcSettings {
    std::string issuer;
    std::string client_id;
    std::string client_secret;
    std::vector<std::string> scopes;
    std::vector<std::string> allowed_groups;
    std::optional<std::string> admin_group;
    bool auto_create = true;
    bool only = false;
    bool token_auth_post = false; // client_secret_post when true, client_secret_basic otherwise
    std::string name;
    std::string username_claim;
    std::string groups_claim;
    std::string redirect_url; // public URL + "/login/oidc"
    // A keys address is fetched again for an unknown key at most once within this floor, so a
    // stream of tokens signed by keys the provider never had cannot make us hammer it.
    std::chrono::milliseconds key_refetch_floor{60000};
    // How long one exchange with the provider (discovery, keys, token, userinfo) may take before
    // the sign-in is answered as the provider being unreachable. A deployment keeps the default;
    // tests of a provider that stays silent set it short.
    std::chrono::milliseconds time_limit{10000};
};

struct Config {
    // New password hashes at the cheap cost (auth::PasswordCost): for test runs only,
    // never a deployment; off by default.
    bool cheap_password_hashes = false;
    bool laptop = false;
    bool open_browser = false;
    std::filesystem::path data_dir;
    std::uint64_t transcode_cache_max_bytes = 0;
    SocketAddress bind;
    std::optional<std::string> public_url; // an origin, no trailing "/"
    Duration request_timeout;
    // The request bodies held in memory at once, in all, in MiB; a body that does not fit
    // waits briefly for room, then is answered 503.
    std::int64_t body_memory_mib = 256;
    // The bytes of the request bodies written to data/spool at once, in all, in MiB; 0 for a
    // quarter of the data folder's free space at start. A body that does not fit is answered
    // 503 unread.
    std::uint64_t spool_max_mib = 0;
    // How many bodies one account may have in the spool at once; beyond it 429, unread.
    std::uint32_t spool_bodies_per_account = 4;
    // How many sync sockets one account, and one credential, may hold open at once: a new one
    // past either closes the oldest of them with a close frame saying why.
    std::uint32_t sync_sockets_per_account = 16;
    std::uint32_t sync_sockets_per_credential = 8;
    // What the answers kept beside the database (storage::VerifiedCache's lasting ones: whole
    // lists, pages, the listening statistics' windows) may hold together, in MiB; past it the
    // answers used longest ago are let go.
    std::int64_t kept_answers_mib = 256;
    std::uint32_t db_max_connections = 0;
    Duration db_acquire_timeout;
    Duration sqlite_busy_timeout;
    Duration stream_ticket_ttl;
    Duration access_token_ttl;
    Duration refresh_token_ttl;
    std::optional<Duration> api_token_ttl; // none: tokens without a lifetime
    std::optional<Duration> scan_interval; // none: no periodic scan
    std::uint64_t scan_parallelism = 0;
    bool watch = true;
    Duration watch_delay;
    std::optional<Duration> unavailable_retention; // none: off
    Duration purge_grace;
    std::vector<std::filesystem::path> link_roots;
    bool subsonic_enabled = true;
    ReplayGainMode subsonic_replaygain = ReplayGainMode::Off;
    std::vector<std::string> subsonic_legacy_clients;
    std::filesystem::path ffmpeg_path;
    std::filesystem::path ffprobe_path;
    std::uint64_t transcode_global_limit = 0;
    std::uint64_t transcode_per_user_limit = 0;
    std::uint64_t quality_parallelism = 0; // 0 switches analysis off
    // The address space one spectrogram's FFmpeg may take, in MiB.
    std::int64_t spectrogram_memory_mib = 2048;
    UploadSettings uploads;
    std::int64_t canvas_max_bytes = 0;
    std::int64_t canvas_library_quota_bytes = 0;
    std::uint32_t canvas_max_duration_secs = 0;
    // The address space one canvas check's ffprobe may take, in MiB.
    std::int64_t canvas_probe_memory_mib = 512;
    ScrobbleSettings scrobbling;
    std::uint32_t library_event_retention_days = 0;
    std::int64_t library_event_retention_min = 0;
    MetadataSettings metadata;
    LyricsSettings lyrics;
    PodcastSettings podcasts;
    RemoteArtworkSettings remote_artwork;
    UpdateCheckSettings update_check;
    std::vector<IpNetwork> trusted_proxies;
    std::optional<IngressSettings> ingress;
    std::optional<OidcSettings> oidc;
    std::optional<std::string> setup_token;
    std::optional<std::string> music_dir;
    std::uint64_t migration_backups = 0;
    std::vector<std::string> allowed_origins;
    PidSpec pid_album;
    PidSpec pid_track;
    PidSpec pid_artist;
    std::filesystem::path database_path;
    std::filesystem::path instance_key_path;
    std::filesystem::path artwork_dir;
    std::filesystem::path transcode_cache_dir;
    std::filesystem::path canvas_dir;
    Duration sync_socket_tick = Duration::from_secs(30);
};

// Where the reader looks things up. Tests supply a map; start-up uses the process.
struct Environment {
    // The raw bytes of a variable, or nothing when it is absent.
    std::function<std::optional<std::string>(std::string_view)> get;
    // The folder of the running executable, when known (the tool rule looks there).
    std::optional<std::filesystem::path> executable_dir;
    // The processors this process may run on (its CPU affinity), 0 when it cannot tell.
    unsigned processors = 0;

    static Environment process();
};

// Reads the whole record; throws ConfigError with the first failure in reading order.
Config load_config(const Environment& env);
Config load_config(); // from the process environment

// The built-in defaults of the outside services.
inline constexpr std::string_view default_listenbrainz_url = "https://api.listenbrainz.org";
inline constexpr std::string_view default_lastfm_url = "https://ws.audioscrobbler.com";
// Under the reserved ".example" domain, which never resolves, until the project runs an update
// service: operators set TARNWICK_UPDATE_URL.
inline constexpr std::string_view default_update_url =
    "https://updates.tarnwick.example/tarnwick-server";

} // namespace tarnwick::config
