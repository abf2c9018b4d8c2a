#include "services/service_state.hpp"

#include "auth/security.hpp"
#include "services/server/update_check.hpp"
#include "services/user_data/transcoding_profiles.hpp"
#include "util/uuid.hpp"

#include <algorithm>
#include <limits>

namespace tarnwick::services {

namespace {

Millis to_millis(const config::Duration& duration) {
    return Millis(duration.as_millis());
}

std::optional<Millis> to_millis(const std::optional<config::Duration>& duration) {
    if (!duration) {
        return std::nullopt;
    }
    return to_millis(*duration);
}

std::size_t clamp_permits(std::uint64_t count) {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(count, static_cast<std::uint64_t>(util::Semaphore::max_permits)));
}

} // namespace

QualityState::QualityState(std::uint64_t parallelism, Millis time_limit)
    : parallelism(parallelism), spectrogram_time_limit(time_limit),
      // One drawing of an hour-long file takes about 1.5 GB in FFmpeg, so however many files
      // the analysis measures at once, the server draws at most two pictures at a time.
      spectrogram_permits(clamp_permits(std::min<std::uint64_t>(parallelism, 1) + 1)) {}

void QualityState::stop_drawings() noexcept {
    drawings_stopped_.store(true);
}

bool QualityState::drawings_stopped() const noexcept {
    return drawings_stopped_.load();
}

QualityState::Tools QualityState::tools() const {
    std::shared_lock lock(mutex_);
    return tools_;
}

void QualityState::set_tools(Tools tools) {
    std::unique_lock lock(mutex_);
    tools_ = std::move(tools);
}

void QualityState::raise_wake() {
    {
        std::lock_guard lock(signal_mutex_);
        wake_ = true;
    }
    signal_.notify_all();
}

void QualityState::notify() {
    // Taking the lock orders the notification after a waiter's check of its condition.
    { std::lock_guard lock(signal_mutex_); }
    signal_.notify_all();
}

bool QualityState::wait_for_wake(const std::function<bool()>& ready) {
    std::unique_lock lock(signal_mutex_);
    bool woken = false;
    signal_.wait(lock, [&] {
        if (wake_) {
            woken = true;
            return true;
        }
        return ready();
    });
    if (woken) {
        wake_ = false;
    }
    return woken;
}

bool QualityState::wake_pending() const {
    std::lock_guard lock(signal_mutex_);
    return wake_;
}

std::optional<std::int64_t> QualityState::pass_started_at() const {
    std::lock_guard lock(pass_mutex_);
    return pass_started_at_;
}

void QualityState::set_pass_started_at(std::optional<std::int64_t> at) {
    std::lock_guard lock(pass_mutex_);
    pass_started_at_ = at;
}

QualityState::InFlight::InFlight(InFlight&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), library_(other.library_) {}

QualityState::InFlight& QualityState::InFlight::operator=(InFlight&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::exchange(other.state_, nullptr);
        library_ = other.library_;
    }
    return *this;
}

void QualityState::InFlight::release() noexcept {
    QualityState* state = std::exchange(state_, nullptr);
    if (state == nullptr) {
        return;
    }
    std::lock_guard lock(state->in_flight_mutex_);
    auto found = state->in_flight_.find(library_);
    if (found == state->in_flight_.end()) {
        return;
    }
    if (found->second <= 1) {
        state->in_flight_.erase(found);
    } else {
        --found->second;
    }
}

QualityState::InFlight QualityState::register_in_flight(const util::Uuid& library) {
    std::lock_guard lock(in_flight_mutex_);
    ++in_flight_[library];
    return InFlight(this, library);
}

std::uint64_t QualityState::in_flight(const util::Uuid& library) const {
    std::lock_guard lock(in_flight_mutex_);
    auto found = in_flight_.find(library);
    return found == in_flight_.end() ? 0 : found->second;
}

std::shared_ptr<util::Semaphore> QualityState::spectrogram_per_account(const util::Uuid& account) {
    std::lock_guard lock(accounts_mutex_);
    auto& entry = accounts_[account];
    if (!entry) {
        entry = std::make_shared<util::Semaphore>(1);
    }
    return entry;
}

std::uint64_t negotiate_body_limit(std::uint64_t batch_limit) noexcept {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    if (batch_limit > (max - 1024) / 160) {
        return max;
    }
    return batch_limit * 160 + 1024;
}

Millis spectrogram_time_limit(Millis request_timeout) noexcept {
    const Millis half_floor = std::min(request_timeout, Millis(10000)) / 2;
    return std::min(request_timeout - half_floor, Millis(20000));
}

std::string lastfm_callback_url(std::string_view public_url) {
    while (!public_url.empty() && public_url.back() == '/') {
        public_url.remove_suffix(1);
    }
    return std::string(public_url) + "/api/v2/scrobble-links/lastfm/callback/";
}

