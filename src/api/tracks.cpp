#include "api/tracks.hpp"

#include "api/access.hpp"
#include "api/catalog_json.hpp"
#include "catalog/songs.hpp"
#include "http/api_error.hpp"
#include "library/track_metadata.hpp"
#include "json/requests.hpp"
#include "json/writer.hpp"

namespace tarnwick::tracks_api {

namespace {

// A path identifier the route already checked is a UUID.
util::Uuid path_id(const http::Request& request, std::string_view name) {
    auto id = util::Uuid::parse_any(request.param(name).value_or(""));
    if (!id) {
        throw http::ApiErrorException(http::ApiError::Kind::NotFound);
    }
    return *id;
}

void write_title(json_out::Object& object, const std::string& title) {
    json_out::field_str(object, "title", title);
}
void write_title(json_out::Object& object, const std::optional<std::string>& title) {
    json_out::field_opt_str(object, "title", title);
}

// The seven fields the file and the correction both have, in their order.
template <class Fields>
void write_scalars(json_out::Object& object, const Fields& f) {
    write_title(object, f.title);
    json_out::field_opt_str(object, "sort_title", f.sort_title);
    json_out::field_opt_i64(object, "year", f.year);
    json_out::field_opt_i64(object, "track_number", f.track_number);
    json_out::field_opt_i64(object, "disc_number", f.disc_number);
    json_out::field_opt_str(object, "musicbrainz_recording_id", f.musicbrainz_recording_id);
    json_out::field_opt_str(object, "comment", f.comment);
}

} // namespace

void to_json(std::string& out, const TrackRecord& t) {
    auto object = json_out::begin_object(out, 13);
    json_out::field_uuid(object, "id", t.id);
    json_out::field_uuid(object, "library_id", t.library_id);
    json_out::field_str(object, "relative_path", t.relative_path);
    json_out::field_str(object, "title", t.title);
    json_out::field_opt_str(object, "album", t.album);
    json_out::field_opt_str(object, "artist", t.artist);
    json_out::field_opt_uuid(object, "artist_id", t.artist_id);
    json_out::field_opt_str(object, "genre", t.genre);
    json_out::field_i64(object, "duration_ms", t.duration_ms);
    json_out::field_opt_str(object, "codec", t.codec);
    json_out::field_opt_str(object, "artwork_hash", t.artwork_hash);
    json_out::field_str(object, "full_hash", t.full_hash);
    json_out::field_bool(object, "available", t.available);
    json_out::end_object(object);
}

void detail_to_json(std::string& out, const SongItem& song) {
    auto object = json_out::begin_object(out, api_json::song_item_members + 1);
    api_json::write_fields(object, song);
    json_out::field_str(object, "relative_path", song.relative_path);
    json_out::end_object(object);
}

void to_json(std::string& out, const TrackOverrides& overrides) {
    auto object = json_out::begin_object(out, 2);
    auto source = json_out::field_object(object, "source", 7);
    write_scalars(source, overrides.source);
    json_out::end_object(source);
    auto values = json_out::field_object(object, "overrides", 9);
    write_scalars(values, overrides.overrides);
    json_out::field_opt_string_list(values, "artists", overrides.overrides.artists);
    json_out::field_opt_string_list(values, "genres", overrides.overrides.genres);
    json_out::end_object(values);
    json_out::end_object(object);
}

http::Response list_tracks(const services::AppState& state, http::Request& request) {
    const util::Uuid library = path_id(request, "library_id");
    const auto query = TrackListQuery::from_query(request.query);
    const auto records = tracks::library_tracks(*state.db, access::caller(request).account_id,
                                                library, query.q, query.offset, query.limit);
    return http::api_response::json([&](std::string& out) {
        json_out::write_record_list(
            out, records, [](std::string& buffer, const TrackRecord& t) { to_json(buffer, t); });
    });
}

http::Response get_track(const services::AppState& state, http::Request& request) {
    const util::Uuid ids[] = {path_id(request, "track_id")};
    const auto songs = songs::songs_by_ids(*state.db, ids, access::caller(request).account_id);
    if (songs.empty()) {
        throw http::ApiErrorException(http::ApiError::Kind::NotFound);
    }
    return http::api_response::json([&](std::string& out) { detail_to_json(out, songs.front()); });
}

http::Response get_track_overrides(const services::AppState& state, http::Request& request) {
    const util::Uuid track = path_id(request, "track_id");
    const auto overrides =
        tracks::track_overrides(*state.db, access::caller(request).account_id, track);
    return http::api_response::json([&](std::string& out) { to_json(out, overrides); });
}

http::Response update_track(const services::AppState& state, http::Request& request) {
    const util::Uuid track = path_id(request, "track_id");
    const util::Uuid& account = access::caller(request).account_id;
    const auto device = access::device_id(state, request, account);
    if (!state.scanner) {
        throw http::ApiErrorException(http::ApiError::Kind::ServiceUnavailable);
    }
    const auto song = track_metadata::set_correction(*state.db, *state.scanner, account, track,
                                                     request.body_as<TrackMetadataPatch>(), device,
                                                     request.context.deadline);
    return http::api_response::json([&](std::string& out) { api_json::to_json(out, song); });
}

} // namespace tarnwick::tracks_api
