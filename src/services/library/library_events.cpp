#include "services/library/library_events.hpp"

#include <boost/json/parse.hpp>

#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/service_error.hpp"
#include "util/ticker.hpp"

namespace tarnwick::services::library {

namespace {

constexpr std::int64_t millis_per_day = 86'400'000;
constexpr std::int64_t max_page = 500;

} // namespace

LibraryEvent decode_event_row(const storage::Row& row) {
    LibraryEvent event;
    event.cursor = storage::col_int(row, "cursor");
    event.entity_type = storage::col_text(row, "entity_type");
    event.entity_id = storage::decode_uuid(storage::col_text(row, "entity_id"));
    event.action = storage::col_text(row, "action");
    const std::string payload = storage::col_text(row, "payload_json");
    boost::system::error_code error;
    event.payload = boost::json::parse(payload, error);
    if (error) {
        throw storage::DecodeError::column_decode("payload_json", error.message());
    }
    event.changed_at = storage::col_int(row, "changed_at");
    if (const auto device = storage::col_opt_text(row, "origin_device_id")) {
        event.origin_device_id = storage::decode_uuid(*device);
    }
    return event;
}

LibraryEventPage read_page(const storage::Database& db, const util::Uuid& account,
                           const util::Uuid& library_id, std::int64_t after, std::int64_t limit) {
    if (after < 0 || limit < 1 || limit > max_page) {
        throw util::ServiceError::invalid();
    }
    try {
        auto conn = db.acquire();
        storage::ReadTransaction read(*conn);
        const std::string user = account.to_string();
        const std::string library = library_id.to_string();
        LibraryEventPage page;
        {
            auto stmt = conn->cached(
                "SELECT l.events_purged_through FROM library l JOIN library_member m ON "
                "m.library_id = l.id WHERE l.id = ? AND m.user_id = ?");
            stmt.bind(1, library).bind(2, user);
            const auto watermark = stmt.scalar_int();
            if (!watermark) {
                throw util::ServiceError::not_found();
            }
            page.purged_through = *watermark;
        }
        if (after < page.purged_through) {
            throw util::ServiceError::conflict();
        }
        auto stmt = conn->cached(
            "SELECT e.cursor, e.entity_type, e.entity_id, e.action, e.payload_json, e.changed_at, "
            "e.origin_device_id FROM library_event e JOIN library_member m ON m.library_id = "
            "e.library_id WHERE m.user_id = ? AND e.library_id = ? AND e.cursor > ? ORDER BY "
            "e.cursor LIMIT ?");
        stmt.bind(1, user).bind(2, library).bind(3, after).bind(4, limit + 1);
        std::int64_t rows = 0;
        for (storage::Row row : stmt.rows()) {
            if (++rows > limit) {
                page.has_more = true;
                break;
            }
            page.events.push_back(decode_event_row(row));
        }
        stmt.reset();
        page.next_cursor = page.events.empty() ? after : page.events.back().cursor;
        return page;
    } catch (const storage::Error& error) {
        throw util::ServiceError::database(error.what());
    }
}

bool acknowledge(const storage::Database& db, const util::Uuid& account,
                 const util::Uuid& library_id, const util::Uuid& device_id, std::int64_t cursor,
                 std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (cursor < 0) {
        return false;
    }
    try {
        const std::string user = account.to_string();
        const std::string library = library_id.to_string();
        const std::string device = device_id.to_string();
        auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        std::optional<std::int64_t> head;
        {
            // The head, with the device and the membership tested by the same query.
            auto stmt = tx->cached(
                "SELECT MAX(l.events_purged_through, COALESCE((SELECT MAX(e.cursor) FROM "
                "library_event e WHERE e.library_id = m.library_id), 0)) FROM library_member m "
                "JOIN device d ON d.user_id = m.user_id JOIN library l ON l.id = m.library_id "
                "WHERE m.library_id = ? AND m.user_id = ? AND d.id = ? AND d.revoked_at IS NULL");
            head = stmt.bind(1, library).bind(2, user).bind(3, device).scalar_int();
        }
        if (!head || cursor > *head) {
            return false; // rolled back when dropped
        }
        // SQLite's parser needs the WHERE for an upsert fed by a SELECT.
        tx->cached("INSERT INTO library_event_ack (library_id, device_id, cursor, "
                   "acknowledged_at) SELECT ?, ?, ?, ? WHERE EXISTS (SELECT 1 FROM device d "
                   "JOIN library_member m ON m.user_id = d.user_id WHERE d.id = ? AND "
                   "d.revoked_at IS NULL AND d.user_id = ? AND m.library_id = ?) "
                   "ON CONFLICT (library_id, device_id) DO UPDATE SET cursor = "
                   "MAX(cursor, excluded.cursor), acknowledged_at = excluded.acknowledged_at")
            .bind(1, library)
            .bind(2, device)
            .bind(3, cursor)
            .bind(4, util::now_millis())
            .bind(5, device)
            .bind(6, user)
            .bind(7, library)
            .run();
        const bool written = tx->changes() == 1;
        if (!written) {
            return false;
        }
        tx.commit();
        return true;
    } catch (const storage::Error& error) {
        throw util::ServiceError::database(error.what());
    }
}

TrimSummary trim_feeds(const services::ServiceState& state, std::int64_t now,
                       std::stop_token stop) {
    const storage::Database& db = *state.db;
    const std::int64_t days = state.services->library_event_retention_days;
    const std::int64_t cutoff = now - days * millis_per_day;
    const std::int64_t keep = state.services->library_event_retention_min;
    TrimSummary summary;
    try {
        std::vector<std::string> libraries;
        {
            auto conn = db.acquire();
            auto stmt = conn->cached("SELECT id FROM library");
            for (storage::Row row : stmt.rows()) {
                libraries.push_back(storage::col_text(row, "id"));
            }
        }
        // The condition shared by the count and the delete: old enough, and not among the
        // newest `keep` events of the library.
        constexpr std::string_view doomed =
            " FROM library_event WHERE library_id = ?1 AND changed_at < ?2 AND cursor <= (SELECT "
            "cursor FROM library_event WHERE library_id = ?3 ORDER BY cursor DESC LIMIT 1 OFFSET "
            "?4)";
        for (const auto& library : libraries) {
            if (stop.stop_requested()) {
                break;
            }
            std::int64_t removed = 0;
            std::int64_t devices = 0;
            {
                auto write = storage::write_lock(db);
                auto tx = storage::begin_immediate(db);
                std::optional<std::int64_t> highest;
                {
                    auto stmt =
                        tx->cached(std::string("SELECT COUNT(*) AS n, MAX(cursor) AS highest") +
                                   std::string(doomed));
                    stmt.bind(1, library).bind(2, cutoff).bind(3, library).bind(4, keep);
                    if (stmt.step()) {
                        removed = storage::col_int(stmt.row(), "n");
                        highest = storage::col_opt_int(stmt.row(), "highest");
                    }
                }
                if (!highest || removed == 0) {
                    continue; // the transaction rolls back, the write lock is released
                }
                tx->cached(std::string("DELETE") + std::string(doomed))
                    .bind(1, library)
                    .bind(2, cutoff)
                    .bind(3, library)
                    .bind(4, keep)
                    .run();
                std::int64_t previous = 0;
                {
                    auto stmt =
                        tx->cached("SELECT events_purged_through FROM library WHERE id = ?");
                    stmt.bind(1, library);
                    previous = stmt.scalar_int().value_or(0);
                }
                {
                    auto stmt = tx->cached("SELECT COUNT(*) FROM library_event_ack WHERE "
                                           "library_id = ? AND cursor >= ? AND cursor < ?");
                    stmt.bind(1, library).bind(2, previous).bind(3, *highest);
                    devices = stmt.scalar_int().value_or(0);
                }
                tx->cached("UPDATE library SET events_purged_through = "
                           "MAX(events_purged_through, ?) WHERE id = ?")
                    .bind(1, *highest)
                    .bind(2, library)
                    .run();
                tx.commit();
            }
            summary.events += removed;
            summary.libraries += 1;
            if (devices > 0) {
                util::log_info(log_target, "trimming this feed sent devices back to the catalogue",
                               {{"library", library}, {"devices", devices}});
                summary.devices += devices;
            }
        }
    } catch (const storage::Error& error) {
        throw util::ServiceError::database(error.what());
    }
    return summary;
}

namespace {

void trim_and_log(const services::ServiceState& state, std::stop_token stop) {
    try {
        const auto summary = trim_feeds(state, util::now_millis(), stop);
        if (summary.events > 0 || summary.libraries > 0 || summary.devices > 0) {
            util::log_info(log_target, "library event feeds trimmed",
                           {{"events", summary.events}, {"libraries", summary.libraries}});
        }
    } catch (const std::exception& error) {
        util::log_warn(log_target, "could not trim the library event feeds",
                       {{"error", error.what()}});
    }
}

} // namespace

void run_pruner(std::stop_token stop, services::ServiceState state) {
    util::run_every(stop, pruner_period, [&] { trim_and_log(state, stop); });
}

} // namespace tarnwick::services::library
