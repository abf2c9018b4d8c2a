#include "api/sync/sync.hpp"

#include <new>
#include <stdexcept>

#include "api/auth/access.hpp"
#include "api/playlists/kept_listing.hpp"
#include "api/playlists/playlist_json.hpp"
#include "api/remembered_answer.hpp"
#include "api/shares/share_json.hpp"
#include "api/user_data/user_data_json.hpp"
#include "http/api_error.hpp"
#include "http/ingress.hpp"
#include "services/user_data/sync_snapshot.hpp"
#include "storage/service_call.hpp"
#include "storage/sync/sync_feed.hpp"
#include "json/requests.hpp"
#include "json/writer.hpp"

namespace tarnwick::api::sync {

namespace {

using http::ApiError;
using json::Array, json::BufferFull, json::Object, json::begin_array, json::begin_object,
    json::end_array, json::end_object, json::field_bool, json::field_i64, json::field_json_value,
    json::field_opt_str, json::field_opt_uuid, json::field_str, json::field_uuid, json::growing,
    json::write_record_list;

void write_change(std::string& out, const storage::sync::SyncChange& change) {
    Object obj = begin_object(out, 9);
    field_i64(obj, "cursor", change.cursor);
    field_uuid(obj, "event_id", change.event_id);
    field_uuid(obj, "operation_id", change.operation_id);
    field_opt_uuid(obj, "origin_device_id", change.origin_device_id);
    field_str(obj, "entity_type", change.entity_type);
    field_uuid(obj, "entity_id", change.entity_id);
    field_str(obj, "action", change.action);
    field_json_value(obj, "payload", change.payload);
    field_i64(obj, "changed_at", change.changed_at);
    end_object(obj);
}

void write_page(std::string& out, const storage::sync::SyncPage& page) {
    Object obj = begin_object(out, 3);
    obj.key("changes");
    write_record_list(obj.buffer(), page.changes, write_change);
    field_i64(obj, "next_cursor", page.next_cursor);
    field_bool(obj, "has_more", page.has_more);
    end_object(obj);
}

// Room for the whole body before the first byte: a snapshot runs to megabytes, and growing the
// buffer by doubling copied it over and over and touched fresh memory at each step. Generous on
// purpose, since pages reserved and never written cost nothing; a reservation refused leaves the
// writer growing the buffer itself.
void reserve_for(std::string& out, const services::user_data::SyncSnapshot& snapshot) {
    constexpr std::size_t song_bytes = 1536; // a song with its relations, about 1.2 kB
    constexpr std::size_t entry_bytes = 160; // a star, rating, play or share track id
    std::size_t songs = snapshot.bookmarks.size() + snapshot.bookmark_texts.bookmarks.size();
    for (const auto& entries : snapshot.playlists.entries) {
        songs += entries.size() + 1; // a repeated song's text is written again; the header
    }
    if (snapshot.queue) {
        songs += snapshot.queue->songs.size();
    }
    songs += snapshot.queue_texts.songs.size();
    std::size_t entries = snapshot.favorites.size() + snapshot.ratings.size() +
                          snapshot.history.size() + snapshot.shares.size();
    for (const auto& share : snapshot.shares) {
        entries += share.track_ids.size();
    }
    try {
        out.reserve(out.size() + songs * song_bytes + entries * entry_bytes);
    } catch (const std::exception&) {
        // Growing as it goes still works, or fails as the writer's own BufferFull.
    }
}

} // namespace

namespace {

// The bookmarks as `field_bookmarks` writes them, their songs from their texts.
void field_bookmark_texts(Object& obj, const services::user_data::BookmarkTexts& texts) {
    obj.key("bookmarks");
    std::string& out = obj.buffer();
    Array list = begin_array(out, texts.bookmarks.size());
    for (const auto& bookmark : texts.bookmarks) {
        list.next();
        Object b = begin_object(out, 5);
        field_i64(b, "position_ms", bookmark.position_ms);
        field_opt_str(b, "comment", bookmark.comment);
        field_i64(b, "created_at", bookmark.created_at);
        field_i64(b, "updated_at", bookmark.updated_at);
        b.key("song");
        json::growing([&] { texts.songs.append(out, bookmark.song); });
        end_object(b);
    }
    end_array(list);
}

// The snapshot's body. Its playlists from their written text when one is given, which is then
// not copied: the bytes before it go to `head` and `out` holds those after it, the answer being
// `head`, the text and `out` one after another.
void write_snapshot_with(std::string& out, const services::user_data::SyncSnapshot& snapshot,
                         const std::string* playlists_text, std::string* head = nullptr) {
    if (head == nullptr) {
        reserve_for(out, snapshot);
        if (playlists_text != nullptr) {
            try {
                out.reserve(out.size() + playlists_text->size());
            } catch (const std::exception&) {
            }
        }
    }
    Object obj = begin_object(out, 8);
    field_i64(obj, "cursor", snapshot.cursor);
    if (playlists_text != nullptr && head != nullptr) {
        obj.key("playlists");
        // The object writes on into the same string, emptied, after the shared text.
        *head = std::move(out);
        out = json::new_buffer();
        reserve_for(out, snapshot);
    } else if (playlists_text != nullptr) {
        field_json_value(obj, "playlists", *playlists_text);
    } else {
        obj.key("playlists");
        playlists::write_list(obj.buffer(), snapshot.playlists);
    }
    obj.key("favorites");
    user_data::write_list(obj.buffer(), snapshot.favorites);
    obj.key("ratings");
    user_data::write_list(obj.buffer(), snapshot.ratings);
    if (snapshot.queue_as_texts) {
        obj.key("queue");
        user_data::write_queue(obj.buffer(), snapshot.queue_texts);
    } else {
        user_data::field_queue(obj, snapshot.queue);
    }
    user_data::field_history(obj, snapshot.history);
    obj.key("shares");
    shares::write_list(obj.buffer(), snapshot.shares);
    if (snapshot.bookmarks_as_texts) {
        field_bookmark_texts(obj, snapshot.bookmark_texts);
    } else {
        user_data::field_bookmarks(obj, snapshot.bookmarks);
    }
    end_object(obj);
}

} // namespace

void write_snapshot(std::string& out, const services::user_data::SyncSnapshot& snapshot) {
    write_snapshot_with(out, snapshot, nullptr);
}

std::shared_ptr<const http::KeptAnswer> account_snapshot_answer(const state::AppState& state,
                                                                const util::Uuid& account,
                                                                bool through_ingress) {
    // The playlists are most of a snapshot's bytes, and their listing outlives the journal
    // event of a star elsewhere, which ends the snapshot itself: the answer holds the listing's
    // own text between the bytes before and after it, without copying it.
    std::shared_ptr<const http::KeptAnswer> playlists;
    const auto snapshot = services::user_data::load_snapshot(
        state, account, through_ingress,
        [&](storage::Connection& conn,
            const std::shared_ptr<const storage::VerifiedCache::Counters>& before) {
            playlists = playlists::listing_answer(*state.db, conn, account, false, before);
        });
    std::string out = json::new_buffer();
    if (!playlists || !playlists->text) {
        write_snapshot_with(out, snapshot, nullptr);
        return std::make_shared<const http::KeptAnswer>(std::move(out));
    }
    std::string head;
    write_snapshot_with(out, snapshot, playlists->text.get(), &head);
    // The listing's compressed piece is kept with its text: after a star the snapshot's gzip
    // form compresses only the bytes around it.
    return std::make_shared<const http::KeptAnswer>(std::vector<http::KeptAnswer::Piece>{
        {std::make_shared<const std::string>(std::move(head)), nullptr},
        {playlists->text, playlists->as_piece()},
        {std::make_shared<const std::string>(std::move(out)), nullptr}});
}

void write_account_snapshot(std::string& out, const state::AppState& state,
                            const util::Uuid& account, bool through_ingress) {
    const auto answer = account_snapshot_answer(state, account, through_ingress);
    try {
        out.reserve(out.size() + answer->size());
    } catch (const std::exception&) {
        throw json::BufferFull();
    }
    answer->append_to(out);
}

http::Response sync_changes(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    const auto query = json::AfterLimitQuery::from_query(request.query);
    try {
        const auto page = storage::service_call([&] {
            return storage::sync::read_changes(
                *state.db, caller.account_id, query.after.value_or(0),
                query.limit.value_or(storage::sync::default_page_limit));
        });
        return http::json_response([&](std::string& out) { write_page(out, page); });
    } catch (const storage::sync::CursorExpired&) {
        throw http::ApiErrorException(ApiError::Kind::CursorExpired);
    }
}

http::Response sync_ack(const state::AppState& state, http::Request& request) {
    const auto& body = request.body_as<json::SyncAckRequest>();
    const bool recorded = storage::service_call([&] {
        return storage::sync::acknowledge(*state.db, auth::caller(request).account_id,
                                          body.device_id, body.cursor, request.context.deadline);
    });
    if (!recorded) {
        throw http::ApiErrorException(ApiError::Kind::Validation);
    }
    return http::empty_response(204);
}

namespace {

std::string snapshot_scope(const http::Request& request) {
    return http::request_ingress_prefix(request) ? "ingress" : "direct";
}

} // namespace

http::Response sync_snapshot(const state::AppState& state, http::Request& request) {
    const bool through_ingress = http::request_ingress_prefix(request).has_value();
    const util::Uuid& account = auth::caller(request).account_id;
    std::shared_ptr<const http::KeptAnswer> kept;
    try {
        kept = std::static_pointer_cast<const http::KeptAnswer>(tarnwick::catalog::remembered_read(
            *state.db, storage::VerifiedKind::SyncSnapshot, account, snapshot_scope(request),
            [&]() -> std::shared_ptr<const void> {
                return account_snapshot_answer(state, account, through_ingress);
            }));
    } catch (const json::BufferFull&) {
        return http::write_failure_response();
    }
    return http::kept_response(request, *kept);
}

std::optional<http::Response> sync_snapshot_at_once(const state::AppState& state,
                                                    http::Request& request) {
    return remembered_answer_at_once(state, request, storage::VerifiedKind::SyncSnapshot,
                                     snapshot_scope(request));
}

} // namespace tarnwick::api::sync
