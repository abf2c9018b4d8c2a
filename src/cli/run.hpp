#pragma once

#include <ostream>

#include "cli/cli.hpp"
#include "state/app_state.hpp"

// The command dispatcher: the commands that run after boot, with the opened database and the
// application state.
namespace tarnwick::cli {

// Runs the command to its end: reports go to standard output, the lines that explain a secret
// to standard error; a failure is thrown (StartError, or a ServiceError reported by its text)
// for the process entry to print. `serve`, `health`, `database restore` and the key commands
// belong to start-up and are refused here.
void run(const Command& command, const state::AppState& state);

// The same on the given streams.
void run(const Command& command, const state::AppState& state, std::ostream& out,
         std::ostream& err);

} // namespace tarnwick::cli
