#include "catalog/song_json.hpp"

#include <optional>

namespace tarnwick::catalog {

using json::Object, json::begin_object, json::end_object, json::field_i64, json::field_null,
    json::field_opt_f64, json::field_opt_i64, json::field_opt_str, json::field_opt_uuid,
    json::field_record_list, json::field_str, json::field_string_list, json::field_uuid;

namespace {

void field_opt_text(Object& object, std::string_view name,
                    const std::optional<std::string_view>& value) {
    if (value) {
        field_str(object, name, *value);
    } else {
        field_null(object, name);
    }
}

void field_texts(Object& object, std::string_view name, std::span<const std::string> values) {
    field_string_list(object, name, values);
}

template <class Record, class Write>
void field_records(Object& object, std::string_view name, std::span<const Record> records,
                   Write&& write) {
    field_record_list(object, name, records, write);
}

void first_marks(Object& obj, const std::optional<std::int64_t>& starred_at,
                 const std::optional<std::int64_t>& user_rating) {
    field_opt_i64(obj, "starred_at", starred_at);
    field_opt_i64(obj, "user_rating", user_rating);
}

void second_marks(Object& obj, std::int64_t play_count,
                  const std::optional<std::int64_t>& last_played_at) {
    field_i64(obj, "play_count", play_count);
    field_opt_i64(obj, "last_played_at", last_played_at);
}

// The members of a song, noting in `spans` (when given) where the marks lie from `origin`.
void members(Object& obj, const storage::rows::SongView& s, MarkSpans* spans, std::size_t origin) {
    const auto at = [&] { return obj.buffer().size() - origin; };
    field_uuid(obj, "id", s.id);
    field_uuid(obj, "library_id", s.library_id);
    field_opt_uuid(obj, "album_id", s.album_id);
    field_str(obj, "title", s.title);
    field_opt_text(obj, "album", s.album);
    field_opt_text(obj, "artist", s.artist);
    field_opt_uuid(obj, "artist_id", s.artist_id);
    field_opt_text(obj, "genre", s.genre);
    field_opt_i64(obj, "year", s.year);
    field_opt_i64(obj, "track", s.track);
    field_opt_i64(obj, "disc", s.disc);
    field_i64(obj, "duration_ms", s.duration_ms);
    field_opt_i64(obj, "bitrate", s.bitrate);
    field_opt_text(obj, "codec", s.codec);
    field_str(obj, "suffix", s.suffix);
    field_i64(obj, "size", s.size);
    field_opt_text(obj, "artwork_hash", s.artwork_hash);
    field_str(obj, "full_hash", s.full_hash);
    field_i64(obj, "created_at", s.created_at);
    if (spans != nullptr) {
        spans->first_begin = at();
    }
    first_marks(obj, s.starred_at, s.user_rating);
    if (spans != nullptr) {
        spans->first_end = at();
    }
    field_opt_i64(obj, "sample_rate", s.sample_rate);
    field_opt_i64(obj, "channels", s.channels);
    field_opt_i64(obj, "bit_depth", s.bit_depth);
    if (spans != nullptr) {
        spans->second_begin = at();
    }
    second_marks(obj, s.play_count, s.last_played_at);
    if (spans != nullptr) {
        spans->second_end = at();
    }
    field_records(obj, "artists", s.artists, write_artist_ref);
    field_texts(obj, "genres", s.genres);
    field_opt_text(obj, "album_artist", s.album_artist);
    field_opt_uuid(obj, "album_artist_id", s.album_artist_id);
    field_records(obj, "album_artists", s.album_artists, write_artist_ref);
    field_records(obj, "contributors", s.contributors, write_contributor);
    field_opt_text(obj, "musicbrainz_id", s.musicbrainz_id);
    field_opt_f64(obj, "replay_gain_track_gain", s.replay_gain_track_gain);
    field_opt_f64(obj, "replay_gain_track_peak", s.replay_gain_track_peak);
    field_opt_f64(obj, "replay_gain_album_gain", s.replay_gain_album_gain);
    field_opt_f64(obj, "replay_gain_album_peak", s.replay_gain_album_peak);
    field_opt_i64(obj, "bpm", s.bpm);
    field_opt_text(obj, "sort_name", s.sort_name);
    field_opt_text(obj, "comment", s.comment);
    field_texts(obj, "isrc", s.isrc);
    field_texts(obj, "moods", s.moods);
    field_opt_text(obj, "explicit_status", s.explicit_status);
    if (s.clip_format) {
        obj.key("clip");
        write_clip(obj.buffer(), *s.clip_format, s.clip_byte_size);
    } else {
        field_null(obj, "clip");
    }
}

// Members written by `write` into an object of their own, its braces left out and a comma
// before: the bytes they take after other members of an object.
template <class Write>
void inner_members(std::string& out, std::size_t count, Write&& write) {
    const std::size_t start = out.size();
    Object obj = begin_object(out, count);
    write(obj);
    end_object(obj);
    out[start] = ',';
    out.pop_back();
}

} // namespace

void write_artist_ref(std::string& out, const storage::rows::ArtistRef& artist) {
    Object obj = begin_object(out, 2);
    field_uuid(obj, "id", artist.id);
    field_str(obj, "name", artist.name);
    end_object(obj);
}

void write_contributor(std::string& out, const storage::rows::Contributor& contributor) {
    Object obj = begin_object(out, 3);
    field_str(obj, "role", contributor.role);
    field_opt_str(obj, "sub_role", contributor.sub_role);
    obj.key("artist");
    write_artist_ref(out, contributor.artist);
    end_object(obj);
}

void write_clip(std::string& out, std::string_view format, std::int64_t byte_size) {
    Object obj = begin_object(out, 2);
    field_str(obj, "format", format);
    field_i64(obj, "byte_size", byte_size);
    end_object(obj);
}

void write_song_members(Object& obj, const storage::rows::SongView& s) {
    members(obj, s, nullptr, 0);
}

void write_song(std::string& out, const storage::rows::SongView& song) {
    Object obj = begin_object(out, song_members);
    write_song_members(obj, song);
    end_object(obj);
}

void write_song(std::string& out, const storage::rows::SongView& song, MarkSpans& spans) {
    const std::size_t origin = out.size();
    Object obj = begin_object(out, song_members);
    members(obj, song, &spans, origin);
    end_object(obj);
}

void write_first_marks(std::string& out, const std::optional<std::int64_t>& starred_at,
                       const std::optional<std::int64_t>& user_rating) {
    inner_members(out, 2, [&](Object& obj) { first_marks(obj, starred_at, user_rating); });
}

void write_second_marks(std::string& out, std::int64_t play_count,
                        const std::optional<std::int64_t>& last_played_at) {
    inner_members(out, 2, [&](Object& obj) { second_marks(obj, play_count, last_played_at); });
}

} // namespace tarnwick::catalog
