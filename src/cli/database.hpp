#pragma once

// The `database` group: the integrity check, the backup bundle, the full rescan, and restore
// (which start-up runs before the database opens; it never reaches the dispatcher's commands).

#include <filesystem>
#include <ostream>
#include <variant>

#include "cli/parser.hpp"
#include "state/app_state.hpp"

namespace tarnwick::cli {

struct BackupArgs {
    std::filesystem::path output;
};

struct RestoreArgs {
    std::filesystem::path input;
};

struct CheckDatabase {};
struct RescanFull {};

using DatabaseCommand = std::variant<CheckDatabase, BackupArgs, RestoreArgs, RescanFull>;

// Appends `check`, `backup`, `restore` and `rescan-full` with their options and texts.
void define_database_group(CommandDef& group);

// The subcommand named `sub_name` read from its parse result; ReadError otherwise.
DatabaseCommand read_database_command(std::string_view sub_name, const Matches& matches);

// The commands the dispatcher runs after boot; each reports on `out` and throws on failure.
// They take no actor and write no audit event.

// "SQLite integrity: ok", or StartError "SQLite integrity check failed".
void run_database_check(const state::AppState& state, std::ostream& out);

// Writes `output`/tarnwick.db (a consistent copy, the write lock held only while SQLite writes
// it) and `output`/instance.key (the live key), proves the files on disk belong together and
// prints "Backup created at {}". `output` must not exist; a failure after it is created leaves
// the partial bundle. Throws StartError.
void run_database_backup(const BackupArgs& args, const state::AppState& state, std::ostream& out);

// "The next scan of {} librar{y|ies} will read every file." with the libraries newly marked.
void run_database_rescan_full(const state::AppState& state, std::ostream& out);

} // namespace tarnwick::cli
