#include "app/startup.hpp"

#include "app/boot.hpp"
#include "app/laptop.hpp"
#include "app/restore.hpp"
#include "app/serve.hpp"
#include "auth/security.hpp"
#include "cli/database.hpp"
#include "cli/health.hpp"
#include "cli/key.hpp"
#include "cli/run.hpp"

#include "config/settings_files.hpp"
#include "core/thumbnails.hpp"
#include "util/logging.hpp"
#include "util/start_error.hpp"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace tarnwick::app {
namespace {

constexpr const char* startup_target = "tarnwick_server";

void create_data_dir(const config::Config& config) {
    if (config.data_dir.empty()) {
        return; // the working folder
    }
    std::error_code error;
    // The data folder holds instance.key and setup-token: a folder made here is the owner's
    // alone. An existing folder keeps the mode its owner gave it.
    if (std::filesystem::create_directories(config.data_dir, error) && !error) {
        std::filesystem::permissions(config.data_dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
    }
    if (error) {
        throw util::StartError(error.message() + " (os error " + std::to_string(error.value()) +
                               ")");
    }
}

void write_all(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace

void run_startup(int argc, const char* const* argv) {
    // 1. `.env`: every outcome is ignored.
    try {
        config::load_dotenv();
    } catch (const std::exception&) {
    }
    // 2. `laptop.env` beside the executable: an error ends start-up.
    std::optional<std::filesystem::path> laptop_env;
    try {
        laptop_env = config::load_laptop_env();
    } catch (const std::exception& error) {
        throw util::StartError::wrap(error);
    }
    // The image library's start writes the environment unless it names what the start would
    // write: named now, while the process has one thread (after the settings files, which may
    // name it themselves).
    core::artwork::prepare_image_library();
    // 3. Logging.
    try {
        util::setup_logging();
    } catch (const std::exception& error) {
        throw util::StartError::with_context("failed to set up logging", error);
    }
    util::route_core_log_events();
    // 4, 5. The command line (help, version and usage errors end the process here).
    const cli::Cli cli = cli::parse_args(argc, argv);
    const bool serve = !cli.command || cli.command->is(cli::CommandKind::Serve);
    if (!serve) {
        util::log_lines_to_standard_error();
    }
    // 6. The configuration.
    config::Config config;
    try {
        config = config::load_config();
    } catch (const std::exception& error) {
        throw util::StartError::wrap(error);
    }
    if (config.cheap_password_hashes) {
        auth::set_password_cost(auth::PasswordCost::Cheap);
    }
    // 7. Dispatch.
    if (!serve) {
        const cli::Command& command = *cli.command;
        if (command.is(cli::CommandKind::Health)) {
            run_health_command(config);
            return;
        }
        if (command.is(cli::CommandKind::Database, "restore")) {
            run_restore_command(config, command);
            return;
        }
        if (command.is(cli::CommandKind::Key, "rotate") ||
            command.is(cli::CommandKind::Key, "adopt")) {
            run_key_command(config, command);
            return;
        }
    }
    // 8. Serve only: the laptop notice and probe.
    std::shared_ptr<LaptopListener> listener;
    if (serve) {
        if (config.cheap_password_hashes) {
            // A setting for test runs: a deployment that sets it stores weak password hashes.
            util::log_warn(startup_target,
                           "passwords are hashed at the cheap cost of test runs "
                           "(TARNWICK_TEST_CHEAP_PASSWORD_HASHES): unset it outside tests");
        }
        if (laptop_env) {
            util::log_info(startup_target, "settings read from laptop.env",
                           {{"path", laptop_env->string()}});
        }
        if (config.laptop) {
            LaptopProbeOutcome outcome = probe_laptop_bind(config);
            if (outcome.already_running) {
                return;
            }
            listener = std::move(outcome.listener);
        }
    }
    // 9. The data folder, and its lock: one server per folder, taken before the database opens
    //    so that a second server never touches it. It outlives the application state, so the
    //    database is closed (and its WAL folded in) before another server can start.
    //    A command also takes the server part when it is free: then it has the folder to itself
    //    and boots as a stopped run's repair; otherwise it boots beside whoever holds it.
    create_data_dir(config);
    std::shared_ptr<DataDirLock> lock;
    BootMode mode = BootMode::Serve;
    if (serve) {
        lock = DataDirLock::serving(config.data_dir);
    } else {
        auto taken = DataDirLock::for_command(config.data_dir);
        lock = std::move(taken.lock);
        mode = taken.owns_data_folder ? BootMode::Command : BootMode::CommandBeside;
    }
    // 10. The database.
    std::shared_ptr<DatabaseHandle> database = open_database(config);
    // 11. Boot.
    std::shared_ptr<BootedState> state = run_boot(std::move(database), config, mode);
    state->state.data_dir_lock = lock;
    // 12. Hand over.
    if (serve) {
        run_serve(std::move(state), std::move(listener), config);
    } else {
        run_cli_command(*cli.command, std::move(state));
    }
}

int process_main(int argc, const char* const* argv) {
    try {
        run_startup(argc, argv);
        return 0;
    } catch (const cli::ParseExit& exit) {
        write_all(exit.to_stdout() ? stdout : stderr, exit.text());
        return exit.status();
    } catch (const util::StartError& error) {
        std::fflush(stdout);
        write_all(stderr, error.report());
        return 1;
    } catch (const std::exception& error) {
        std::fflush(stdout);
        write_all(stderr, util::StartError::wrap(error).report());
        return 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Steps whose owners have not landed yet.

LaptopProbeOutcome probe_laptop_bind(const config::Config& config) {
    auto outcome = probe_bind(config, settings_file_name());
    if (outcome.already_running) {
        return LaptopProbeOutcome{true, nullptr};
    }
    return LaptopProbeOutcome{
        false, std::make_shared<LaptopListener>(LaptopListener{std::move(*outcome.listener)})};
}

void run_health_command(const config::Config& config) {
    cli::run_health(config);
}

void run_restore_command(const config::Config& config, const cli::Command& command) {
    const auto read = cli::read_database_command(command.sub_name, command.sub_matches);
    restore_backup(config, std::get<cli::RestoreArgs>(read).input, std::cout);
}

void run_key_command(const config::Config& config, const cli::Command& command) {
    const cli::KeyCommand key = cli::read_key_command(command.sub_name, command.sub_matches);
    cli::run_key_change(config,
                        key.kind == cli::KeyCommand::Kind::Adopt ? cli::KeyChange::Adopt
                                                                 : cli::KeyChange::Rotate,
                        key.args.confirm, std::cout);
}

std::shared_ptr<DatabaseHandle> open_database(const config::Config& config) {
    return std::make_shared<DatabaseHandle>(
        DatabaseHandle{storage::open(database_options(config))});
}

std::shared_ptr<BootedState> run_boot(std::shared_ptr<DatabaseHandle> database,
                                      const config::Config& config, BootMode mode) {
    // Boot owns the only handle from here: when it fails, its copies are gone by the time the
    // error reaches the caller, and with them the pool and its connections.
    storage::Database db = database->db;
    database.reset();
    auto shared_config = std::make_shared<const config::Config>(config);
    return std::make_shared<BootedState>(
        BootedState{boot(std::move(db), std::move(shared_config), mode)});
}

void run_serve(std::shared_ptr<BootedState> state, std::shared_ptr<LaptopListener> listener,
               const config::Config& config) {
    std::optional<Listener> bound;
    if (listener) {
        bound.emplace(std::move(listener->listener));
    }
    state::AppState app_state = std::move(state->state);
    state.reset();
    serve(std::move(app_state), std::move(bound), config);
    // The state went with serve's return: connections drained, tasks stopped, the database
    // closed and the data folder free for the next start.
    util::log_info(startup_target, "Tarnwick Server stopped",
                   {{"data_dir", util::debug_value(config.data_dir.string())}});
}

void run_cli_command(const cli::Command& command, std::shared_ptr<BootedState> state) {
    cli::run(command, state->state);
}

} // namespace tarnwick::app
