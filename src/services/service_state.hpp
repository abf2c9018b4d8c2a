#pragma once

#include "auth/authentication.hpp"
#include "auth/instance_key.hpp"
#include "auth/setup_token.hpp"
#include "catalog/songs.hpp"
#include "config/config.hpp"
#include "http/socket_roster.hpp"
#include "services/artwork/artwork_fetch_budget.hpp"
#include "services/playlists/smart_summary_cache.hpp"
#include "util/keyed_fifo_locks.hpp"
#include "util/semaphore.hpp"
#include "util/uuid.hpp"
#include "util/worker_pool.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The services' state: the one record through which the service layer and the modules above it
// reach everything the running server shares that lives at or below the services (the database,
// the configuration, authentication, caches, locks, pools). Boot builds it once; every member is
// either a small copied value or a shared handle, so copying it is cheap and every copy shares
// the same pool, locks, maps and semaphores. The modules above add their own handles in records
// derived from this one (library::LibraryState, remote::RemoteState, state::AppState), so a
// function here takes this record and a caller passes whichever of them it holds.

namespace tarnwick::storage {
class Database;
class VerifiedCache;
} // namespace tarnwick::storage
namespace tarnwick::storage::sync {
class SyncNotices;
}
namespace tarnwick::services::user_data {
class SeenClientRegistry;
}
namespace tarnwick::services::server {
struct UpdateCheckState;
class WakeSignal;
} // namespace tarnwick::services::server

namespace tarnwick::services {

using Millis = std::chrono::milliseconds;

// A slot whose content can be replaced while the server runs: readers take a new reference
// under the read lock, so a request keeps the client it started with.
template <typename T>
class ProviderSlot {
public:
    std::shared_ptr<T> get() const {
        std::shared_lock lock(mutex_);
        return value_;
    }
    void replace(std::shared_ptr<T> value) {
        std::unique_lock lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::shared_mutex mutex_;
    std::shared_ptr<T> value_;
};

// The authentication service (sessions, password sign-in and its limiter).
using AuthService = auth::Authenticator;

// Quality analysis: the decoder identity and WebP answer boot hands over, the analysis task's
// wake-up and progress, and the limits of spectrogram rendering. Created with the application
// state and shared by every copy of it; nothing of it is persisted.
struct QualityState {
    explicit QualityState(std::uint64_t parallelism, Millis spectrogram_time_limit);

    std::uint64_t parallelism = 0; // 0 switches analysis off
    Millis spectrogram_time_limit{0};
    util::Semaphore spectrogram_permits; // min(parallelism + 1, 2)
    // The address-space limit of each drawing's FFmpeg (TARNWICK_SPECTROGRAM_MEMORY_MIB).
    std::uint64_t spectrogram_memory_bytes = std::uint64_t{2048} << 20;
    // Serve's stop: a drawing still running is killed and answered 503 instead of holding the
    // drain until its time limit.
    void stop_drawings() noexcept;
    bool drawings_stopped() const noexcept;

    struct Tools {
        std::string decoder; // lower-case hex SHA-256 of `ffmpeg -version`; empty before boot
        bool webp = false;   // ffmpeg lists the libwebp encoder
    };
    Tools tools() const;
    void set_tools(Tools tools);

    // The analysis task's wake-up: at most one is stored, however often it is raised while the
    // task is busy. The task waits on this one condition for the wake-up, a change of the
    // scanner's in-flight counts and its stop; `notify` wakes it to look without storing one.
    void raise_wake();
    void notify();
    // Waits until a wake-up is stored (taken, true) or `ready` holds (false); `ready` runs
    // under the signal's lock, so it must not wait itself.
    bool wait_for_wake(const std::function<bool()>& ready);
    bool wake_pending() const;

    // When the running pass began; none while no pass runs.
    std::optional<std::int64_t> pass_started_at() const;
    void set_pass_started_at(std::optional<std::int64_t> at);

    // Per-file steps waiting for scans to end.
    std::atomic<std::uint64_t> waiting_for_scan{0};

    // A library's count of files in flight: held from a step's start until the pass has
    // written its result. Dropping the registration gives the 1 back; a library's entry
    // exists only while its count is at least 1. The state must outlive its registrations.
    class InFlight {
    public:
        InFlight() = default;
        InFlight(InFlight&& other) noexcept;
        InFlight& operator=(InFlight&& other) noexcept;
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;
        ~InFlight() { release(); }
        void release() noexcept;

