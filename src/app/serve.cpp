#include "app/serve.hpp"

#include "api/routes.hpp"
#include "app/laptop.hpp"
#include "app/tasks.hpp"
#include "auth/sign_in.hpp"
#include "core/error.hpp"
#include "core/file_io.hpp"
#include "core/thumbnails.hpp"
#include "http/server.hpp"
#include "library/lifecycle/pending_deletions.hpp"
#include "library/lifecycle/retention.hpp"
#include "library/scan/scanner.hpp"
#include "library/uploads/uploads_sweep.hpp"
#include "library/watch/watcher.hpp"
#include "media/artwork_store.hpp"
#include "media/tools.hpp"
#include "quality/analysis.hpp"
#include "remote/enrichment/portrait_search.hpp"
#include "remote/enrichment/providers.hpp"
#include "remote/lyrics/lrclib.hpp"
#include "remote/oidc/oidc_provider.hpp"
#include "remote/podcasts/podcast_channels.hpp"
#include "remote/podcasts/podcast_episodes.hpp"
#include "remote/scrobbling/scrobble_drain.hpp"
#include "remote/scrobbling/scrobble_purge.hpp"
#include "remote/update/update_check_client.hpp"
#include "services/artwork/canvas_store.hpp"
#include "services/library/library_events.hpp"
#include "services/server/kept_answers_report.hpp"
#include "storage/accounts/account_store.hpp"
#include "storage/database.hpp"
#include "storage/readers.hpp"
#include "storage/verified_cache.hpp"
#include "util/cores.hpp"
#include "util/form_encoding.hpp"
#include "util/logging.hpp"
#include "util/os_error.hpp"
#include "util/start_error.hpp"
#include "util/text.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tarnwick::app {