std::shared_ptr<DomainServices> build_domain_services(const config::Config& config) {
    auto services = std::make_shared<DomainServices>();
    services->uploads = config.uploads;
    services->library_event_retention_days = config.library_event_retention_days;
    services->library_event_retention_min = config.library_event_retention_min;
    services->unavailable_retention = to_millis(config.unavailable_retention);
    services->purge_grace = to_millis(config.purge_grace);
    services->link_roots =
        std::make_shared<const std::vector<std::filesystem::path>>(config.link_roots);
    services->api_token_ttl = to_millis(config.api_token_ttl);
    services->canvas_max_bytes = config.canvas_max_bytes;
    services->canvas_library_quota_bytes = config.canvas_library_quota_bytes;
    services->canvas_max_duration_secs = config.canvas_max_duration_secs;
    services->canvas_probe_memory_bytes =
        static_cast<std::uint64_t>(
            std::min<std::int64_t>(config.canvas_probe_memory_mib, std::int64_t{1} << 40))
        << 20;
    services->canvas_dir = config.canvas_dir;
    services->ffprobe_path = config.ffprobe_path;
    services->ffmpeg_path = config.ffmpeg_path;
    services->scrobble = config.scrobbling;

    // Later declarations of the same (provider, name) replace earlier ones.
    auto destinations =
        std::make_shared<std::map<std::pair<std::string, std::string>, std::string>>();
    for (const auto& destination : config.scrobbling.destinations) {
        (*destinations)[{config::provider_name(destination.provider), destination.name}] =
            destination.fingerprint;
    }
    services->declared_destinations = std::move(destinations);

    if (config.oidc) {
        services->oidc_issuer = config.oidc->issuer;
        if (config.oidc->admin_group) {
            services->role_managing_issuer = config.oidc->issuer;
        }
    }

    if (config.scrobbling.lastfm_application) {
        const bool https = config.public_url && config.public_url->starts_with("https://");
        if (https) {
            services->lastfm_linking = LastfmLinking{config.scrobbling.lastfm_application->api_key,
                                                     lastfm_callback_url(*config.public_url)};
            services->lastfm_availability = LastfmAvailability::Ready;
        } else {
            services->lastfm_availability = LastfmAvailability::NoHttpsPublicUrl;
        }
    }

    services->quality = std::make_shared<QualityState>(
        config.quality_parallelism, spectrogram_time_limit(to_millis(config.request_timeout)));
    // MiB to bytes, saturating far below what the address space could hold.
    services->quality->spectrogram_memory_bytes =
        static_cast<std::uint64_t>(
            std::min<std::int64_t>(config.spectrogram_memory_mib, std::int64_t{1} << 40))
        << 20;
    services->podcasts = std::make_shared<PodcastState>();
    services->podcasts->settings = config.podcasts;
    services->remote_artwork = config.remote_artwork;
    services->remote_artwork.fetch_timeout = config::Duration::from_secs(20);
    services->remote_artwork.allow_loopback = false;
    services->update_check = config.update_check;
    // The client is built at boot (it needs the outbound module); the state starts empty.
    services->update_check_state = std::make_shared<server::UpdateCheckState>();
    services->update_check_wake = std::make_shared<server::WakeSignal>();
    services->smart_playlists = std::make_shared<SmartPlaylistState>(
        std::max<std::size_t>(1, config.db_max_connections / 2));
    services->portrait_search_limit_ms = std::make_shared<std::atomic<std::int64_t>>(300000);
    services->seen_clients = std::make_shared<user_data::SeenClientRegistry>();
    return services;
}

std::shared_ptr<AuthService> build_auth_service(const config::Config& config,
                                                std::shared_ptr<storage::Database> db,
                                                std::shared_ptr<auth::SignInLimiter> limiter) {
    auto auth = std::make_shared<AuthService>();
    auth->db = std::move(db);
    auth->limiter = std::move(limiter);
    std::string unknown_password;
    try {
        unknown_password = util::new_uuid_v4();
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string("could not retrieve random bytes for uuid: ") +
                                 error.what());
    }
    auth->placeholder_hash =
        std::make_shared<const std::string>(auth::hash_password(unknown_password));
    auth->access_token_ttl_ms = config.access_token_ttl.as_millis();
    auth->refresh_token_ttl_ms = config.refresh_token_ttl.as_millis();
    return auth;
}

bool provider_only(const ServiceState& state) {
    return state.config && state.config->oidc && state.config->oidc->only;
}

void copy_config_values(const config::Config& config, ServiceState& state) {
    state.artwork_dir = config.artwork_dir;
    state.instance_key_path = config.instance_key_path;
    state.public_url = config.public_url;
    state.stream_ticket_ttl = to_millis(config.stream_ticket_ttl);
    state.refresh_token_ttl = to_millis(config.refresh_token_ttl);
    state.sync_socket_tick = to_millis(config.sync_socket_tick);
    state.sync_sockets = std::make_shared<http::SocketRoster>(config.sync_sockets_per_account,
                                                              config.sync_sockets_per_credential);
    state.negotiate_body_limit = negotiate_body_limit(config.uploads.batch_limit);
    const auto chunk =
        static_cast<std::uint64_t>(std::max<std::int64_t>(config.uploads.chunk_bytes, 0));
    state.chunk_body_limit =
        chunk > std::numeric_limits<std::uint64_t>::max() - 4096 ? chunk : chunk + 4096;
    state.canvas_body_limit =
        static_cast<std::uint64_t>(std::max<std::int64_t>(config.canvas_max_bytes, 0));
    state.trusted_proxies =
        std::make_shared<const std::vector<config::IpNetwork>>(config.trusted_proxies);
    state.subsonic_legacy_clients =
        std::make_shared<const std::vector<std::string>>(config.subsonic_legacy_clients);
    if (config.music_dir) {
        state.music_dir = std::filesystem::path(*config.music_dir);
    }
    state.request_timeout = to_millis(config.request_timeout);
    state.subsonic_enabled = config.subsonic_enabled;
}

} // namespace tarnwick::services