    private:
        friend struct QualityState;
        InFlight(QualityState* state, util::Uuid library) : state_(state), library_(library) {}
        QualityState* state_ = nullptr;
        util::Uuid library_;
    };
    InFlight register_in_flight(const util::Uuid& library);
    std::uint64_t in_flight(const util::Uuid& library) const;

    // Each account's spectrogram permit (one at a time), created the first time the account
    // reaches the gate and kept.
    std::shared_ptr<util::Semaphore> spectrogram_per_account(const util::Uuid& account);

private:
    mutable std::shared_mutex mutex_;
    Tools tools_;
    mutable std::mutex signal_mutex_;
    std::condition_variable signal_;
    bool wake_ = false;
    mutable std::mutex pass_mutex_;
    std::optional<std::int64_t> pass_started_at_;
    mutable std::mutex in_flight_mutex_;
    std::unordered_map<util::Uuid, std::uint64_t, util::UuidHash> in_flight_;
    std::mutex accounts_mutex_;
    std::unordered_map<util::Uuid, std::shared_ptr<util::Semaphore>, util::UuidHash> accounts_;
    std::atomic<bool> drawings_stopped_{false};
};

// What the podcast refresh task is asked to do next: every channel, or the channels named.
// Requests made while it works are coalesced into its next round.
struct PodcastRefreshRequests {
    std::mutex lock;
    std::condition_variable_any wake;
    bool all = false;
    std::vector<util::Uuid> channels;
};

// The episodes the download worker is asked to fetch, in the order asked, each id once.
struct PodcastDownloadQueue {
    std::mutex lock;
    std::condition_variable_any wake;
    std::deque<util::Uuid> pending;
};

// Podcast settings with their locks, all created free.
struct PodcastState {
    config::PodcastSettings settings;
    std::mutex refresh_lock;
    std::mutex download_lock;
    std::shared_mutex folder_lock;
    PodcastRefreshRequests refresh_requests;
    PodcastDownloadQueue downloads;
};

// Smart playlist evaluation limits, and what each account was last shown of each one.
struct SmartPlaylistState {
    explicit SmartPlaylistState(std::size_t permits) : evaluations(permits) {}
    std::atomic<std::int64_t> step_budget{200000000};
    util::Semaphore evaluations; // max(1, db connections / 2)
    std::atomic<std::uint64_t> started{0};
    std::atomic<std::uint64_t> stopped{0};
    playlists::SmartSummaryCache summaries;
};

// Last.fm linking: present with the application configured and an https public address.
struct LastfmLinking {
    std::string api_key;
    std::string callback_url; // public URL without trailing "/" + the callback path
};
enum class LastfmAvailability { NoApplication, NoHttpsPublicUrl, Ready };

// The domain service objects. Shared through std::shared_ptr: background tasks receive the
// same record the handlers use. The handles `ServiceState` holds (the database, the instance
// key, the sync notices, the artwork folder) are not repeated here; the outbound clients are
// remote::RemoteClients.
struct DomainServices {
    config::UploadSettings uploads;
    // One FIFO lock per upload session in use: chunk writes, the commit and the sweep of a
    // session take it so that they never overlap.
    std::shared_ptr<util::KeyedFifoLocks> upload_locks = std::make_shared<util::KeyedFifoLocks>();
    std::uint32_t library_event_retention_days = 0;
    std::int64_t library_event_retention_min = 0;
    std::optional<Millis> unavailable_retention;
    Millis purge_grace{0};
    std::shared_ptr<const std::vector<std::filesystem::path>> link_roots;
    std::optional<Millis> api_token_ttl;
    std::int64_t canvas_max_bytes = 0;
    std::int64_t canvas_library_quota_bytes = 0;
    std::uint32_t canvas_max_duration_secs = 0;
    // Each canvas check's ffprobe runs under this address-space limit, two at most at a time:
    // a crafted file can make ffprobe take gigabytes.
    std::uint64_t canvas_probe_memory_bytes = std::uint64_t{512} << 20;
    std::shared_ptr<util::Semaphore> canvas_probes = std::make_shared<util::Semaphore>(2);
    std::filesystem::path canvas_dir;
    std::filesystem::path ffprobe_path;
    std::filesystem::path ffmpeg_path;
    config::ScrobbleSettings scrobble;
    // (provider name, destination name) -> fingerprint of the canonical URL.
    std::shared_ptr<const std::map<std::pair<std::string, std::string>, std::string>>
        declared_destinations;
    std::optional<std::string> oidc_issuer;
    std::optional<std::string> role_managing_issuer;
    std::optional<LastfmLinking> lastfm_linking;
    LastfmAvailability lastfm_availability = LastfmAvailability::NoApplication;
    // The remote lyrics lookup the lyrics reads fall back on; boot sets the provider's flow.
    catalog::RemoteLyrics remote_lyrics = catalog::no_remote_lyrics;
    std::shared_ptr<QualityState> quality;
    std::shared_ptr<PodcastState> podcasts;
    // How many station images each account has had fetched in its current hour.
    std::shared_ptr<artwork::ArtworkFetchBudget> artwork_fetch_budget =
        std::make_shared<artwork::ArtworkFetchBudget>();
    config::RemoteArtworkSettings remote_artwork;
    config::UpdateCheckSettings update_check;
    std::shared_ptr<server::UpdateCheckState> update_check_state;
    // Wakes the update check's task after an administrator's yes.
    std::shared_ptr<server::WakeSignal> update_check_wake;
    std::shared_ptr<SmartPlaylistState> smart_playlists;
    std::shared_ptr<std::atomic<std::int64_t>> portrait_search_limit_ms;
    // The client names each account has streamed with, offered for a transcoding override.
    std::shared_ptr<user_data::SeenClientRegistry> seen_clients;
};

struct ServiceState {
    std::shared_ptr<storage::Database> db;
    // The one store of answers kept beside the database (credentials, whole lists, carried
    // state), with its budget set from the configuration; null when the database's commits
    // cannot be watched. Reads that reach only the database find the same store through it.
    std::shared_ptr<storage::VerifiedCache> kept_answers;
    std::shared_ptr<AuthService> auth;
    auth::SharedInstanceKey instance_key;
    std::shared_ptr<DomainServices> services;
    std::shared_ptr<storage::sync::SyncNotices> sync_notices;
    std::filesystem::path artwork_dir;
    std::filesystem::path instance_key_path;
    std::optional<std::string> public_url;
    Millis stream_ticket_ttl{0};
    Millis refresh_token_ttl{0};
    Millis sync_socket_tick{30000};
    // The sync sockets open by account and credential, each bounded (the oldest closed).
    std::shared_ptr<http::SocketRoster> sync_sockets;
    std::uint64_t negotiate_body_limit = 0;
    std::uint64_t chunk_body_limit = 0;
    std::uint64_t canvas_body_limit = 0;
    std::shared_ptr<const std::vector<config::IpNetwork>> trusted_proxies;
    std::shared_ptr<const std::vector<std::string>> subsonic_legacy_clients;
    auth::SharedSetupTokenState setup_token;
    std::optional<std::filesystem::path> music_dir;
    // Work a request starts without waiting for its end (setup's first library): one thread
    // that serve owns and stops at the drain. Absent outside a serving process.
    std::shared_ptr<util::WorkerPool> request_tasks;
    Millis request_timeout{0};
    bool subsonic_enabled = true;
    // The advisory lock on the data directory, held while the state lives.
    std::shared_ptr<const void> data_dir_lock;
    // Whether this process has the data folder to itself: a server, or a command with no server
    // or other command beside it. Only such a process repairs what a stopped run left behind, so
    // only it may start work that a stop can leave half done (a scan).
    bool owns_data_folder = false;
    // The configuration as read at start-up, for handlers that need a setting not copied above.
    std::shared_ptr<const config::Config> config;
};

// The values of DomainServices that come straight from the configuration, derived with their
// rules (limits, clamps, the Last.fm callback address).
std::shared_ptr<DomainServices> build_domain_services(const config::Config& config);

// The authentication service: the limiter is passed in by boot; the placeholder hash is made
// here (an Argon2id hash, so call it off the request path).
// Whether password ways are turned off: a provider is configured in provider-only mode.
bool provider_only(const ServiceState& state);
std::shared_ptr<AuthService> build_auth_service(const config::Config& config,
                                                std::shared_ptr<storage::Database> db,
                                                std::shared_ptr<auth::SignInLimiter> limiter);

// Fills the ServiceState fields that are copies or derivations of the configuration.
void copy_config_values(const config::Config& config, ServiceState& state);

// 160 x batch limit + 1024, the largest 64-bit value when that overflows.
std::uint64_t negotiate_body_limit(std::uint64_t batch_limit) noexcept;
// T - min(T, 10 s) / 2, at most 20 s.
Millis spectrogram_time_limit(Millis request_timeout) noexcept;
// The public URL without trailing "/" followed by the Last.fm callback path.
std::string lastfm_callback_url(std::string_view public_url);

} // namespace tarnwick::services
