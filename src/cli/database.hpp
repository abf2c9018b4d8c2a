#pragma once

// The `database` commands that run on the booted database: `check` asks SQLite whether it is
// intact, `backup` writes a verified bundle (the database and its instance key) into a new
// folder, `rescan-full` marks every library for a full re-read at its next scan. They take no
// actor and write no audit event; `restore` runs before boot (src/app/restore.hpp).

#include "services/app_state.hpp"

#include <filesystem>
#include <ostream>

namespace tarnwick::cli {

// "SQLite integrity: ok", or StartError "SQLite integrity check failed".
void database_check(const services::AppState& state, std::ostream& out);

// Writes `output`/tarnwick.db (a consistent copy, the write lock held only while SQLite writes
// it) and `output`/instance.key (the live key), proves the files on disk belong together and
// prints "Backup created at {}". `output` must not exist; a failure after it is created leaves
// the partial bundle. Throws StartError.
void database_backup(const services::AppState& state, const std::filesystem::path& output,
                     std::ostream& out);

// "The next scan of {} librar{y|ies} will read every file." with the libraries newly marked.
void database_rescan_full(const services::AppState& state, std::ostream& out);

} // namespace tarnwick::cli
