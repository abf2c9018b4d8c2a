#include "api/tracks/tracks.hpp"

#include <memory>

#include "api/auth/access.hpp"
#include "api/catalog/catalog_json.hpp"
#include "catalog/remembered.hpp"
#include "catalog/songs.hpp"
#include "http/api_error.hpp"
#include "http/kept_answer.hpp"
#include "library/lifecycle/track_metadata.hpp"
#include "json/requests.hpp"
#include "json/writer.hpp"

namespace tarnwick::api::tracks {

namespace {

// A path identifier the route already checked is a UUID.
util::Uuid path_id(const http::Request& request, std::string_view name) {
    auto id = util::Uuid::parse_any(request.param(name).value_or(""));
    if (!id) {
        throw http::ApiErrorException(http::ApiError::Kind::NotFound);
    }
    return *id;
}

void write_title(json::Object& object, const std::string& title) {
    json::field_str(object, "title", title);
}
void write_title(json::Object& object, const std::optional<std::string>& title) {
    json::field_opt_str(object, "title", title);
}

// The seven fields the file and the correction both have, in their order.
template <class Fields>
void write_scalars(json::Object& object, const Fields& f) {
    write_title(object, f.title);
    json::field_opt_str(object, "sort_title", f.sort_title);
    json::field_opt_i64(object, "year", f.year);
    json::field_opt_i64(object, "track_number", f.track_number);
    json::field_opt_i64(object, "disc_number", f.disc_number);
    json::field_opt_str(object, "musicbrainz_recording_id", f.musicbrainz_recording_id);
    json::field_opt_str(object, "comment", f.comment);
}

// A page of the track list as its JSON text with the whole list's length, remembered until a
// commit writes a table either read (catalog/remembered.hpp): the answer a new read gives, since
// every value in it is a stored row. Its compressed forms are kept beside it
// (http/kept_answer.hpp).
struct KeptPage : http::KeptAnswer {
    KeptPage(std::string json, std::int64_t total)
        : http::KeptAnswer(std::move(json)), total(total) {}
    std::int64_t total;
};

// The kept page's answer with the list's length beside it, so that a client sizes its list at
// once.
http::Response counted(http::Response response, const KeptPage& page) {
    response.headers.set("X-Total-Count", std::to_string(page.total));
    return response;
}

// What the page's answer depends on besides the account: the library and the query as given.
std::string page_scope(const util::Uuid& library, const json::TrackListQuery& query) {
    std::string scope = library.to_string();
    scope += query.offset ? "\n" + std::to_string(*query.offset) : "\n-";
    scope += query.limit ? "\n" + std::to_string(*query.limit) : "\n-";
    if (query.q) {
        scope += "\nq ";
        scope += *query.q;
    }
    return scope;
}

} // namespace

void to_json(std::string& out, const storage::rows::TrackRecord& t) {
    auto object = json::begin_object(out, 13);
    json::field_uuid(object, "id", t.id);
    json::field_uuid(object, "library_id", t.library_id);
    json::field_str(object, "relative_path", t.relative_path);
    json::field_str(object, "title", t.title);
    json::field_opt_str(object, "album", t.album);
    json::field_opt_str(object, "artist", t.artist);
    json::field_opt_uuid(object, "artist_id", t.artist_id);
    json::field_opt_str(object, "genre", t.genre);
    json::field_i64(object, "duration_ms", t.duration_ms);
    json::field_opt_str(object, "codec", t.codec);
    json::field_opt_str(object, "artwork_hash", t.artwork_hash);
    json::field_str(object, "full_hash", t.full_hash);
    json::field_bool(object, "available", t.available);
    json::end_object(object);
}

void detail_to_json(std::string& out, const storage::rows::SongItem& song) {
    auto object = json::begin_object(out, catalog::song_item_members + 1);
    catalog::write_fields(object, song);
    json::field_str(object, "relative_path", song.relative_path);
    json::end_object(object);
}

void to_json(std::string& out, const tarnwick::catalog::TrackOverrides& overrides) {
    auto object = json::begin_object(out, 2);
    auto source = json::field_object(object, "source", 7);
    write_scalars(source, overrides.source);
    json::end_object(source);
    auto values = json::field_object(object, "overrides", 9);
    write_scalars(values, overrides.overrides);
    json::field_opt_string_list(values, "artists", overrides.overrides.artists);
    json::field_opt_string_list(values, "genres", overrides.overrides.genres);
    json::end_object(values);
    json::end_object(object);
}

http::Response list_tracks(const state::AppState& state, http::Request& request) {
    const util::Uuid library = path_id(request, "library_id");
    const auto query = json::TrackListQuery::from_query(request.query);
    const util::Uuid& account = auth::caller(request).account_id;
    std::shared_ptr<const KeptPage> page;
    try {
        // A refusal (not a member, bad paging) or a failed read is thrown, never kept.
        page = std::static_pointer_cast<const KeptPage>(tarnwick::catalog::remembered_read(
            *state.db, storage::VerifiedKind::TrackListPage, account, page_scope(library, query),
            [&]() -> std::shared_ptr<const void> {
                const auto records = tarnwick::catalog::library_tracks(
                    *state.db, account, library, query.q, query.offset, query.limit);
                std::string out = json::new_buffer();
                json::write_record_list(
                    out, records, [](std::string& buffer, const storage::rows::TrackRecord& t) {
                        to_json(buffer, t);
                    });
                const auto total =
                    tarnwick::catalog::count_library_tracks(*state.db, account, library, query.q);
                return std::make_shared<const KeptPage>(std::move(out), total);
            }));
    } catch (const json::BufferFull&) {
        return http::write_failure_response();
    }
    return counted(http::kept_response(request, *page), *page);
}

std::optional<http::Response> list_tracks_at_once(const state::AppState& state,
                                                  http::Request& request) {
    // Only a page this account was answered while its tables stand, in a form already made;
    // anything else goes to a worker and is answered there.
    if (!state.db || !request.context.principal) {
        return std::nullopt;
    }
    const auto library = util::Uuid::parse_any(request.param("library_id").value_or(""));
    if (!library) {
        return std::nullopt;
    }
    const auto query = json::TrackListQuery::from_query(request.query);
    const auto page = tarnwick::catalog::kept<KeptPage>(
        *state.db, storage::VerifiedKind::TrackListPage, request.context.principal->account_id,
        page_scope(*library, query));
    if (!page) {
        return std::nullopt;
    }
    auto response = http::kept_response_at_once(request, *page);
    if (!response) {
        return std::nullopt;
    }
    return counted(std::move(*response), *page);
}

http::Response get_track(const state::AppState& state, http::Request& request) {
    const util::Uuid ids[] = {path_id(request, "track_id")};
    const auto songs =
        tarnwick::catalog::songs_by_ids(*state.db, ids, auth::caller(request).account_id);
    if (songs.empty()) {
        throw http::ApiErrorException(http::ApiError::Kind::NotFound);
    }
    return http::json_response([&](std::string& out) { detail_to_json(out, songs.front()); });
}

http::Response get_track_overrides(const state::AppState& state, http::Request& request) {
    const util::Uuid track = path_id(request, "track_id");
    const auto overrides =
        tarnwick::catalog::track_overrides(*state.db, auth::caller(request).account_id, track);
    return http::json_response([&](std::string& out) { to_json(out, overrides); });
}

http::Response update_track(const state::AppState& state, http::Request& request) {
    const util::Uuid track = path_id(request, "track_id");
    const util::Uuid& account = auth::caller(request).account_id;
    const auto device = auth::device_id(state, request, account);
    if (!state.scanner) {
        throw http::ApiErrorException(http::ApiError::Kind::ServiceUnavailable);
    }
    const auto song = library::lifecycle::set_correction(
        *state.db, *state.scanner, account, track, request.body_as<json::TrackMetadataPatch>(),
        device, request.context.deadline);
    return http::json_response([&](std::string& out) { catalog::to_json(out, song); });
}

} // namespace tarnwick::api::tracks