namespace {

constexpr std::string_view serve_target = "tarnwick_server";
constexpr std::string_view ctrl_c_target = "tarnwick_server::app::boot";

socklen_t to_sockaddr(const config::SocketAddress& address, sockaddr_storage& storage) {
    std::memset(&storage, 0, sizeof storage);
    if (address.v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(address.port);
        std::memcpy(in6->sin6_addr.s6_addr, address.bytes.data(), 16);
        in6->sin6_scope_id = address.scope_id;
        return sizeof(sockaddr_in6);
    }
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(address.port);
    std::memcpy(&in4->sin_addr.s_addr, address.bytes.data(), 4);
    return sizeof(sockaddr_in);
}

// ---- background tasks ------------------------------------------------------------------------

// The thumbnail workers: images are decoded whole, so a few at a time keep memory in bounds.
constexpr int thumbnail_workers = 3;

// Starts the background services on the task list, in their fixed order. Each module adds its
// task at its place when it lands.
void start_background_tasks(TaskList& tasks, const state::AppState& state,
                            const config::Config& config) {
    // 1. scan scheduler (its thread belongs to the scanner handle, which joins it)
    if (state.scanner) {
        std::optional<std::chrono::milliseconds> interval;
        if (config.scan_interval) {
            interval = config.scan_interval->as_chrono();
        }
        state.scanner->spawn_scheduler(interval);
    }
    // 2. file-system watcher, only when watching is on
    if (state.scanner && config.watch) {
        tasks.start("file-system watcher",
                    [scanner = state.scanner, delay = library::watch::seconds_saturating(
                                                  config.watch_delay.secs)](std::stop_token stop) {
                        library::watch::run_watcher(std::move(stop), scanner, delay);
                    });
    }
    // 3. library retention: the sweep of missing tracks, at once and then every hour
    if (state.db && state.scanner) {
        tasks.start("library retention", [state](std::stop_token stop) {
            library::lifecycle::run_sweep(std::move(stop), state);
        });
    }
    // 3b. interrupted deletions: a library's or an account's deletion stopped between its
    //     batches (its request's deadline, a crash) is finished, at once and then every minute
    if (state.db && state.scanner) {
        tasks.start("interrupted deletions", [state](std::stop_token stop) {
            library::lifecycle::run_pending_deletions(std::move(stop), state);
        });
    }
    // 4. quality analysis: a pass at once, then one after each wake-up or end of scanning;
    //    only when the analysis is on. Stopping it kills the running FFmpeg children and
    //    writes nothing for the files they were measuring.
    if (state.db && state.services && state.services->quality &&
        state.services->quality->parallelism != 0) {
        tasks.start("quality analysis", [state](std::stop_token stop) {
            quality::run_analysis_task(std::move(stop), state);
        });
    }
    // 5. upload sweep: expired sessions and orphaned staging files, at once and then once per
    //    session lifetime
    if (state.db && state.services) {
        tasks.start("upload sweep", [state](std::stop_token stop) {
            library::uploads::sweep_task(std::move(stop), state);
        });
    }
    // 6. canvas sweep: a pass at once, then every 24 hours; the stop is looked at between
    //    entries of the store
    if (state.db && state.services) {
        tasks.start("canvas sweep",
                    [db = *state.db, dir = state.services->canvas_dir](std::stop_token stop) {
                        services::artwork::run_sweep(std::move(stop), db, dir);
                    });
    }
    // 7. artwork store service: the retyping of covers stored as "bin", then the daily sweep;
    //    the workers that make the thumbnails of stored covers run here too.
    if (state.db) {
        tasks.start("artwork store",
                    [db = *state.db, dir = state.artwork_dir](std::stop_token stop) {
                        media::run_artwork_service(std::move(stop), db, dir);
                    });
    }
    for (int i = 0; i < thumbnail_workers; ++i) {
        tasks.start("thumbnails",
                    [](std::stop_token stop) { core::artwork::thumbnails::work(stop); });
    }
    // 8. library event feed pruner: a trim at once and then every 24 hours
    if (state.db && state.services) {
        tasks.start("library event pruner", [state](std::stop_token stop) {
            services::library::run_pruner(std::move(stop), state);
        });
    }
    // 9. scrobble outbox drain: a pass at once, then one per drain interval; stopping cuts a
    //    submission in flight and leaves its row `sending` for a later pass
    if (state.db && state.services && state.instance_key) {
        tasks.start("scrobble outbox drain", [state](std::stop_token stop) {
            remote::scrobbling::drain_task(std::move(stop), state);
        });
    }
    // 10. scrobble purge: a pass at once, then every 24 hours
    if (state.db && state.services) {
        tasks.start(
            "scrobble purge",
            [db = *state.db, days = state.services->scrobble.retention_days](std::stop_token stop) {
                remote::scrobbling::purge_task(std::move(stop), db, days);
            });
    }
    // 11. podcast refresh, whenever podcasts are on: it waits for requests (subscribing asks
    //     for the new channel at once) and, when an interval is set, fetches every channel
    //     once per interval; stopping cuts a running fetch.
    if (state.db && state.services && state.services->podcasts &&
        state.services->podcasts->settings.enabled) {
        tasks.start("podcast refresh", [state](std::stop_token stop) {
            remote::podcasts::run_refresh_task(std::move(stop), state);
        });
        // The download worker, started with it: queued episodes one at a time; stopping cuts
        // the running transfer and removes its partial file.
        tasks.start("podcast downloads", [state](std::stop_token stop) {
            remote::podcasts::run_download_task(std::move(stop), state);
        });
    }
    // 12. update check: the first run 5 s after start, then one a day and one after each
    //     yes; none under policy off. Stopping cuts a run in flight, which records nothing.
    if (auto context = remote::update::task_context(state)) {
        tasks.start("update check", [context = std::move(*context)](std::stop_token stop) {
            remote::update::run_task(std::move(stop), context);
        });
    }
    // 13. authorisation-code pruning
    if (state.db) {
        tasks.start("authorisation-code pruning", [db = *state.db](std::stop_token stop) {
            storage::accounts::prune_authorization_codes(std::move(stop), db);
        });
    }
    // The database's idle connections, closed once past their idle time (boot's database
    //    options), so that the file pages a burst of reads mapped leave the resident memory.
    if (state.db) {
        tasks.start("idle database connections", [db = *state.db](std::stop_token stop) {
            storage::close_idle_connections(std::move(stop), db, std::chrono::seconds(5));
        });
    }
    // What the kept answers did, logged every ten minutes in which any was asked for.
    if (state.kept_answers) {
        tasks.start("kept answers report", [cache = std::shared_ptr<const storage::VerifiedCache>(
                                                state.kept_answers)](std::stop_token stop) {
            services::server::run_task(std::move(stop), cache);
        });
    }
    // 14. The LRCLIB lookup workers, when a lyrics provider is configured. Stopping them drops
    //     the queued lookups (their waiters wake and find nothing) and cuts a running exchange.
    if (state.remote && state.remote->lyrics_client) {
        if (auto client = state.remote->lyrics_client->get()) {
            tasks.start("lyrics lookups", [client](std::stop_token stop) {
                remote::lyrics::run_lookup_workers(std::move(stop), client);
            });
        }
    }
    // The artist lookups, one lane per metadata provider. Stopping them drops the queued
    // lookups and cuts a running exchange; nothing of a cut lookup is cached.
    if (state.remote && state.remote->metadata_providers) {
        if (auto providers = state.remote->metadata_providers->get();
            providers && providers->lanes) {
            tasks.start("artist lookups", [lanes = providers->lanes](std::stop_token stop) {
                lanes->run(std::move(stop));
            });
        }
    }
    // The portrait search workers. Stopping them drops the queued searches (their requests
    // answer 503) and cuts a running one; their rows are left for the next boot.
    if (state.remote && state.remote->portrait_searches) {
        tasks.start("portrait searches",
                    [runner = state.remote->portrait_searches](std::stop_token stop) {
                        runner->run(std::move(stop));
                    });
    }
    // 15. The sign-in limiter's per-minute refusal summary.
    if (state.auth && state.auth->limiter) {
        tasks.start("sign-in limiter summary",
                    [limiter = state.auth->limiter](std::stop_token stop) {
                        auth::run_limiter_task(std::move(stop), limiter);
                    });
    }
}

// Handlers block their worker; the password checks may hold as many workers as the gate lets
// run and wait (five times its permits), so the pool gets that many on top of its base and
// other routes keep the base.
http::ServerOptions server_options(const state::AppState& state) {
    http::ServerOptions options;
    const std::size_t cores = util::usable_cores();
    std::size_t workers = std::max<std::size_t>(4, 2 * cores);
    if (state.auth && state.auth->limiter) {
        workers += state.auth->limiter->permits() + state.auth->limiter->waiting_bound();
    }
    // The same for the identity provider's gate: a hanging provider holds only its own share.
    if (state.oidc) {
        workers += state.oidc->gate_permits() + state.oidc->gate_waiting_bound();
    }
    options.worker_threads = workers;
    // Every worker may check a credential at the same moment.
    storage::expect_reading_threads(workers);
    return options;
}

void log_warnings(const config::Config& config) {
    if (!config.public_url && !config.laptop) {
        util::log_warn(serve_target,
                       "TARNWICK_PUBLIC_URL is not configured; browser origin validation "
                       "falls back to the request Host header and cookies cannot be "
                       "marked Secure");
    }
    if (!config.scrobbling.lastfm_application && config.scrobbling.lastfm_url_set) {
        for (const auto& destination : config.scrobbling.destinations) {
            if (destination.provider == config::ScrobbleProvider::LastFm) {
                util::log_warn(serve_target,
                               "a last.fm destination is declared with no application; nothing "
                               "will be sent to it",
                               {{"destination", util::debug_value(destination.name)}});
            }
        }
    }
}

// The Origin a first-run setup request must carry: the public address when one is set, else the
// address the server listens on.
std::string setup_origin(const config::Config& config) {
    return config.public_url ? *config.public_url : "http://" + config.bind.to_string();
}

std::optional<auth::Current> log_setup_notice(const state::AppState& state,
                                              const config::Config& config) {
    if (!state.setup_token) {
        return std::nullopt;
    }
    const auto current = auth::current(*state.setup_token);
    switch (current.kind) {
    case auth::Current::Kind::Environment:
        util::log_warn(
            serve_target,
            "no account exists yet: the first administrator is created with the "
            "value of TARNWICK_SETUP_TOKEN",
            {{"route", util::debug_value("POST /api/v2/setup")}, {"origin", setup_origin(config)}});
        break;
    case auth::Current::Kind::File:
        util::log_warn(serve_target,
                       "no account exists yet: the first administrator is created with the setup "
                       "token stored in this file",
                       {{"path", util::debug_value(current.path.string())},
                        {"route", util::debug_value("POST /api/v2/setup")},
                        {"origin", setup_origin(config)}});
        break;
    case auth::Current::Kind::Spent:
        break;
    }
    return current;
}

std::shared_ptr<const http::Application> build_application(const state::AppState& state,
                                                           const config::Config& config) {
    return api::build(api::front_options(config), api::route_context(state));
}

} // namespace

