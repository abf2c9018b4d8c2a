#pragma once

#include "app/data_dir_lock.hpp"
#include "config/config.hpp"
#include "state/app_state.hpp"
#include "storage/database.hpp"

#include <filesystem>
#include <memory>
#include <span>

// Boot: brings the stored data up to this build's schema, proves the instance key belongs to
// the database, repairs what an interrupted run left behind, builds the service objects and
// returns the application state. Strictly sequential; the first failing step ends it with a
// StartError and later steps do not run.
namespace tarnwick::app {

// What start-up hands from one step to the next (declared in startup.hpp).
struct DatabaseHandle {
    storage::Database db;
};
struct BootedState {
    state::AppState state;
};

// The pool options and identity rules the configuration asks for.
storage::DatabaseOptions database_options(const config::Config& config);

// Which steps boot runs, by what the process is and whether it has the data folder to itself.
enum class BootMode {
    // `serve`: every step.
    Serve,
    // A command alone on the folder: the repair of what a stopped run left (closing its scans,
    // dropping unfinished portrait searches, resetting interrupted downloads), but neither the
    // scrobbling destinations' reconciliation nor the quality measurements' invalidation: both
    // judge stored rows by the command's own environment (its TARNWICK_SCROBBLE_* settings, its
    // FFmpeg), which need not be the server's. Serve's own boot runs them.
    Command,
    // A command beside a server or another command: no pre-migration copy, pending migrations
    // refused, no repair of the other process's live state, the setup token read and never
    // written.
    CommandBeside,
};

// Runs the steps of boot in order for the mode and returns the application state.
state::AppState boot(storage::Database db, std::shared_ptr<const config::Config> config,
                     BootMode mode = BootMode::Serve);

// The steps boot runs that are worth calling on their own (tests, the key commands).

// Runs the migrations; when a pre-migration copy was taken, a failure is wrapped in the
// sentence that tells how to go back to it.
void migrate(const storage::Database& db, const std::optional<std::filesystem::path>& copy);

// Beside another process: refuses with "{} is open in another process; stop the server before
// running this" (the database path) when the schema is not this build's, since migrating under
// a live server is not this process's to do.
void require_current_schema(const storage::Database& db, const std::filesystem::path& db_path);

// Finishes the rename of a key change killed between its commit and its rename
// (keys::finish_interrupted_key_change on the data folder and the instance-key path).
void finish_key_change(const storage::Database& db, const config::Config& config);

// SHA-256 of the key file's bytes, read again whole.
std::array<std::uint8_t, 32> key_fingerprint(const std::filesystem::path& key_path);

// Inserts the fingerprint when the database has none and compares what is stored. Throws
// StartError "instance.key does not match tarnwick.db; ..." on a mismatch.
void bind_instance_key(const storage::Database& db, std::span<const std::uint8_t> fingerprint);

// "SELECT COUNT(*) FROM account".
std::int64_t count_accounts(const storage::Database& db);

// Logs a warning when the key file can be read by its group or by others.
void warn_if_key_exposed(const std::filesystem::path& key_path);

} // namespace tarnwick::app
