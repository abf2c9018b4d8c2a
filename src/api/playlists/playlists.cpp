#include "api/playlists/playlists.hpp"

#include "api/auth/access.hpp"
#include "api/playlists/kept_listing.hpp"
#include "api/playlists/playlist_json.hpp"
#include "api/remembered_answer.hpp"
#include "catalog/read_support.hpp"
#include "http/api_error.hpp"
#include "media/media_headers.hpp"
#include "services/playlists/playlist_files.hpp"
#include "services/playlists/playlist_import.hpp"
#include "services/playlists/playlists.hpp"
#include "services/user_data/journalled_write.hpp"
#include "json/playlist_requests.hpp"

namespace tarnwick::api::playlists {

namespace {

template <class Value>
http::Response json_answer(const Value& value, int status = 200) {
    return http::json_response([&](std::string& out) { to_json(out, value); }, status);
}

} // namespace

util::Uuid path_playlist_id(const http::Request& request) {
    // The route's decoder has already refused anything that is no UUID.
    const auto id = util::Uuid::parse_any(request.param("playlist_id").value_or(""));
    if (!id) {
        throw http::ApiErrorException(http::ApiError::Kind::NotFound);
    }
    return *id;
}

services::user_data::Operation write_operation(const state::AppState& state,
                                               const http::Request& request) {
    const util::Uuid account = auth::caller(request).account_id;
    const auto ids = auth::operation_id(state, request, account);
    return services::user_data::Operation{account, ids.operation_id, ids.device_id};
}

// The playlist list and one playlist are remembered as their answers (api/remembered_answer.hpp):
// each is made of stored rows only, the songs' play counts among them.
namespace {

std::string listing_scope(const http::Request& request) {
    return json::PlaylistsQuery::from_query(request.query).include_public ? "public" : "own";
}

std::string playlist_scope(const http::Request& request) {
    return std::string(request.param("playlist_id").value_or(""));
}

} // namespace

http::Response list_playlists(const state::AppState& state, http::Request& request) {
    const auto query = json::PlaylistsQuery::from_query(request.query);
    const util::Uuid& account = auth::caller(request).account_id;
    // The listing's own keep (kept_listing.hpp) outlives a star elsewhere; the route remembers
    // the same answer under every table it read.
    std::shared_ptr<const http::KeptAnswer> kept;
    try {
        kept = std::static_pointer_cast<const http::KeptAnswer>(catalog::remembered_read(
            *state.db, storage::VerifiedKind::Playlists, account, listing_scope(request),
            [&]() -> std::shared_ptr<const void> {
                return catalog::guarded([&] {
                    auto conn = state.db->acquire(request.context.deadline);
                    return listing_answer(*state.db, *conn, account, query.include_public);
                });
            }));
    } catch (const json::BufferFull&) {
        return http::write_failure_response();
    }
    return http::kept_response(request, *kept);
}

std::optional<http::Response> list_playlists_at_once(const state::AppState& state,
                                                     http::Request& request) {
    return remembered_answer_at_once(state, request, storage::VerifiedKind::Playlists,
                                     listing_scope(request));
}

http::Response get_playlist(const state::AppState& state, http::Request& request) {
    const util::Uuid id = path_playlist_id(request);
    return remembered_answer(
        state, request, storage::VerifiedKind::Playlist, id.to_string(), [&](std::string& out) {
            write_playlist(out, services::playlists::load_playlist_text(
                                    *state.db, auth::caller(request).account_id, id,
                                    request.context.deadline));
        });
}

std::optional<http::Response> get_playlist_at_once(const state::AppState& state,
                                                   http::Request& request) {
    const auto id = util::Uuid::parse_any(playlist_scope(request));
    if (!id) {
        return std::nullopt;
    }
    return remembered_answer_at_once(state, request, storage::VerifiedKind::Playlist,
                                     id->to_string());
}

http::Response create_playlist(const state::AppState& state, http::Request& request) {
    const auto& body = request.body_as<json::CreatePlaylistRequest>();
    const services::user_data::Operation operation = write_operation(state, request);
    return json_answer(services::playlists::insert_playlist(
                           state, operation, body.name, body.track_ids, request.context.deadline),
                       201);
}

http::Response update_playlist(const state::AppState& state, http::Request& request) {
    const util::Uuid id = path_playlist_id(request);
    const auto& body = request.body_as<json::UpdatePlaylistRequest>();
    const services::user_data::Operation operation = write_operation(state, request);
    services::playlists::PlaylistUpdate update;
    for (const std::string& field : body.clear) {
        if (field != "comment") {
            throw http::ApiErrorException(http::ApiError::Kind::Validation);
        }
        update.clear_comment = true;
    }
    update.name = body.name;
    update.comment = body.comment;
    update.is_public = body.is_public;
    update.add = body.add;
    update.remove_indexes = body.remove_indexes;
    return json_answer(services::playlists::apply_playlist_update(state, operation, id, update,
                                                                  request.context.deadline));
}

http::Response delete_playlist(const state::AppState& state, http::Request& request) {
    const util::Uuid id = path_playlist_id(request);
    const services::user_data::Operation operation = write_operation(state, request);
    services::playlists::remove_playlist(state, operation, id, request.context.deadline);
    return http::empty_response(204);
}

http::Response export_playlist(const state::AppState& state, http::Request& request) {
    const util::Uuid id = path_playlist_id(request);
    const auto& caller = auth::caller(request);
    services::playlists::ExportedPlaylist file = services::playlists::export_playlist_file(
        *state.db, caller.account_id, id, request.context.deadline);
    const std::string disposition = tarnwick::media::playlist_disposition(file.name);
    if (!http::valid_header_value(disposition)) {
        return http::header_value_error();
    }
    http::Response response(200);
    response.headers.set("content-type", "audio/x-mpegurl; charset=utf-8");
    response.headers.set("content-disposition", disposition);
    response.body = std::move(file.body);
    return response;
}

http::Response import_playlist(const state::AppState& state, http::Request& request) {
    const auto query = json::ImportPlaylistQuery::from_query(request.query);
    const services::user_data::Operation operation = write_operation(state, request);
    services::playlists::ImportRequest import;
    if (query.library_id) {
        import.library_ids.push_back(*query.library_id);
    }
    import.name = query.name;
    import.body = request.body;
    import.dry_run = query.dry_run;
    const storage::rows::PlaylistImport outcome = services::playlists::import_playlist_file(
        state, operation, import, request.context.deadline);
    return json_answer(outcome, import_status(outcome));
}

} // namespace tarnwick::api::playlists
