#include "api/playlist_json.hpp"

#include "api/catalog_json.hpp"
#include "http/api_error.hpp"

namespace tarnwick::api_json {

using json_out::Object;

void to_json(std::string& out, const PlaylistItem& playlist) {
    Object obj = json_out::begin_object(out, 9);
    json_out::field_uuid(obj, "id", playlist.id);
    json_out::field_uuid(obj, "owner_id", playlist.owner_id);
    json_out::field_str(obj, "owner_username", playlist.owner_username);
    json_out::field_str(obj, "name", playlist.name);
    json_out::field_opt_str(obj, "comment", playlist.comment);
    json_out::field_bool(obj, "public", playlist.is_public);
    json_out::field_i64(obj, "created_at", playlist.created_at);
    json_out::field_i64(obj, "updated_at", playlist.updated_at);
    field_song_list(obj, "songs", playlist.songs);
    json_out::end_object(obj);
}

void write_list(std::string& out, std::span<const PlaylistItem> playlists) {
    json_out::write_record_list(
        out, playlists, [](std::string& buffer, const PlaylistItem& p) { to_json(buffer, p); });
}

void to_json(std::string& out, const UnresolvedEntry& entry) {
    Object obj = json_out::begin_object(out, 4);
    obj.key("line");
    json_out::write_u64(out, entry.line);
    json_out::field_str(obj, "entry", entry.entry);
    json_out::field_opt_str(obj, "title", entry.title);
    json_out::field_str(obj, "reason", unresolved_reason_text(entry.reason));
    json_out::end_object(obj);
}

void to_json(std::string& out, const PlaylistImport& report) {
    Object obj = json_out::begin_object(out, 6);
    if (report.playlist) {
        obj.key("playlist");
        to_json(out, *report.playlist);
    } else {
        json_out::field_null(obj, "playlist");
    }
    json_out::field_str(obj, "name", report.name);
    json_out::field_str(obj, "encoding", http::lower_ascii(report.encoding));
    obj.key("entries");
    json_out::write_u64(out, report.entries);
    obj.key("resolved");
    json_out::write_u64(out, report.resolved);
    json_out::field_record_list(
        obj, "unresolved", report.unresolved,
        [](std::string& buffer, const UnresolvedEntry& entry) { to_json(buffer, entry); });
    json_out::end_object(obj);
}

int import_status(const PlaylistImport& report) noexcept {
    return report.playlist ? 201 : 200;
}

void to_json(std::string& out, const smart_playlists::SmartPlaylistItem& playlist) {
    Object obj = json_out::begin_object(out, playlist.songs ? 13 : 12);
    json_out::field_uuid(obj, "id", playlist.id);
    json_out::field_uuid(obj, "owner_id", playlist.owner_id);
    json_out::field_str(obj, "owner_username", playlist.owner_username);
    json_out::field_str(obj, "name", playlist.name);
    json_out::field_opt_str(obj, "comment", playlist.comment);
    json_out::field_bool(obj, "public", playlist.is_public);
    obj.key("rules");
    playlist.rules.write_json(obj.buffer());
    json_out::field_i64(obj, "created_at", playlist.created_at);
    json_out::field_i64(obj, "updated_at", playlist.updated_at);
    json_out::field_opt_i64(obj, "evaluated_at", playlist.evaluated_at);
    json_out::field_opt_i64(obj, "song_count", playlist.song_count);
    json_out::field_opt_i64(obj, "duration_ms", playlist.duration_ms);
    if (playlist.songs) {
        field_song_list(obj, "songs", *playlist.songs);
    }
    json_out::end_object(obj);
}

void write_list(std::string& out, std::span<const smart_playlists::SmartPlaylistItem> playlists) {
    json_out::write_record_list(
        out, playlists, [](std::string& buffer, const smart_playlists::SmartPlaylistItem& p) {
            to_json(buffer, p);
        });
}

void to_json(std::string& out, const smart_playlists::SmartPlaylistPreview& preview) {
    Object obj = json_out::begin_object(out, 3);
    json_out::field_i64(obj, "song_count", preview.song_count);
    json_out::field_i64(obj, "duration_ms", preview.duration_ms);
    field_song_list(obj, "songs", preview.songs);
    json_out::end_object(obj);
}

void to_json(std::string& out, const radio::RadioStation& station) {
    Object obj = json_out::begin_object(out, 8);
    json_out::field_uuid(obj, "id", station.id);
    json_out::field_str(obj, "name", station.name);
    json_out::field_str(obj, "stream_url", station.stream_url);
    json_out::field_opt_str(obj, "homepage_url", station.homepage_url);
    json_out::field_opt_str(obj, "image_url", station.image_url);
    json_out::field_opt_str(obj, "artwork_hash", station.artwork_hash);
    json_out::field_i64(obj, "created_at", station.created_at);
    json_out::field_i64(obj, "updated_at", station.updated_at);
    json_out::end_object(obj);
}

} // namespace tarnwick::api_json

namespace tarnwick::http {

Response RuleErrorResponse::to_json(const smart_playlists::RuleRefusal& refusal) {
    return rule_error_response(refusal.message, refusal.at);
}

Response RuleErrorResponse::to_json(const ServiceError& error) {
    if (error.kind() == ServiceError::Kind::Unavailable) {
        return evaluation_budget_response();
    }
    return error::from_catalog_error(error).into_response();
}

} // namespace tarnwick::http
