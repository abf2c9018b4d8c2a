#pragma once

#include "app/data_dir_lock.hpp"
#include "config/config.hpp"
#include "services/app_state.hpp"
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
    database::Database db;
};
struct BootedState {
    services::AppState state;
};

// The pool options and identity rules the configuration asks for.
database::DatabaseOptions database_options(const config::Config& config);

// Runs every step of boot in order and returns the application state.
services::AppState boot(database::Database db, std::shared_ptr<const config::Config> config);

// The steps boot runs that are worth calling on their own (tests, the key commands).
namespace boot_steps {

// Runs the migrations; when a pre-migration copy was taken, a failure is wrapped in the
// sentence that tells how to go back to it.
void migrate(const database::Database& db, const std::optional<std::filesystem::path>& copy);

// SHA-256 of the key file's bytes, read again whole.
std::array<std::uint8_t, 32> key_fingerprint(const std::filesystem::path& key_path);

// Inserts the fingerprint when the database has none and compares what is stored. Throws
// StartError "instance.key does not match tarnwick.db; ..." on a mismatch.
void bind_instance_key(const database::Database& db, std::span<const std::uint8_t> fingerprint);

// "SELECT COUNT(*) FROM account".
std::int64_t count_accounts(const database::Database& db);

// Logs a warning when the key file can be read by its group or by others.
void warn_if_key_exposed(const std::filesystem::path& key_path);

} // namespace boot_steps

} // namespace tarnwick::app