// ---- listeners ---------------------------------------------------------------------------------

void Listener::reset() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::optional<Listener> bind_listener(const config::SocketAddress& address, int& error) {
    sockaddr_storage storage;
    const socklen_t length = to_sockaddr(address, storage);
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    Listener listener(fd);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 1024) != 0) {
        error = errno;
        return std::nullopt;
    }
    error = 0;
    return listener;
}

config::SocketAddress local_address(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        throw std::system_error(errno, std::generic_category());
    }
    config::SocketAddress address;
    if (storage.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        address.v6 = true;
        std::memcpy(address.bytes.data(), in6->sin6_addr.s6_addr, 16);
        address.port = ntohs(in6->sin6_port);
        address.scope_id = in6->sin6_scope_id;
    } else {
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(&storage);
        std::memcpy(address.bytes.data(), &in4->sin_addr.s_addr, 4);
        address.port = ntohs(in4->sin_port);
    }
    return address;
}

// ---- setup link --------------------------------------------------------------------------------

std::optional<std::string> setup_token_text(const std::optional<auth::Current>& state,
                                            const std::optional<std::string>& configured) {
    if (!state) {
        return std::nullopt;
    }
    std::string raw;
    switch (state->kind) {
    case auth::Current::Kind::Spent:
        return std::nullopt;
    case auth::Current::Kind::Environment:
        if (!configured) {
            return std::nullopt;
        }
        raw = *configured;
        break;
    case auth::Current::Kind::File: {
        try {
            raw = core::read_whole_file(state->path, 64 * 1024);
        } catch (const core::IoError&) {
            return std::nullopt;
        }
        if (!util::is_valid_utf8(raw)) {
            return std::nullopt;
        }
        break;
    }
    }
    return util::trimmed_non_empty(raw);
}

