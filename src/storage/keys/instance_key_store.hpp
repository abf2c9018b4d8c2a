#pragma once

// The binding between the database and its instance key: the one row of `instance_metadata`
// holds the SHA-256 fingerprint of `instance.key`. Boot binds and checks it; the pre-migration
// copy, restore, backup and the key commands ask these questions. Failures are `StartError`s
// carrying the database error's text unchanged.

#include "storage/sqlite.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace tarnwick::storage::keys {

// The stored fingerprint bytes (whatever their length), or nothing when no row exists.
std::optional<std::vector<std::uint8_t>> read_fingerprint(storage::Connection& connection);

// Opens the database file on its own (never creating it) and answers whether it records exactly
// `expected`. No row answers false; a missing file is an error.
bool read_bound_fingerprint(const std::filesystem::path& database_file,
                            std::span<const std::uint8_t> expected);

// What a change of key would touch, counted one table after the other on the connection.
struct SealedCounts {
    std::int64_t subsonic_credentials = 0;
    std::int64_t scrobble_links = 0;
    std::int64_t queued_listens = 0;
    std::int64_t shares = 0;
};
SealedCounts count_sealed(storage::Connection& connection);

// SHA-256 of the key file's bytes: the fingerprint the database records.
std::vector<std::uint8_t> fingerprint_of(std::span<const std::uint8_t> key_bytes);

// The ".key-<uuid>.tmp" files a key change writes its new key to, directly in `data_dir`
// (regular files only, at most a few dozen looked at), in name order.
std::vector<std::filesystem::path> pending_key_files(const std::filesystem::path& data_dir);

// A key change killed between its commit and its rename (power loss, SIGKILL, the OOM killer)
// leaves the database bound to a key that exists only in its temporary file. When the database
// records a fingerprint that `key_path` does not match (a file of other bytes, or none) and one
// of `pending_key_files` does, that file is flushed, renamed onto `key_path` and the folder
// flushed, with a warning in the log; the file it moved is answered. Once the key file is the
// bound one (at once, or after the move), the temporary key files still there are stale and
// removed, said in the log; nothing is removed while the database is bound to no key file yet.
// A failed move throws StartError naming both paths.
std::optional<std::filesystem::path>
finish_interrupted_key_change(storage::Connection& connection,
                              const std::filesystem::path& data_dir,
                              const std::filesystem::path& key_path);

} // namespace tarnwick::storage::keys
