#pragma once

// The migration runner: brings `tarnwick.db` from any earlier version (or from nothing) to the
// schema of this build, one embedded step at a time, recording each in `_schema_migrations`.
//
// Entry points:
//   db.migrate()                          boot (database.hpp): write lock, own connection
//   storage::run_migrations(conn)        the key commands, on their own connection
//   storage::migration_status(conn)      read-only: Fresh, Current or Pending(n)

#include "storage/sqlite.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::storage {

using Checksum = std::array<std::uint8_t, 48>; // SHA-384

struct EmbeddedMigration {
    std::int64_t version = 0;
    std::string description;
    std::string_view sql; // exactly as compiled in
    Checksum checksum{};  // SHA-384 of `sql`
};

// The steps compiled into the program, in ascending version order.
std::span<const EmbeddedMigration> embedded_migrations();

Checksum sha384(std::string_view bytes);

struct MigrationStatus {
    enum class State { Fresh, Current, Pending };
    State state = State::Fresh;
    std::size_t pending = 0; // for Pending: embedded versions not yet applied
};

// Throws `storage::Error`.
MigrationStatus migration_status(Connection& connection);
MigrationStatus migration_status(Connection& connection,
                                 std::span<const EmbeddedMigration> migrations);

// Runs the runner on a connection of the caller's own. Leaves foreign-key enforcement off on
// it; the caller closes the connection or switches enforcement on again. Throws `StartError`
// with the runner's texts.
void run_migrations(Connection& connection);
// The same over an explicit list of steps (tests stop a database part-way with a prefix).
void run_migrations(Connection& connection, std::span<const EmbeddedMigration> migrations);

} // namespace tarnwick::storage
