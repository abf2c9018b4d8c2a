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

namespace tarnwick::keys {

// The stored fingerprint bytes (whatever their length), or nothing when no row exists.
std::optional<std::vector<std::uint8_t>> read_fingerprint(database::Connection& connection);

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
SealedCounts count_sealed(database::Connection& connection);

// SHA-256 of the key file's bytes: the fingerprint the database records.
std::vector<std::uint8_t> fingerprint_of(std::span<const std::uint8_t> key_bytes);

} // namespace tarnwick::keys
