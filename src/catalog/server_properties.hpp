#pragma once

// The server's key/value memory between boots, and the requests that libraries be rescanned in
// full.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/database.hpp"
#include "util/uuid.hpp"

namespace tarnwick::catalog {

// The stored value of a server property, or nothing when the key was never written.
std::optional<std::string> server_property(const storage::Database& db, std::string_view key);

// Marks every library without a pending full-scan request, under the write lock around its one
// statement; answers the number of libraries newly marked. Harmless to repeat.
std::int64_t request_full_rescan(const storage::Database& db);

// The same for one library (waiting for the lock until `deadline`): whether it was newly marked.
// The mark stays until a scan of the library completes, so the next scan reads every file.
bool request_full_rescan_of(const storage::Database& db, const util::Uuid& library_id,
                            std::optional<std::chrono::steady_clock::time_point> deadline);

} // namespace tarnwick::catalog