std::string setup_link(std::string_view base, const std::optional<std::string>& token) {
    if (!token) {
        return std::string(base);
    }
    const auto trimmed = util::trim(*token);
    if (trimmed.empty()) {
        return std::string(base);
    }
    return std::string(base) + "login#setup-token=" + util::percent_encoded(trimmed);
}

// ---- shutdown signal ---------------------------------------------------------------------------

namespace {

std::atomic<int> signal_pipe_write{-1};

// The pipe the handler writes into lives as long as the process: a handler that took its
// descriptor just before a listener went away still writes into this pipe, never into a closed
// descriptor or one reused since for a file or a socket. Both ends never block; a listener drains
// what an earlier one left unread.
struct SignalPipe {
    int read = -1;
    int write = -1;
};

const SignalPipe& signal_pipe() {
    static const SignalPipe pipe = [] {
        int fds[2] = {-1, -1};
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            throw std::system_error(errno, std::generic_category(), "shutdown signal pipe");
        }
        return SignalPipe{fds[0], fds[1]};
    }();
    return pipe;
}

// Reads whatever the pipe holds; true when it held a byte.
bool drain(int fd) {
    bool any = false;
    char bytes[16];
    while (true) {
        const ssize_t n = ::read(fd, bytes, sizeof bytes);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return any;
    }
}

