#pragma once

// Copies and checks of the database, and boot's pre-migration copy.
//
//   storage::vacuum_into(db, target)      consistent copy to a new file (0600)
//   storage::check_integrity(path)        full integrity check of a file, on its own connection
//   storage::quick_check(db)              quick check of the live database
//   storage::take_migration_backup(db, o)  boot: copy database and key before pending migrations
//
// Failures are `StartError`s with the texts the command line and boot print.

#include "storage/database.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::storage {

// Writes a compacted, consistent copy of the live database to `target`, which must not exist:
// one state of it, read beside the writers (no write lock). Missing parent folders are created
// (0700) and the copy is created 0600.
void vacuum_into(const Database& db, const std::filesystem::path& target);

// True when "PRAGMA integrity_check" says exactly "ok". Never creates the file, nor any file
// beside it; a file that cannot be opened or checked throws `storage::Error`.
bool check_integrity(const std::filesystem::path& database_file);

// The name that opens a copy nothing changes while it is read (a bundle, a recovery copy) as
// immutable: without locks or a write-ahead index, so a database in WAL mode gets no side file
// made beside it. Opened read-only.
std::string immutable_uri(const std::filesystem::path& database_file);

// The first row of "PRAGMA quick_check" ("ok" when nothing is wrong); throws `storage::Error`.
std::string quick_check(const Database& db);

struct MigrationBackupOptions {
    std::uint64_t keep = 3; // TARNWICK_MIGRATION_BACKUPS, counting the new copy; 0: no copy
    std::filesystem::path data_dir;
    std::filesystem::path database_path;     // the live database file
    std::filesystem::path instance_key_path; // the live instance key file
};

// When migrations are pending, copies the database and its key into a new
// "pre-migration-<ms>" folder of the data directory, proves the pair belongs together and prunes
// older copies. Answers the folder, or nothing when no copy was needed. Throws `StartError`;
// nothing is left behind then.
std::optional<std::filesystem::path> take_migration_backup(const storage::Database& db,
                                                           const MigrationBackupOptions& options);

} // namespace tarnwick::storage
