#include "api/playlists/playlist_json.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "api/catalog/catalog_json.hpp"
#include "http/api_error.hpp"

namespace tarnwick::api::playlists {

using json::Object;

namespace {

// About what one song of a playlist takes written, a little over (ids, texts, the reader's
// figures): a long list is then written into one buffer instead of being copied at every
// doubling of a growing one.
constexpr std::size_t kSongTextEstimate = 1280;
constexpr std::size_t kPlaylistTextEstimate = 512;

// Room for `extra` more bytes, growing at least twofold so that calls for one item after another
// never copy the buffer each time. Only a hint: when the room cannot be had, the writers fail as
// the buffer grows.
void make_room(std::string& out, std::size_t extra) {
    const std::size_t wanted = out.size() + extra;
    if (wanted <= out.capacity()) {
        return;
    }
    try {
        out.reserve(std::max(wanted, 2 * out.capacity()));
    } catch (const std::length_error&) {
    } catch (const std::bad_alloc&) {
    }
}

// Every member of a playlist but its songs, which come last.
void write_header(Object& obj, const storage::rows::PlaylistItem& playlist) {
    json::field_uuid(obj, "id", playlist.id);
    json::field_uuid(obj, "owner_id", playlist.owner_id);
    json::field_str(obj, "owner_username", playlist.owner_username);
    json::field_str(obj, "name", playlist.name);
    json::field_opt_str(obj, "comment", playlist.comment);
    json::field_bool(obj, "public", playlist.is_public);
    json::field_i64(obj, "created_at", playlist.created_at);
    json::field_i64(obj, "updated_at", playlist.updated_at);
}

} // namespace

void to_json(std::string& out, const storage::rows::PlaylistItem& playlist) {
    make_room(out, kPlaylistTextEstimate + playlist.songs.size() * kSongTextEstimate);
    Object obj = json::begin_object(out, 9);
    write_header(obj, playlist);
    catalog::field_song_list(obj, "songs", playlist.songs);
    json::end_object(obj);
}

void write_list(std::string& out, std::span<const storage::rows::PlaylistItem> playlists) {
    json::write_record_list(
        out, playlists,
        [](std::string& buffer, const storage::rows::PlaylistItem& p) { to_json(buffer, p); });
}

namespace {

// Where in `out` a song's text was first written, so that a later entry repeats it.
struct Written {
    std::size_t at = 0;
    std::size_t length = 0;
};

void repeat(std::string& out, const Written& text) {
    make_room(out, text.length);
    json::growing([&] { out.append(out, text.at, text.length); });
}

// The listing's playlist `i`, as `to_json` writes the playlist holding its songs.
void write_listed(std::string& out, const services::playlists::PlaylistListing& listing,
                  std::size_t i, std::vector<Written>& written) {
    const std::vector<std::uint32_t>& songs = listing.entries[i];
    Object obj = json::begin_object(out, 9);
    write_header(obj, listing.playlists[i]);
    obj.key("songs");
    json::Array list = json::begin_array(out, songs.size());
    const bool texts = listing.songs.empty();
    for (const std::uint32_t song : songs) {
        list.next();
        Written& text = written[song];
        if (text.length != 0) {
            repeat(out, text);
            continue;
        }
        text.at = out.size();
        if (texts) {
            make_room(out, listing.texts.length_of(song));
            json::growing([&] { listing.texts.append(out, song); });
        } else {
            catalog::to_json(out, listing.songs[song]);
        }
        text.length = out.size() - text.at;
    }
    json::end_array(list);
    json::end_object(obj);
}

std::size_t listed_songs(const services::playlists::PlaylistListing& listing) {
    return listing.songs.empty() ? listing.texts.size() : listing.songs.size();
}

void make_room_for(std::string& out, const services::playlists::PlaylistListing& listing) {
    std::size_t entries = 0;
    for (const auto& songs : listing.entries) {
        entries += songs.size();
    }
    const std::size_t song_bytes =
        listing.songs.empty() ? listing.texts.bytes()
                              : std::min(entries, listing.songs.size()) * kSongTextEstimate;
    make_room(out, listing.playlists.size() * kPlaylistTextEstimate + song_bytes + entries * 2);
}

} // namespace

void write_list(std::string& out, const services::playlists::PlaylistListing& listing) {
    make_room_for(out, listing);
    std::vector<Written> written(listed_songs(listing));
    json::Array array = json::begin_array(out, listing.playlists.size());
    for (std::size_t i = 0; i < listing.playlists.size(); ++i) {
        array.next();
        write_listed(out, listing, i, written);
    }
    json::end_array(array);
}

void write_playlist(std::string& out, const services::playlists::PlaylistListing& listing) {
    if (listing.playlists.empty()) {
        return;
    }
    make_room_for(out, listing);
    std::vector<Written> written(listed_songs(listing));
    write_listed(out, listing, 0, written);
}

void to_json(std::string& out, const storage::rows::UnresolvedEntry& entry) {
    Object obj = json::begin_object(out, 4);
    obj.key("line");
    json::write_u64(out, entry.line);
    json::field_str(obj, "entry", entry.entry);
    json::field_opt_str(obj, "title", entry.title);
    json::field_str(obj, "reason", storage::rows::unresolved_reason_text(entry.reason));
    json::end_object(obj);
}

void to_json(std::string& out, const storage::rows::PlaylistImport& report) {
    Object obj = json::begin_object(out, 6);
    if (report.playlist) {
        obj.key("playlist");
        to_json(out, *report.playlist);
    } else {
        json::field_null(obj, "playlist");
    }
    json::field_str(obj, "name", report.name);
    json::field_str(obj, "encoding", http::lower_ascii(report.encoding));
    obj.key("entries");
    json::write_u64(out, report.entries);
    obj.key("resolved");
    json::write_u64(out, report.resolved);
    json::field_record_list(obj, "unresolved", report.unresolved,
                            [](std::string& buffer, const storage::rows::UnresolvedEntry& entry) {
                                to_json(buffer, entry);
                            });
    json::end_object(obj);
}

int import_status(const storage::rows::PlaylistImport& report) noexcept {
    return report.playlist ? 201 : 200;
}

void to_json(std::string& out, const services::playlists::SmartPlaylistItem& playlist) {
    Object obj = json::begin_object(out, playlist.songs ? 13 : 12);
    json::field_uuid(obj, "id", playlist.id);
    json::field_uuid(obj, "owner_id", playlist.owner_id);
    json::field_str(obj, "owner_username", playlist.owner_username);
    json::field_str(obj, "name", playlist.name);
    json::field_opt_str(obj, "comment", playlist.comment);
    json::field_bool(obj, "public", playlist.is_public);
    obj.key("rules");
    playlist.rules.write_json(obj.buffer());
    json::field_i64(obj, "created_at", playlist.created_at);
    json::field_i64(obj, "updated_at", playlist.updated_at);
    json::field_opt_i64(obj, "evaluated_at", playlist.evaluated_at);
    json::field_opt_i64(obj, "song_count", playlist.song_count);
    json::field_opt_i64(obj, "duration_ms", playlist.duration_ms);
    if (playlist.songs) {
        catalog::field_song_list(obj, "songs", *playlist.songs);
    }
    json::end_object(obj);
}

void write_list(std::string& out,
                std::span<const services::playlists::SmartPlaylistItem> playlists) {
    json::write_record_list(
        out, playlists, [](std::string& buffer, const services::playlists::SmartPlaylistItem& p) {
            to_json(buffer, p);
        });
}

void to_json(std::string& out, const services::playlists::SmartPlaylistPreview& preview) {
    Object obj = json::begin_object(out, 3);
    json::field_i64(obj, "song_count", preview.song_count);
    json::field_i64(obj, "duration_ms", preview.duration_ms);
    catalog::field_song_list(obj, "songs", preview.songs);
    json::end_object(obj);
}

void to_json(std::string& out, const storage::rows::RadioStation& station) {
    Object obj = json::begin_object(out, 8);
    json::field_uuid(obj, "id", station.id);
    json::field_str(obj, "name", station.name);
    json::field_str(obj, "stream_url", station.stream_url);
    json::field_opt_str(obj, "homepage_url", station.homepage_url);
    json::field_opt_str(obj, "image_url", station.image_url);
    json::field_opt_str(obj, "artwork_hash", station.artwork_hash);
    json::field_i64(obj, "created_at", station.created_at);
    json::field_i64(obj, "updated_at", station.updated_at);
    json::end_object(obj);
}

http::Response RuleErrorResponse::to_json(const services::playlists::RuleRefusal& refusal) {
    return http::rule_error_response(refusal.message, refusal.at);
}

http::Response RuleErrorResponse::to_json(const util::ServiceError& error) {
    if (error.kind() == util::ServiceError::Kind::Unavailable) {
        return http::evaluation_budget_response();
    }
    return http::from_catalog_error(error).into_response();
}

} // namespace tarnwick::api::playlists
