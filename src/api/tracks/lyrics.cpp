#include "api/tracks/lyrics.hpp"

#include "api/auth/access.hpp"
#include "http/api_error.hpp"
#include "media/media_headers.hpp"
#include "services/lyrics/lyrics_uploads.hpp"
#include "json/query.hpp"
#include "json/writer.hpp"

namespace tarnwick::api::tracks {

namespace {

util::Uuid track_of(const http::Request& request) {
    // The route's path decoding has refused anything that is no UUID.
    auto id = util::Uuid::parse_any(request.param("track_id").value_or(""));
    if (!id) {
        throw http::ApiErrorException(http::ApiError::Kind::NotFound);
    }
    return *id;
}

tarnwick::catalog::RemoteLyrics remote_of(const state::AppState& state) {
    return state.services ? state.services->remote_lyrics : tarnwick::catalog::RemoteLyrics{};
}

void write_sheet(std::string& out, const storage::rows::StructuredLyrics& sheet) {
    auto object = json::begin_object(out, 6);
    if (sheet.displayArtist) {
        json::field_str(object, "displayArtist", *sheet.displayArtist);
    } else {
        json::field_null(object, "displayArtist");
    }
    json::field_str(object, "displayTitle", sheet.displayTitle);
    json::field_str(object, "lang", sheet.lang);
    json::field_bool(object, "synced", sheet.synced);
    object.key("line");
    auto lines = json::begin_array(out, sheet.line.size());
    for (const auto& line : sheet.line) {
        lines.next();
        auto entry = json::begin_object(out, 2);
        json::field_opt_i64(entry, "start", line.start);
        json::field_str(entry, "value", line.value);
        json::end_object(entry);
    }
    json::end_array(lines);
    json::field_opt_str(object, "source", sheet.source);
    json::end_object(object);
}

// The format segment is compared byte for byte, after the caller was authenticated.
storage::lyrics::LyricsSheetFormat format_of(const http::Request& request) {
    const auto format = storage::lyrics::parse_format(request.param("format").value_or(""));
    if (!format) {
        throw http::ApiErrorException(http::ApiError::Kind::NotFound);
    }
    return *format;
}

http::Response sheets_answer(const state::AppState& state, const util::Uuid& account,
                             const util::Uuid& track) {
    storage::rows::LyricsList list{
        track, services::lyrics::lyrics_sheets(*state.db, account, track, remote_of(state))};
    return http::json_response([&](std::string& out) { to_json(out, list); });
}

constexpr json::Member file_members[] = {
    json::member("format", json::Kind::String).optional(),
};

} // namespace

const json::RecordDecl file_query{"LyricsFileQuery", file_members};

void to_json(std::string& out, const storage::rows::LyricsList& list) {
    auto object = json::begin_object(out, 2);
    json::field_uuid(object, "trackId", list.trackId);
    object.key("structuredLyrics");
    auto sheets = json::begin_array(out, list.structuredLyrics.size());
    for (const auto& sheet : list.structuredLyrics) {
        sheets.next();
        write_sheet(out, sheet);
    }
    json::end_array(sheets);
    json::end_object(object);
}

http::Response get_track_lyrics(const state::AppState& state, http::Request& request) {
    const util::Uuid track = track_of(request);
    const util::Uuid account = auth::caller(request).account_id;
    return sheets_answer(state, account, track);
}

http::Response get_track_lyrics_file(const state::AppState& state, http::Request& request) {
    const util::Uuid track = track_of(request);
    const util::Uuid account = auth::caller(request).account_id;
    const auto query = json::decode_query(file_query, request.query);
    std::optional<storage::lyrics::LyricsSheetFormat> format;
    if (query[0].set()) {
        format = storage::lyrics::parse_format(query[0].text);
        if (!format) {
            throw http::ApiErrorException(http::ApiError::Kind::NotFound);
        }
    }
    auto file = services::lyrics::lyrics_file(*state.db, account, track, format, remote_of(state));
    http::Response response(200);
    response.headers.set("content-type", "application/octet-stream");
    response.headers.set("content-disposition", tarnwick::media::attachment_disposition(file.name));
    response.headers.set("x-content-type-options", "nosniff");
    response.body = std::move(file.body);
    return response;
}

http::Response put_track_lyrics(const state::AppState& state, http::Request& request) {
    const util::Uuid track = track_of(request);
    const util::Uuid account = auth::caller(request).account_id;
    const auto format = format_of(request);
    services::lyrics::store_upload(*state.db, account, track, format, request.body,
                                   request.context.deadline);
    // Read after the write lock is released; a failure here leaves the stored upload.
    return sheets_answer(state, account, track);
}

http::Response delete_track_lyrics(const state::AppState& state, http::Request& request) {
    const util::Uuid track = track_of(request);
    const util::Uuid account = auth::caller(request).account_id;
    const auto format = format_of(request);
    services::lyrics::delete_upload(*state.db, account, track, format, request.context.deadline);
    return http::Response(204);
}

} // namespace tarnwick::api::tracks
