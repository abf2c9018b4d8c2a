#include "app/boot.hpp"

#include "auth/instance_key.hpp"
#include "auth/setup_token.hpp"
#include "auth/sign_in.hpp"
#include "catalog/rule_changes.hpp"
#include "catalog/search_index.hpp"
#include "core/error.hpp"
#include "core/file_io.hpp"
#include "library/scan/scanner.hpp"
#include "media/artwork_store.hpp"
#include "media/tools.hpp"
#include "quality/analysis.hpp"
#include "remote/enrichment/enrichment_engine.hpp"
#include "remote/enrichment/portrait_search.hpp"
#include "remote/enrichment/providers.hpp"
#include "remote/http/outbound.hpp"
#include "remote/lyrics/lrclib.hpp"
#include "remote/lyrics/remote_lyrics.hpp"
#include "remote/oidc/oidc_provider.hpp"
#include "remote/podcasts/podcast_episodes.hpp"
#include "remote/scrobbling/scrobble_destinations.hpp"
#include "remote/update/update_check_client.hpp"
#include "services/scrobbling/scrobble_links.hpp"
#include "storage/accounts/account_store.hpp"
#include "storage/backup.hpp"
#include "storage/keys/instance_key_store.hpp"
#include "storage/migrations.hpp"
#include "storage/sync/sync_signals.hpp"
#include "storage/verified_cache.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/os_error.hpp"
#include "util/start_error.hpp"

#include <sys/stat.h>

