#pragma once

// The server's key/value memory between boots, and the request that every library be rescanned
// in full.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/database.hpp"

namespace tarnwick::catalog::libraries {

// The stored value of a server property, or nothing when the key was never written.
std::optional<std::string> server_property(const storage::Database& db, std::string_view key);

// Marks every library without a pending full-scan request, under the write lock around its one
// statement; answers the number of libraries newly marked. Harmless to repeat.
std::int64_t request_full_rescan(const storage::Database& db);

} // namespace tarnwick::catalog::libraries
