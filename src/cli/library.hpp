#pragma once

// The `library` group: registering libraries, their members, switches and settings, deletion,
// and missing tracks.

#include <ostream>
#include <variant>

#include "cli/parser.hpp"
#include "services/app_state.hpp"

namespace tarnwick::cli {

// One alternative per subcommand, each carrying its argument structure.
using LibraryCommand = std::variant<std::monostate>;

// Appends the group's subcommands with their options and texts to the group's command.
void define_library_group(CommandDef& group);

// The subcommand named `sub_name` read from its parse result; ReadError otherwise.
LibraryCommand read_library_command(std::string_view sub_name, const Matches& matches);

// Runs one subcommand against the booted state; reports on `out`, throws on failure.
void run_library(const LibraryCommand& command, const services::AppState& state, std::ostream& out);

} // namespace tarnwick::cli
