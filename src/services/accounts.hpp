#pragma once

// The account administration services the JSON API and the command line share.

#include <optional>
#include <vector>

#include "util/uuid.hpp"

namespace tarnwick::database {
class Database;
}

namespace tarnwick::access {

// The libraries an account is to see: every library (in id order) when no list is given,
// otherwise the given ids without repeats, in the order of their first occurrence. NotFound
// when an id names no library; an empty list stays empty.
std::vector<util::Uuid> all_library_ids(const database::Database& db,
                                        const std::optional<std::vector<util::Uuid>>& requested);

} // namespace tarnwick::access
