#include "services/scrobbling/scrobble_uncertain.hpp"

#include "services/service_state.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "storage/service_call.hpp"
#include "util/service_error.hpp"

namespace tarnwick::services::scrobbling {

namespace {

constexpr std::string_view list_sql =
    "SELECT o.public_id, l.provider, l.destination, o.played_at, o.attempts, o.last_failure,"
    " o.updated_at"
    " FROM scrobble_outbox AS o JOIN scrobble_link AS l ON l.id = o.link_id"
    " WHERE l.user_id = ?1 AND l.status <> 'unlinked' AND o.state = 'uncertain'"
    " AND o.retried_at IS NULL"
    " ORDER BY o.played_at DESC, o.id DESC";

constexpr std::string_view entry_link_sql =
    "SELECT l.provider, l.destination, l.destination_fingerprint"
    " FROM scrobble_outbox AS o JOIN scrobble_link AS l ON l.id = o.link_id"
    " WHERE o.public_id = ?1 AND l.user_id = ?2 AND l.status = 'active'";

constexpr std::string_view spend_retry_sql =
    "UPDATE scrobble_outbox SET retried_at = ?3"
    " WHERE public_id = ?1 AND state = 'uncertain' AND retried_at IS NULL"
    " AND link_id IN (SELECT id FROM scrobble_link WHERE user_id = ?2 AND status = 'active')"
    " RETURNING id";

constexpr std::string_view copy_sql =
    "INSERT INTO scrobble_outbox (public_id, link_id, play_event_id, retry_of, played_at, title,"
    " artists_json, album, album_artist, duration_ms, musicbrainz_recording_id, state,"
    " next_attempt_at, created_at, updated_at)"
    " SELECT ?2, link_id, play_event_id, id, played_at, title, artists_json, album,"
    " album_artist, duration_ms, musicbrainz_recording_id, 'pending', ?3, ?3, ?3"
    " FROM scrobble_outbox WHERE id = ?1";

constexpr std::string_view discard_sql =
    "UPDATE scrobble_outbox SET state = 'discarded', updated_at = ?3, terminal_at = ?3"
    " WHERE public_id = ?1 AND state = 'uncertain' AND retried_at IS NULL"
    " AND link_id IN (SELECT id FROM scrobble_link WHERE user_id = ?2 AND status <> 'unlinked')";

} // namespace

std::vector<storage::rows::UncertainScrobble> uncertain_scrobbles(const storage::Database& db,
                                                                  const util::Uuid& account_id) {
    return storage::service_call([&] {
        auto conn = db.acquire();
        auto statement = conn->cached(list_sql);
        statement.bind(1, account_id.to_string());
        std::vector<storage::rows::UncertainScrobble> out;
        for (const auto row : statement.rows()) {
            try {
                out.push_back(storage::rows::UncertainScrobble::from_row(row));
            } catch (const util::ServiceError& e) {
                // An entry that does not decode is a fault of the stored data, not of the
                // request: the list fails as a database failure.
                if (e.kind() != util::ServiceError::Kind::Invalid) {
                    throw;
                }
                throw util::ServiceError::database(
                    "an uncertain scrobble row could not be decoded");
            }
        }
        return out;
    });
}

util::Uuid retry_uncertain_scrobble(const storage::Database& db,
                                    const services::DomainServices& services,
                                    const util::Uuid& account_id, const util::Uuid& entry_id,
                                    std::int64_t now, Deadline deadline) {
    const std::string entry = entry_id.to_string();
    const std::string account = account_id.to_string();
    const util::Uuid copy_id = util::Uuid::v4();
    return storage::service_call([&] {
        const auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        std::optional<std::string> provider;
        std::optional<std::string> destination;
        std::optional<std::string> fingerprint;
        {
            auto statement = tx->cached(entry_link_sql);
            statement.bind(1, entry).bind(2, account);
            if (!statement.step()) {
                throw util::ServiceError::not_found();
            }
            const auto row = statement.row();
            provider = storage::col_text(row, "provider");
            destination = storage::col_opt_text(row, "destination");
            fingerprint = storage::col_opt_text(row, "destination_fingerprint");
        }
        // A link is retried only towards the machine it was made for.
        if (!destination || !fingerprint || !services.declared_destinations) {
            throw util::ServiceError::not_found();
        }
        const auto declared = services.declared_destinations->find({*provider, *destination});
        if (declared == services.declared_destinations->end() || declared->second != *fingerprint) {
            throw util::ServiceError::not_found();
        }
        std::optional<std::int64_t> row_id;
        {
            auto statement = tx->cached(spend_retry_sql);
            statement.bind(1, entry).bind(2, account).bind(3, now);
            if (statement.step()) {
                row_id = statement.row().integer(0);
            }
        }
        if (!row_id) {
            throw util::ServiceError::not_found();
        }
        tx->cached(copy_sql).bind(1, *row_id).bind(2, copy_id.to_string()).bind(3, now).run();
        tx.commit();
        return copy_id;
    });
}

void discard_uncertain_scrobble(const storage::Database& db, const util::Uuid& account_id,
                                const util::Uuid& entry_id, std::int64_t now, Deadline deadline) {
    const auto changed = storage::service_call([&] {
        const auto guard = storage::write_lock(db, deadline);
        auto conn = db.acquire(deadline);
        return conn->cached(discard_sql)
            .bind(1, entry_id.to_string())
            .bind(2, account_id.to_string())
            .bind(3, now)
            .run();
    });
    if (changed == 0) {
        throw util::ServiceError::not_found();
    }
}

} // namespace tarnwick::services::scrobbling
