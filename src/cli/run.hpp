#pragma once

#include "cli/cli.hpp"
#include "services/app_state.hpp"

// The commands that run after boot, with the opened database and the application state.
namespace tarnwick::cli {

// Runs the command's group; its output goes to standard output, its failure is thrown for the
// process entry to report on standard error. A group not built yet fails with "{name} is not
// available yet".
void run(const Command& command, const services::AppState& state);

} // namespace tarnwick::cli
