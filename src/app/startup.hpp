#pragma once

#include "cli/cli.hpp"
#include "config/config.hpp"

#include <memory>

// The spine of the executable: the process entry and the start-up routine that decides, step by
// step, what the process does.
namespace tarnwick::app {

// Builds nothing asynchronous (the HTTP edge owns its own io_context); runs `run_startup` on the
// main thread and turns its outcome into the exit status: 0 on success, 1 after the error report
// on standard error, 2 for a malformed command line.
int process_main(int argc, const char* const* argv);

// Settings files, logging, command line, configuration, then the command. Throws StartError;
// help, version and usage errors throw cli::ParseExit.
void run_startup(int argc, const char* const* argv);

// ---------------------------------------------------------------------------------------------
// The steps that other parts of the server provide. Each is called by run_startup at its place;
// until its owner lands, it fails with a StartError saying it is not available yet.

// What the later steps pass on; their owners define them.
struct LaptopListener; // the listener the laptop probe bound, handed to serving
struct DatabaseHandle; // the opened database (pool, write lock, identity rules)
struct BootedState;    // the application state built by boot

// The laptop probe of the bind address. Returns the listener it bound when the port is free, or
// nothing when a server of this system already answers there (its address has been shown and
// start-up ends with success).
struct LaptopProbeOutcome {
    bool already_running = false;
    std::shared_ptr<LaptopListener> listener;
};
LaptopProbeOutcome probe_laptop_bind(const config::Config& config);

// The commands that run before the database is opened through the shared pool.
void run_health_command(const config::Config& config);
void run_restore_command(const config::Config& config, const cli::Command& command);
void run_key_command(const config::Config& config, const cli::Command& command);

// Opens the database from the configuration; throws StartError "sqlite connect failed: {}".
std::shared_ptr<DatabaseHandle> open_database(const config::Config& config);
// Runs boot in the given mode; on failure closes the pool (waiting until every connection is
// closed) and throws.
enum class BootMode;
std::shared_ptr<BootedState> run_boot(std::shared_ptr<DatabaseHandle> database,
                                      const config::Config& config, BootMode mode);
// Serves until a clean shutdown.
void run_serve(std::shared_ptr<BootedState> state, std::shared_ptr<LaptopListener> listener,
               const config::Config& config);
// Any other command, through the command dispatcher.
void run_cli_command(const cli::Command& command, std::shared_ptr<BootedState> state);

} // namespace tarnwick::app
