#pragma once

// A library's change feed as read back: pages after a cursor, and the trim that deletes old
// events (keeping the newest ones of each library) and raises the library's watermark
// `events_purged_through`; the pruner runs the trim at start and every 24 hours after.
// Catalogue writers append to the feed with `catalog::record_library_event`.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "services/service_state.hpp"
#include "storage/sqlite.hpp"
#include "util/uuid.hpp"

namespace tarnwick::services::library {

inline constexpr std::string_view log_target = "tarnwick_server::services::library_events";
inline constexpr std::chrono::seconds pruner_period{86400};

struct LibraryEvent {
    std::int64_t cursor = 0;
    std::string entity_type;
    util::Uuid entity_id;
    std::string action;
    boost::json::value payload;
    std::int64_t changed_at = 0;
    std::optional<util::Uuid> origin_device_id;
};

struct LibraryEventPage {
    std::vector<LibraryEvent> events;
    std::int64_t next_cursor = 0;
    bool has_more = false;
    std::int64_t purged_through = 0;
};

struct TrimSummary {
    std::int64_t events = 0;
    std::int64_t libraries = 0;
    std::int64_t devices = 0;
};

// One row of the page query; a payload that is not JSON is a column-decode error.
LibraryEvent decode_event_row(const storage::Row& row);

// The member's page after `after` (0 or more; limit 1 to 500, else Invalid). NotFound for a
// library that does not exist or of which the account is no member; Conflict when `after` lies
// below the watermark.
LibraryEventPage read_page(const storage::Database& db, const util::Uuid& account,
                           const util::Uuid& library_id, std::int64_t after, std::int64_t limit);

// Records how far one of the account's own devices has read the library's feed: the stored
// cursor only ever rises. False (nothing written) for a negative cursor, a cursor above the
// feed head, a device that is not the account's or is revoked, a library of which the account
// is no member. A failure is ServiceError Database.
bool acknowledge(const storage::Database& db, const util::Uuid& account,
                 const util::Uuid& library_id, const util::Uuid& device_id, std::int64_t cursor,
                 std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// One pass over every library, each in its own immediate transaction under the write lock.
// `now` is the pass's clock; stops between libraries when `stop` is requested.
TrimSummary trim_feeds(const services::ServiceState& state, std::int64_t now,
                       std::stop_token stop = {});

// The pruner's loop, run on a thread of serve's task list: a pass at once, then one every
// `pruner_period` counted from the end of the first pass, until `stop` is requested.
void run_pruner(std::stop_token stop, services::ServiceState state);

} // namespace tarnwick::services::library