extern "C" void on_shutdown_signal(int signo) {
    const int saved = errno;
    // From the first signal on, both signals end the process at once again.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGINT, &dfl, nullptr);
    ::sigaction(SIGTERM, &dfl, nullptr);
    const int fd = signal_pipe_write.load();
    if (fd >= 0) {
        const char byte = static_cast<char>(signo);
        [[maybe_unused]] const auto n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

struct ShutdownSignal::State {
    int stop_pipe[2] = {-1, -1};
    bool installed = false;
    std::thread waiter;
};

ShutdownSignal::ShutdownSignal(std::function<void()> on_signal)
    : state_(std::make_shared<State>()) {
    auto& s = *state_;
    bool fire_now = false;
    const SignalPipe& signals = signal_pipe();
    if (::pipe2(s.stop_pipe, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "shutdown signal pipe");
    }
    drain(signals.read); // a signal an earlier listener was stopped before it read
    signal_pipe_write.store(signals.write);
    struct sigaction action {};
    action.sa_handler = on_shutdown_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0) {
        const std::string error = util::os_error_text(errno);
        util::log_error(ctrl_c_target, "failed to install Ctrl-C handler", {{"error", error}});
        fire_now = true;
    } else {
        s.installed = true;
    }
    const int signal_fd = signals.read;
    const int stop_fd = s.stop_pipe[0];
    s.waiter = std::thread([signal_fd, stop_fd, fire_now, on_signal = std::move(on_signal)] {
        if (!fire_now) {
            pollfd fds[2] = {{signal_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
            while (true) {
                const int ready = ::poll(fds, 2, -1);
                if (ready < 0 && errno == EINTR) {
                    continue;
                }
                if (ready < 0 || (fds[1].revents & POLLIN) != 0) {
                    return;
                }
                // The byte is read, not only seen: what the handler did before writing it is
                // then ordered before what follows here.
                if ((fds[0].revents & POLLIN) != 0 && drain(signal_fd)) {
                    break;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        on_signal();
    });
}

ShutdownSignal::~ShutdownSignal() {
    auto& s = *state_;
    if (s.installed) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(SIGINT, &dfl, nullptr);
        ::sigaction(SIGTERM, &dfl, nullptr);
    }
    signal_pipe_write.store(-1);
    const char byte = 0;
    [[maybe_unused]] const auto n = ::write(s.stop_pipe[1], &byte, 1);
    if (s.waiter.joinable()) {
        s.waiter.join();
    }
    for (const int fd : {s.stop_pipe[0], s.stop_pipe[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// ---- serve -------------------------------------------------------------------------------------

void serve(state::AppState state, std::optional<Listener> bound, const config::Config& config) {
    // 1, 2. Configuration that weakens the server.
    log_warnings(config);
    // 3. How the first administrator is to be created.
    const auto setup = log_setup_notice(state, config);
    // 4. The background services. The list is a local of this function, so that on every way
    //    out its tasks are stopped (in reverse order) before the application state is dropped.
    TaskList tasks;
    start_background_tasks(tasks, state, config);
    // The thread of work requests start and do not wait for, owned here and stopped below.
    state.request_tasks = std::make_shared<util::WorkerPool>(1, 16);
    struct StopRequestTasks {
        std::shared_ptr<util::WorkerPool> pool;
        ~StopRequestTasks() { pool->stop(); }
    } stop_request_tasks{state.request_tasks};
    // Live transcodes and cache fills run on threads the transcoding state owns; once the
    // connections have drained they are stopped (each FFmpeg killed, its working file deleted)
    // before the application state goes.
    struct StopTranscodes {
        std::shared_ptr<media::MediaTools> media;
        ~StopTranscodes() {
            if (media) {
                media->tasks.stop();
            }
        }
    } stop_transcodes{state.media};
    // 5. The HTTP application; it keeps the application state for the life of the listeners.
    std::shared_ptr<const http::Application> application;
    try {
        application = build_application(state, config);
    } catch (const std::exception& error) {
        throw util::StartError::wrap(error);
    }
    // 6. The main listener: the one laptop mode bound, or our own.
    if (!bound) {
        int error = 0;
        bound = bind_listener(config.bind, error);
        if (!bound) {
            throw util::StartError("bind failed on " + config.bind.to_string(),
                                   {util::os_error_text(error)});
        }
    }
    config::SocketAddress local;
    try {
        local = local_address(bound->fd());
    } catch (const std::system_error& error) {
        throw util::StartError(util::os_error_text(error.code().value()));
    }
    // 7. Ready.
    util::log_info(serve_target, "Tarnwick Server v2 ready",
                   {{"address", local.to_string()},
                    {"data_dir", util::debug_value(config.data_dir.string())}});
    // 8. The Home Assistant ingress listener: bound after the main one, served by its own
    //    server over the same application, admitting only the proxy's peers.
    std::optional<Listener> ingress_bound;
    if (config.ingress) {
        int error = 0;
        ingress_bound = bind_listener(config.ingress->bind, error);
        if (!ingress_bound) {
            throw util::StartError("bind failed on " + config.ingress->bind.to_string() +
                                       " (TARNWICK_INGRESS_BIND)",
                                   {util::os_error_text(error)});
        }
        try {
            util::log_info(serve_target, "Home Assistant ingress ready",
                           {{"address", local_address(ingress_bound->fd()).to_string()}});
        } catch (const std::system_error& error) {
            throw util::StartError(util::os_error_text(error.code().value()));
        }
    }
    // 9. Laptop mode: who can reach the server, and the console banner.
    if (config.laptop) {
        if (!config.public_url) {
            util::log_info(serve_target, reach_notice(local));
        }
        const std::string banner = console_banner(local, config.data_dir) + "\n";
        std::fwrite(banner.data(), 1, banner.size(), stdout);
        std::fflush(stdout);
    }
    // 10. The browser, on the server's page (with the setup token on a specific address).
    if (config.laptop && config.open_browser) {
        const std::string base = server_url(local);
        std::optional<std::string> token;
        if (!is_unspecified(local)) {
            token = setup_token_text(setup, config.setup_token);
        }
        const std::string link = setup_link(base, token);
        // The opener waits a bounded time for the browser program; on the task list it is
        // joined at shutdown like every other thread of the server.
        tasks.start("browser", [link, base](std::stop_token) { open_browser(link, base); });
    }
    // 11. Serve until SIGINT or SIGTERM, then drain the open connections of both listeners.
    // Both listeners hold their request bodies in the one budget of the process.
    const auto body_budget = std::make_shared<http::BodyBudget>(static_cast<std::uint64_t>(
        std::min<std::int64_t>(config.body_memory_mib, std::int64_t{1} << 30) << 20));
    // Large bodies of the routes that read them as files wait there, not in memory.
    const auto spool_dir = config.data_dir / "spool";
    http::clear_spool(spool_dir);
    const auto spool_budget = std::make_shared<http::SpoolBudget>(
        config.spool_max_mib > 0
            ? std::min<std::uint64_t>(config.spool_max_mib, std::uint64_t{1} << 40) << 20
            : http::default_spool_bytes(spool_dir),
        config.spool_bodies_per_account);
    std::optional<http::Server> ingress;
    if (ingress_bound) {
        http::ServerOptions options;
        options.ingress_peers = config.ingress->peers;
        options.body_budget = body_budget;
        options.spool_dir = spool_dir;
        options.spool_budget = spool_budget;
        ingress.emplace(application, std::move(options));
    }
    std::string ingress_failure;
    try {
        auto options = server_options(state);
        options.body_budget = body_budget;
        options.spool_dir = spool_dir;
        options.spool_budget = spool_budget;
        http::Server server(application, std::move(options));
        // The signal listener exists from before the first connection is accepted until the
        // listeners have drained; one signal stops both.
        ShutdownSignal signal([&server, &ingress, &state] {
            // A spectrogram still being drawn would hold the drain until its time limit.
            if (state.services && state.services->quality) {
                state.services->quality->stop_drawings();
            }
            server.shutdown();
            if (ingress) {
                ingress->shutdown();
            }
        });
        if (ingress) {
            try {
                ingress->start_on(ingress_bound->take());
            } catch (const std::exception& error) {
                ingress_failure = error.what();
            }
        }
        server.start_on(bound->take());
        server.wait();
    } catch (const std::exception& error) {
        // 12. The ingress server is not awaited: its destructor closes what it still serves.
        throw util::StartError::with_context("HTTP server failed", error);
    }
    // 13. The ingress listener drains as well before serving ends.
    if (ingress) {
        ingress->wait();
    }
    // Drained: the background tasks stop before the state they share goes; when the last
    // database handle is dropped the pool closes and SQLite folds the WAL into the database.
    tasks.stop_all();
    if (!ingress_failure.empty()) {
        throw util::StartError("ingress listener failed", {ingress_failure});
    }
}

} // namespace tarnwick::app
