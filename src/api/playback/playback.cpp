#include "api/playback/playback.hpp"

#include "api/auth/access.hpp"
#include "api/playlists/playlists.hpp"
#include "api/user_data/user_data_json.hpp"
#include "catalog/read_support.hpp"
#include "http/api_error.hpp"
#include "media/tools.hpp"
#include "services/scrobbling/scrobble_enqueue.hpp"
#include "services/user_data/playback.hpp"
#include "util/service_error.hpp"
#include "json/user_data_requests.hpp"

namespace tarnwick::api::playback {

namespace {

constexpr std::uint64_t kDefaultHistory = 200;

} // namespace

void TranscodeStatusResponse::field_formats(json::Object& object) {
    json::Array formats = json::field_array(object, "formats", 3);
    for (const std::string_view format : {"mp3", "opus", "aac"}) {
        json::element_str(formats, format);
    }
    json::end_array(formats);
}

void TranscodeStatusResponse::to_json(std::string& out) const {
    json::Object obj = json::begin_object(out, 5);
    json::field_bool(obj, "available", available);
    obj.key("active");
    json::write_u64(out, active);
    obj.key("global_limit");
    json::write_u64(out, global_limit);
    obj.key("per_user_limit");
    json::write_u64(out, per_user_limit);
    field_formats(obj);
    json::end_object(obj);
}

http::Response create_scrobble(const state::AppState& state, http::Request& request) {
    const auto& body = request.body_as<json::ScrobbleRequest>();
    const services::user_data::Operation operation = playlists::write_operation(state, request);
    // The recorder claims the operation inside this frame's transaction: a replay rolls back
    // and announces nothing.
    services::user_data::frame(
        state, operation.account_id,
        [&](storage::Connection& tx) {
            const auto outcome = services::scrobbling::record_play(
                tx, operation.account_id, body.track_id, body.submission, body.played_at,
                operation.operation_id, operation.origin_device);
            storage::sync::SyncEventReceipt receipt = outcome.receipt;
            receipt.replayed = outcome.kind == services::scrobbling::PlayOutcome::Kind::Replayed;
            return std::vector<storage::sync::SyncEventReceipt>{std::move(receipt)};
        },
        request.context.deadline);
    return http::empty_response(204);
}

http::Response list_now_playing(const state::AppState& state, http::Request& request) {
    const auto entries =
        services::user_data::read_now_playing(*state.db, auth::caller(request).account_id);
    return http::json_response(
        [&](std::string& out) { user_data::write_list(out, std::span(entries)); });
}

http::Response list_history(const state::AppState& state, http::Request& request) {
    const auto query = json::HistoryQuery::from_query(request.query);
    const std::uint64_t limit = query.limit.value_or(kDefaultHistory);
    if (limit == 0 || limit > services::user_data::kMaxHistory) {
        throw util::ServiceError::invalid();
    }
    const util::Uuid account = auth::caller(request).account_id;
    auto conn =
        tarnwick::catalog::guarded([&] { return state.db->acquire(request.context.deadline); });
    const auto history = services::user_data::read_history(*conn, account, limit);
    return http::json_response(
        [&](std::string& out) { user_data::write_list(out, std::span(history)); });
}

http::Response get_queue(const state::AppState& state, http::Request& request) {
    // The songs from their kept texts: a queue of hundreds of songs is read whole on every visit.
    const auto queue = services::user_data::load_play_queue_texts(
        *state.db, auth::caller(request).account_id, request.context.deadline);
    return http::json_response([&](std::string& out) { user_data::write_queue(out, queue); });
}

http::Response save_queue(const state::AppState& state, http::Request& request) {
    const auto& body = request.body_as<json::SaveQueueRequest>();
    const services::user_data::Operation operation = playlists::write_operation(state, request);
    services::user_data::save_play_queue(state, operation, body.track_ids, body.current,
                                         body.position_ms, body.client, request.context.deadline);
    return http::empty_response(204);
}

http::Response transcode_status(const state::AppState& state, http::Request& /*request*/) {
    // Plain fields of the shared state, each read on its own without a lock.
    TranscodeStatusResponse status;
    if (state.media) {
        status.available = state.media->available;
        status.active = state.media->active.load();
        status.global_limit = state.media->transcode_global_limit;
        status.per_user_limit = state.media->transcode_per_user_limit;
    }
    return http::json_response([&](std::string& out) { status.to_json(out); });
}

} // namespace tarnwick::api::playback