namespace tarnwick::app {

namespace {

constexpr std::string_view boot_target = "tarnwick_server::app::boot";

std::chrono::milliseconds to_millis(const config::Duration& duration) {
    return std::chrono::milliseconds(duration.as_millis());
}

std::vector<std::uint8_t> read_key_file(const std::filesystem::path& path) {
    try {
        const std::string bytes = core::read_whole_file(path, 4096);
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    } catch (const core::IoError& error) {
        throw util::StartError(util::os_error_text(error.code()));
    }
}

} // namespace

storage::DatabaseOptions database_options(const config::Config& config) {
    storage::DatabaseOptions options;
    options.data_dir = config.data_dir;
    options.pool.path = config.database_path;
    options.pool.create_if_missing = true;
    options.pool.busy_timeout = to_millis(config.sqlite_busy_timeout);
    options.pool.max_connections = std::max<std::size_t>(1, config.db_max_connections);
    options.pool.acquire_timeout = to_millis(config.db_acquire_timeout);
    // Each connection maps the file, and its mapping holds every page its reads touched in the
    // process's resident memory: a connection idle for this long is closed (the server's task
    // of idle connections), so the many a burst of reads opened hold no copy of the catalogue
    // after it. Under a steady load the connections are in use and stay open.
    options.pool.idle_timeout = std::chrono::seconds(20);
    options.album_rule = config.pid_album;
    options.track_rule = config.pid_track;
    options.artist_rule = config.pid_artist;
    return options;
}

void migrate(const storage::Database& db, const std::optional<std::filesystem::path>& copy) {
    try {
        db.migrate();
    } catch (const std::exception& error) {
        if (!copy) {
            throw util::StartError::wrap(error);
        }
        const std::string folder = copy->string();
        throw util::StartError::with_context(
            "the database and key as they stood before this upgrade "
            "are in " +
                folder +
                "; to go back, run `tarnwick-server database restore "
                "--input " +
                folder + "` and start the previous release",
            error);
    }
}

void require_current_schema(const storage::Database& db, const std::filesystem::path& db_path) {
    storage::MigrationStatus status;
    try {
        auto connection = db.acquire();
        status = storage::migration_status(*connection);
    } catch (const std::exception& error) {
        throw util::StartError::wrap(error);
    }
    if (status.state != storage::MigrationStatus::State::Current) {
        throw util::StartError(db_path.string() +
                               " is open in another process; stop the server before running this");
    }
}

std::array<std::uint8_t, 32> key_fingerprint(const std::filesystem::path& key_path) {
    auto bytes = read_key_file(key_path);
    const auto digest = auth::sha256(bytes);
    std::fill(bytes.begin(), bytes.end(), 0);
    return digest;
}

void bind_instance_key(const storage::Database& db, std::span<const std::uint8_t> fingerprint) {
    std::vector<std::uint8_t> stored;
    try {
        const auto now = util::now_millis();
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        tx->cached("INSERT INTO instance_metadata (singleton, key_fingerprint, created_at) "
                   "VALUES (1, ?, ?) ON CONFLICT (singleton) DO NOTHING")
            .bind(1, std::vector<std::uint8_t>(fingerprint.begin(), fingerprint.end()))
            .bind(2, static_cast<std::int64_t>(now))
            .run();
        auto select = tx->cached("SELECT key_fingerprint FROM instance_metadata WHERE singleton=1");
        if (!select.step()) {
            throw storage::Error("query returned no rows");
        }
        stored = select.row().blob_bytes(0);
        select.reset();
        tx.commit();
    } catch (const util::StartError&) {
        throw;
    } catch (const std::exception& error) {
        throw util::StartError::wrap(error);
    }
    if (stored.size() != 32 ||
        !std::equal(stored.begin(), stored.end(), fingerprint.begin(), fingerprint.end())) {
        throw util::StartError(
            "instance.key does not match tarnwick.db; restore the database and key "
            "from the same backup bundle");
    }
}

void finish_key_change(const storage::Database& db, const config::Config& config) {
    try {
        auto connection = db.acquire();
        storage::keys::finish_interrupted_key_change(
            *connection, config.data_dir.empty() ? std::filesystem::path(".") : config.data_dir,
            config.instance_key_path);
    } catch (const util::StartError&) {
        throw;
    } catch (const std::exception& error) {
        throw util::StartError::wrap(error);
    }
}

std::int64_t count_accounts(const storage::Database& db) {
    try {
        auto connection = db.acquire();
        return connection->cached("SELECT COUNT(*) FROM account").scalar_int().value_or(0);
    } catch (const std::exception& error) {
        throw util::StartError::wrap(error);
    }
}

void warn_if_key_exposed(const std::filesystem::path& key_path) {
    struct stat st {};
    if (::stat(key_path.c_str(), &st) == 0 && (st.st_mode & 0077) != 0) {
        util::log_warn(boot_target,
                       "instance.key can be read by other users; restrict it to its owner",
                       {{"path", util::debug_value(key_path.string())}});
    }
}

state::AppState boot(storage::Database db, std::shared_ptr<const config::Config> config_ptr,
                     BootMode mode) {
    const config::Config& config = *config_ptr;
    auto shared_db = std::make_shared<storage::Database>(db);
    // Beside another process, its live state (running scans, searches, downloads, the setup
    // token) is not this process's to repair.
    const bool alone = mode != BootMode::CommandBeside;
    // What depends on the process's own environment is judged by the server alone.
    const bool serving = mode == BootMode::Serve;

    if (alone) {
        // 0. A key change killed after its commit left the bound key in its temporary file:
        //    the rename it did not reach is finished first, so that the copy below, the key
        //    step and the fingerprint check all see the pair the database is bound to.
        finish_key_change(db, config);
        // 1. Pre-migration copy of the database and key.
        storage::MigrationBackupOptions backup;
        backup.keep = config.migration_backups;
        backup.data_dir = config.data_dir;
        backup.database_path = config.database_path;
        backup.instance_key_path = config.instance_key_path;
        std::optional<std::filesystem::path> copy;
        try {
            copy = storage::take_migration_backup(db, backup);
        } catch (const std::exception& error) {
            throw util::StartError::wrap(error);
        }
        // 2. Migrations, on a connection of their own under the write lock.
        migrate(db, copy);
    } else {
        require_current_schema(db, config.database_path);
    }

    // 3. The instance key, created on first boot. It is made before the fingerprint check, so
    //    a deleted key leaves a new key file behind and then fails the check.
    auth::SharedInstanceKey key;
    try {
        key = auth::load_or_create_instance_key(config.instance_key_path);
    } catch (const std::exception& error) {
        throw util::StartError::wrap(error);
    }
    warn_if_key_exposed(config.instance_key_path);

    // 4, 5. The key fingerprint, bound on first boot and compared on every later one.
    const auto fingerprint = key_fingerprint(config.instance_key_path);
    bind_instance_key(db, fingerprint);

    // 6. Catalogue identity rule changes, then the search index's agreement with the tracks and
    //    the artists (their rowids may have been renumbered by a restore or a table rebuild).
    try {
        const auto rules = catalog::PidRules::of(db);
        catalog::apply_rule_changes(db, rules);
        catalog::ensure_track_fts(db, rules);
        catalog::ensure_artist_fts(db);
    } catch (const std::exception& error) {
        throw util::StartError::wrap(error);
    }
    // 7. Provider-only enforcement (sessions::enforce_provider_only), when configured; a
    //    command beside a server leaves the server's sessions to the server's own boot.
    if (alone && config.oidc && config.oidc->only) {
        try {
            const auto ended = storage::accounts::enforce_provider_only(db, util::now_millis());
            util::log_info(
                boot_target,
                "provider-only mode: every session and code the provider did not open "
                "has ended",
                {{"sessions_revoked", ended.sessions_revoked}, {"codes_spent", ended.codes_spent}});
        } catch (const std::exception& error) {
            throw util::StartError::wrap(error);
        }
    }

    // 8. The first-run setup token.
    const bool setup_required = count_accounts(db) == 0;
    auth::SharedSetupTokenState setup;
    try {
        std::optional<std::string_view> configured;
        if (config.setup_token) {
            configured = *config.setup_token;
        }
        setup = alone ? auth::load_or_create(config.data_dir, configured, setup_required)
                      : auth::read_existing(config.data_dir, configured, setup_required);
    } catch (const std::exception& error) {
        throw util::StartError::wrap(error);
    }

    // 9. Service objects that need only the database and configuration, with the sign-in
    //    limiter (max(2, processors) concurrent password checks).
    auto auth = services::build_auth_service(config, shared_db,
                                             auth::SignInLimiter::create(auth::password_workers()));

    // 10. FFmpeg and ffprobe. The server checks them at every start: an FFmpeg replaced behind
    //     the same path (a wrapper, a package that swaps only its libraries) must change the
    //     decoder identity, so that step 18 retakes the old build's quality measurements. A
    //     command takes what the last check of the same two files found, which the data folder
    //     notes, since it measures nothing and three FFmpeg runs cost it more than its own work.
    const auto tool_files = media::tool_files(config);
    std::optional<media::CheckedTools> checked;
    if (!serving && tool_files) {
        checked = media::read_checked_tools(config, *tool_files);
    }
    auto media = media::open_tools(config, checked);

    // 11. The scanner handle and the domain services. Scans a stopped process left "running"
    //     are closed first: the data folder lock this process holds means no live process runs
    //     them.
    std::shared_ptr<library::scan::ScannerHandle> scanner_handle;
    try {
        const auto stale = alone ? library::scan::close_stale_scans(db) : 0;
        if (stale > 0) {
            util::log_info(boot_target, "closed scans a stopped server left running",
                           {{"count", stale}});
        }
        scanner_handle = std::make_shared<library::scan::ScannerHandle>(
            shared_db, config.artwork_dir, config.scan_parallelism, config.link_roots);
    } catch (const std::exception& error) {
        throw util::StartError::wrap(error);
    }
    auto domain = services::build_domain_services(config);
    auto clients = std::make_shared<remote::RemoteClients>();
    // The update check's client, whatever the policy; without one no check sends anything.
    try {
        clients->update_check_client =
            remote::update::UpdateCheckClient::build(config.update_check);
    } catch (const std::exception& error) {
        util::log_warn(services::server::log_target, "the update check's client could not be built",
                       {{"error", std::string_view(error.what())}});
    }

    // 12. Scrobble destination clients (one adapter per declared destination).
    remote::scrobbling::register_adapters(*clients, config.scrobbling);
    // 13. Scrobble destination reconciliation: every stored link against the destinations
    //     declared now, before the outbox drain starts.
    try {
        if (serving) {
            services::scrobbling::reconcile_destinations(db, *domain->declared_destinations);
        }
    } catch (const util::ServiceError& error) {
        throw util::StartError::wrap(error);
    }
    // 14. Unfinished portrait searches: no task survives a restart.
    try {
        if (alone) {
            media::drop_unfinished_searches(db);
        }
    } catch (const std::exception& error) {
        throw util::StartError::wrap(error);
    }
    // 15. Interrupted podcast downloads: back to 'new', their partial files removed.
    try {
        if (alone) {
            remote::podcasts::recover_downloads(db, config.podcasts.folder);
        }
    } catch (const std::exception& error) {
        throw util::StartError::wrap(error);
    }
    // 16. Metadata providers and the LRCLIB client (remote::set_metadata_providers,
    //     remote::replace_provider_handle). The lyrics reads below the remote module get the
    //     remote lyrics flow as their fallback.
    try {
        auto providers = remote::enrichment::metadata_providers_from_config(db, config.metadata,
                                                                            config.artwork_dir);
        // The artist lookups' lanes; serve runs them.
        remote::enrichment::attach_engine(providers);
        remote::set_metadata_providers(*clients, std::move(providers));
    } catch (const remote::enrichment::ProviderSetError& error) {
        throw util::StartError(error.what());
    }
    clients->portrait_searches = std::make_shared<remote::enrichment::SearchRunner>();
    try {
        remote::replace_provider_handle(*clients,
                                        remote::lyrics::default_client(db, config.lyrics));
    } catch (const remote::http::ClientBuildError& error) {
        throw util::StartError(error.what());
    }
    domain->remote_lyrics = remote::lyrics::remote_lookup(clients->lyrics_client, true);

    // 17. The WebP encoder probe.
    const bool webp = checked ? checked->webp : media::ffmpeg_has_webp(config.ffmpeg_path);
    if (!checked && tool_files) {
        media::note_checked_tools(config, *tool_files, {media->decoder_identity, webp});
    }

    // 18. Quality measurements of another analyser generation or FFmpeg build are deleted
    //     (also with the analysis switched off); the decoder identity and the WebP answer are
    //     handed to the quality state. A failure stops start-up.
    try {
        if (serving) {
            quality::invalidate_stale_analysis(db, *domain->quality, media->decoder_identity, webp);
        } else {
            domain->quality->set_tools({media->decoder_identity, webp});
        }
    } catch (const std::exception& error) {
        throw util::StartError::wrap(error);
    }

    // 19. The OpenID Connect client, when the provider and the public address are configured.
    //     Nothing is asked of the provider here: discovery waits for the first sign-in.
    std::shared_ptr<remote::oidc::OidcProvider> oidc;
    if (config.oidc && config.public_url) {
        try {
            oidc =
                remote::oidc::build(*config.oidc, *config.public_url, key, config.oidc->time_limit);
        } catch (const remote::http::ClientBuildError& error) {
            throw util::StartError(std::string("the OIDC client could not be built: ") +
                                   error.what());
        }
    }

    // 20. The application state.
    state::AppState state;
    state.db = shared_db;
    state.kept_answers = storage::shared_verified_cache(*shared_db);
    if (state.kept_answers) {
        state.kept_answers->set_lasting_budget(static_cast<std::size_t>(
            std::min<std::int64_t>(config.kept_answers_mib, std::int64_t{1} << 30) << 20));
    }
    state.auth = std::move(auth);
    state.instance_key = key;
    state.scanner = std::move(scanner_handle);
    // The one sync signal channel, made before any writer or socket can use it.
    state.sync_notices = std::make_shared<storage::sync::SyncNotices>();
    state.media = std::move(media);
    state.services = std::move(domain);
    state.remote = std::move(clients);
    state.setup_token = std::move(setup);
    state.oidc = std::move(oidc);
    state.config = std::move(config_ptr);
    state.owns_data_folder = alone;
    services::copy_config_values(config, state);
    return state;
}

} // namespace tarnwick::app
