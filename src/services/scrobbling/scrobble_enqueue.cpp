#include "services/scrobbling/scrobble_enqueue.hpp"

#include "catalog/access.hpp"
#include "storage/plays/play_rollups.hpp"
#include "storage/plays/play_summary.hpp"
#include "storage/service_call.hpp"
#include "util/assert.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"
#include "json/writer.hpp"

#include <boost/json/object.hpp>

namespace tarnwick::services::scrobbling {

namespace {

constexpr std::string_view kActiveLinksSql =
    "SELECT id FROM scrobble_link WHERE user_id=? AND status='active' ORDER BY provider";
constexpr std::string_view kEnvelopeSql =
    "SELECT COALESCE(ovr.title, t.title) AS title, t.album_title, alb.album_artist_name, "
    "t.duration_ms, COALESCE(ovr.musicbrainz_recording_id, t.musicbrainz_recording_id) AS "
    "musicbrainz_recording_id FROM track t LEFT JOIN album alb ON alb.id=t.album_id LEFT JOIN "
    "track_override ovr ON ovr.track_id=t.id WHERE t.id=?";
constexpr std::string_view kArtistsSql =
    "SELECT ar.name FROM track_participant tp JOIN artist ar ON ar.id=tp.artist_id WHERE "
    "tp.track_id=? AND tp.role='artist' ORDER BY tp.position";
constexpr std::string_view kInsertRowSql =
    "INSERT INTO scrobble_outbox (public_id, link_id, play_event_id, played_at, title, "
    "artists_json, album, album_artist, duration_ms, musicbrainz_recording_id, state, "
    "next_attempt_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending', ?, "
    "?, ?)";
constexpr std::string_view kPlayEventSql =
    "INSERT INTO play_event (user_id, track_id, submission, played_at) VALUES (?, ?, ?, ?)";
constexpr std::string_view kClearNowPlayingSql = "DELETE FROM now_playing WHERE user_id=?";
constexpr std::string_view kNowPlayingSql =
    "INSERT INTO now_playing (user_id, track_id, started_at, updated_at, player_name) VALUES (?, "
    "?, ?, ?, ?) ON CONFLICT (user_id) DO UPDATE SET track_id=excluded.track_id, "
    "started_at=excluded.started_at, updated_at=excluded.updated_at, "
    "player_name=excluded.player_name";

std::optional<std::string> optional_text(const storage::Row& row, int index) {
    if (row.is_null(index)) {
        return std::nullopt;
    }
    return std::string(row.text(index));
}

} // namespace

std::optional<ListenEnvelope> load_envelope(storage::Connection& transaction,
                                            const util::Uuid& track) {
    ListenEnvelope envelope;
    {
        auto stmt = transaction.cached(kEnvelopeSql);
        stmt.bind(1, track.to_string());
        if (!stmt.step()) {
            return std::nullopt;
        }
        const storage::Row row = stmt.row();
        envelope.title = std::string(row.text(0));
        envelope.album = optional_text(row, 1);
        envelope.album_artist = optional_text(row, 2);
        if (!row.is_null(3)) {
            envelope.duration_ms = row.integer(3);
        }
        envelope.musicbrainz_recording_id = optional_text(row, 4);
    }
    if (util::trim(envelope.title).empty()) {
        return std::nullopt; // the stored title stays untrimmed; a blank one is not sent
    }
    auto stmt = transaction.cached(kArtistsSql);
    stmt.bind(1, track.to_string());
    for (const auto row : stmt.rows()) {
        envelope.artists.emplace_back(row.text(0));
    }
    if (envelope.artists.empty()) {
        return std::nullopt;
    }
    return envelope;
}

void queue_listen(storage::Connection& transaction, const util::Uuid& account,
                  const util::Uuid& track, std::int64_t play_event_id, std::int64_t played_at) {
    std::vector<std::string> links;
    {
        auto stmt = transaction.cached(kActiveLinksSql);
        stmt.bind(1, account.to_string());
        for (const auto row : stmt.rows()) {
            links.emplace_back(row.text(0));
        }
    }
    if (links.empty()) {
        return;
    }
    const auto envelope = load_envelope(transaction, track);
    if (!envelope) {
        return;
    }
    std::string artists_json = json::new_buffer();
    auto array = json::begin_array(artists_json, envelope->artists.size());
    for (const std::string& name : envelope->artists) {
        json::element_str(array, name);
    }
    json::end_array(array);

    const std::int64_t now = util::now_millis();
    for (const std::string& link : links) {
        auto stmt = transaction.cached(kInsertRowSql);
        stmt.bind(1, util::Uuid::v4().to_string())
            .bind(2, link)
            .bind(3, play_event_id)
            .bind(4, played_at)
            .bind(5, envelope->title)
            .bind(6, artists_json)
            .bind(7, envelope->album)
            .bind(8, envelope->album_artist)
            .bind(9, envelope->duration_ms)
            .bind(10, envelope->musicbrainz_recording_id)
            .bind(11, now)
            .bind(12, now)
            .bind(13, now);
        stmt.run();
    }
}

PlayOutcome record_play(storage::Connection& transaction, const util::Uuid& account,
                        const util::Uuid& track, bool submission,
                        std::optional<std::int64_t> played_at, const util::Uuid& operation,
                        const std::optional<util::Uuid>& origin_device,
                        const std::optional<std::string>& player_name) {
    TW_ASSERT(transaction.in_transaction(),
              "a play is recorded inside the handler's write transaction");
    boost::json::object intent;
    intent["submission"] = submission;
    if (played_at) {
        intent["time"] = *played_at;
    } else {
        intent["time"] = nullptr;
    }
    const std::string track_text = track.to_string();
    const auto fingerprint = storage::sync::intent_hash(submission ? "scrobble" : "now-playing",
                                                        "track:" + track_text, intent);

    return storage::service_call([&]() -> PlayOutcome {
        storage::sync::Reservation reservation;
        try {
            reservation = storage::sync::reserve_operation(transaction, account, operation,
                                                           origin_device, fingerprint);
        } catch (const storage::sync::ReservationError& error) {
            throw error.to_service_error();
        }
        if (reservation.replay) {
            if (reservation.replay->entity_type != "scrobble") {
                throw util::ServiceError::conflict();
            }
            return {PlayOutcome::Kind::Replayed, *reservation.replay};
        }

        catalog::can_see_entity(transaction, "track", track, account);

        const std::int64_t now = util::now_millis();
        const std::int64_t at = played_at.value_or(now);
        // A time below the floor is almost always seconds sent where milliseconds belong: stored,
        // it would be a listen in 1970 that every scrobbling service refuses.
        if (at < min_played_at_ms || at > now + max_future_ms) {
            throw util::ServiceError::invalid();
        }
        std::int64_t play_event_id = 0;
        {
            auto stmt = transaction.cached(kPlayEventSql);
            stmt.bind(1, account.to_string())
                .bind(2, track_text)
                .bind(3, submission ? 1 : 0)
                .bind(4, at);
            stmt.run();
            play_event_id = transaction.last_insert_rowid();
        }
        if (submission) {
            storage::plays::count_track_play(transaction, account.to_string(), track_text, at);
            storage::plays::count_album_play(transaction, account.to_string(), track_text, at);
            queue_listen(transaction, account, track, play_event_id, at);
            auto stmt = transaction.cached(kClearNowPlayingSql);
            stmt.bind(1, account.to_string());
            stmt.run();
        } else {
            auto stmt = transaction.cached(kNowPlayingSql);
            stmt.bind(1, account.to_string())
                .bind(2, track_text)
                .bind(3, at)
                .bind(4, util::now_millis())
                .bind(5, player_name);
            stmt.run();
        }

        boost::json::object payload;
        payload["track_id"] = track_text;
        payload["submission"] = submission;
        payload["played_at"] = at;
        const boost::json::value event_payload(std::move(payload));
        const auto receipt = storage::sync::append_event(
            transaction, {account, operation, origin_device, "scrobble", track,
                          submission ? "append" : "upsert", event_payload, track});
        return {PlayOutcome::Kind::Recorded, receipt};
    });
}

} // namespace tarnwick::services::scrobbling
