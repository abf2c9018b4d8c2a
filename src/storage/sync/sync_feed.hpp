#pragma once

// The read side of the sync journal: the changes feed (an account's events after a position,
// a bounded page at a time) and the devices' acknowledgements of how far they applied it.
// Positions are judged against the whole journal: a position below the oldest surviving event
// minus one is expired (events in the gap may have existed), and an acknowledgement may not pass
// the journal's highest cursor.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/database.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage::sync {

struct SyncChange {
    std::int64_t cursor = 0;
    util::Uuid event_id;
    util::Uuid operation_id;
    std::optional<util::Uuid> origin_device_id;
    std::string entity_type;
    util::Uuid entity_id;
    std::string action;
    std::string payload; // the stored compact JSON text, checked to parse
    std::int64_t changed_at = 0;
};

struct SyncPage {
    std::vector<SyncChange> changes;
    std::int64_t next_cursor = 0;
    bool has_more = false;
};

inline constexpr std::int64_t default_page_limit = 100;
inline constexpr std::int64_t max_page_limit = 500;

// A position the journal can no longer replay from.
class CursorExpired : public std::runtime_error {
public:
    CursorExpired() : std::runtime_error("sync cursor expired") {}
};

// One row of the page statement; a malformed identifier or payload is a `DecodeError`.
SyncChange decode_change_row(const storage::Row& row);

// The account's events after `after`, at most `limit` of them. `ServiceError` Invalid for a
// negative `after` or a limit outside 1 to 500, `CursorExpired`, or `storage::Error` (an
// undecodable row within the page included; the one beyond it is never decoded).
SyncPage read_changes(const storage::Database& db, const util::Uuid& account, std::int64_t after,
                      std::int64_t limit);

// The highest cursor of the whole journal, 0 when it is empty.
std::int64_t journal_max_cursor(storage::Connection& connection);

// Records that the account's device applied the journal up to `cursor`; the stored cursor never
// moves back. False (nothing written) for a negative cursor, one above the journal's highest,
// or a device that is not a live device of the account. Throws `storage::Error`.
bool acknowledge(const storage::Database& db, const util::Uuid& account,
                 const util::Uuid& device_id, std::int64_t cursor,
                 std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

} // namespace tarnwick::storage::sync
