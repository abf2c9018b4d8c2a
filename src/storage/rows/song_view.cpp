#include "storage/rows/song_view.hpp"

#include "storage/text_columns.hpp"

namespace tarnwick::storage::rows {

namespace {

util::Uuid uuid_at(const Row& row, const ColumnAt& column) {
    return decode_uuid(col_opt_text_view(row, column).value_or(std::string_view()));
}

std::optional<util::Uuid> opt_uuid_at(const Row& row, const ColumnAt& column) {
    const auto text = col_opt_text_view(row, column);
    if (!text) {
        return std::nullopt;
    }
    return decode_uuid(*text);
}

std::optional<std::string> owned(const std::optional<std::string_view>& text) {
    return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

std::optional<std::string_view> viewed(const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

} // namespace

SongColumns SongColumns::of(const Row& row) {
    const auto at = [&](std::string_view name) { return ColumnAt::of(row, name); };
    return SongColumns{
        at("id"),
        at("library_id"),
        at("album_id"),
        at("title"),
        at("album_title"),
        at("artist_display"),
        at("genre_display"),
        at("year"),
        at("track_number"),
        at("disc_number"),
        at("duration_ms"),
        at("bitrate"),
        at("codec"),
        at("relative_path"),
        at("file_size"),
        at("artwork_hash"),
        at("full_hash"),
        at("created_at"),
        at("starred_at"),
        at("user_rating"),
        at("sample_rate"),
        at("channels"),
        at("bit_depth"),
        at("play_count"),
        at("last_played_at"),
        at("musicbrainz_recording_id"),
        at("replay_gain_track_gain"),
        at("replay_gain_track_peak"),
        at("replay_gain_album_gain"),
        at("replay_gain_album_peak"),
        at("bpm"),
        at("sort_title"),
        at("comment"),
        at("isrc"),
        at("moods"),
        at("explicit_status"),
        at("album_artist_name"),
        at("album_artist_id"),
        at("clip_format"),
        row.find_column("clip_byte_size") ? std::optional(at("clip_byte_size")) : std::nullopt,
    };
}

SongView song_view(const Row& row, const SongColumns& c, SongScratch& scratch) {
    SongView s;
    s.relative_path = col_opt_text_view(row, c.relative_path).value_or(std::string_view());
    scratch.suffix = rows::suffix_of(s.relative_path);
    s.suffix = scratch.suffix;
    s.id = uuid_at(row, c.id);
    s.library_id = uuid_at(row, c.library_id);
    s.album_id = opt_uuid_at(row, c.album_id);
    s.title = col_opt_text_view(row, c.title).value_or(std::string_view());
    s.album = col_opt_text_view(row, c.album_title);
    s.artist = col_opt_text_view(row, c.artist_display);
    s.genre = col_opt_text_view(row, c.genre_display);
    s.year = col_opt_int(row, c.year);
    s.track = col_opt_int(row, c.track_number);
    s.disc = col_opt_int(row, c.disc_number);
    s.duration_ms = col_opt_int(row, c.duration_ms).value_or(0);
    s.bitrate = col_opt_int(row, c.bitrate);
    s.codec = col_opt_text_view(row, c.codec);
    s.size = col_opt_int(row, c.file_size).value_or(0);
    s.artwork_hash = col_opt_text_view(row, c.artwork_hash);
    s.full_hash = col_opt_text_view(row, c.full_hash).value_or(std::string_view());
    s.created_at = col_opt_int(row, c.created_at).value_or(0);
    s.starred_at = col_opt_int(row, c.starred_at);
    s.user_rating = col_opt_int(row, c.user_rating);
    s.sample_rate = col_opt_int(row, c.sample_rate);
    s.channels = col_opt_int(row, c.channels);
    s.bit_depth = col_opt_int(row, c.bit_depth);
    s.play_count = col_opt_int(row, c.play_count).value_or(0);
    s.last_played_at = col_opt_int(row, c.last_played_at);
    s.album_artist = col_opt_text_view(row, c.album_artist_name);
    s.album_artist_id = opt_uuid_at(row, c.album_artist_id);
    s.musicbrainz_id = col_opt_text_view(row, c.musicbrainz_recording_id);
    s.replay_gain_track_gain = col_opt_real(row, c.replay_gain_track_gain);
    s.replay_gain_track_peak = col_opt_real(row, c.replay_gain_track_peak);
    s.replay_gain_album_gain = col_opt_real(row, c.replay_gain_album_gain);
    s.replay_gain_album_peak = col_opt_real(row, c.replay_gain_album_peak);
    s.bpm = col_opt_int(row, c.bpm);
    s.sort_name = col_opt_text_view(row, c.sort_title);
    s.comment = col_opt_text_view(row, c.comment);
    scratch.isrc = joined_values(col_opt_text_view(row, c.isrc));
    s.isrc = scratch.isrc;
    scratch.moods = joined_values(col_opt_text_view(row, c.moods));
    s.moods = scratch.moods;
    s.explicit_status = col_opt_text_view(row, c.explicit_status);
    s.clip_format = col_opt_text_view(row, c.clip_format);
    if (s.clip_format) {
        s.clip_byte_size = col_opt_int(row, c.clip_byte_size ? *c.clip_byte_size
                                                             : ColumnAt::of(row, "clip_byte_size"))
                               .value_or(0);
    }
    return s;
}

SongView song_view(const SongItem& i) {
    SongView s;
    s.id = i.id;
    s.library_id = i.library_id;
    s.album_id = i.album_id;
    s.title = i.title;
    s.album = viewed(i.album);
    s.artist = viewed(i.artist);
    s.artist_id = i.artist_id;
    s.genre = viewed(i.genre);
    s.year = i.year;
    s.track = i.track;
    s.disc = i.disc;
    s.duration_ms = i.duration_ms;
    s.bitrate = i.bitrate;
    s.codec = viewed(i.codec);
    s.suffix = i.suffix;
    s.size = i.size;
    s.artwork_hash = viewed(i.artwork_hash);
    s.full_hash = i.full_hash;
    s.created_at = i.created_at;
    s.starred_at = i.starred_at;
    s.user_rating = i.user_rating;
    s.sample_rate = i.sample_rate;
    s.channels = i.channels;
    s.bit_depth = i.bit_depth;
    s.play_count = i.play_count;
    s.last_played_at = i.last_played_at;
    s.artists = i.artists;
    s.genres = i.genres;
    s.album_artist = viewed(i.album_artist);
    s.album_artist_id = i.album_artist_id;
    s.album_artists = i.album_artists;
    s.contributors = i.contributors;
    s.musicbrainz_id = viewed(i.musicbrainz_id);
    s.replay_gain_track_gain = i.replay_gain_track_gain;
    s.replay_gain_track_peak = i.replay_gain_track_peak;
    s.replay_gain_album_gain = i.replay_gain_album_gain;
    s.replay_gain_album_peak = i.replay_gain_album_peak;
    s.bpm = i.bpm;
    s.sort_name = viewed(i.sort_name);
    s.comment = viewed(i.comment);
    s.isrc = i.isrc;
    s.moods = i.moods;
    s.explicit_status = viewed(i.explicit_status);
    if (i.clip) {
        s.clip_format = i.clip->format;
        s.clip_byte_size = i.clip->byte_size;
    }
    s.relative_path = i.relative_path;
    return s;
}

SongItem song_item(const SongView& s) {
    SongItem i;
    i.id = s.id;
    i.library_id = s.library_id;
    i.album_id = s.album_id;
    i.title = std::string(s.title);
    i.album = owned(s.album);
    i.artist = owned(s.artist);
    i.artist_id = s.artist_id;
    i.genre = owned(s.genre);
    i.year = s.year;
    i.track = s.track;
    i.disc = s.disc;
    i.duration_ms = s.duration_ms;
    i.bitrate = s.bitrate;
    i.codec = owned(s.codec);
    i.suffix = std::string(s.suffix);
    i.size = s.size;
    i.artwork_hash = owned(s.artwork_hash);
    i.full_hash = std::string(s.full_hash);
    i.created_at = s.created_at;
    i.starred_at = s.starred_at;
    i.user_rating = s.user_rating;
    i.sample_rate = s.sample_rate;
    i.channels = s.channels;
    i.bit_depth = s.bit_depth;
    i.play_count = s.play_count;
    i.last_played_at = s.last_played_at;
    i.artists.assign(s.artists.begin(), s.artists.end());
    i.genres.assign(s.genres.begin(), s.genres.end());
    i.album_artist = owned(s.album_artist);
    i.album_artist_id = s.album_artist_id;
    i.album_artists.assign(s.album_artists.begin(), s.album_artists.end());
    i.contributors.assign(s.contributors.begin(), s.contributors.end());
    i.musicbrainz_id = owned(s.musicbrainz_id);
    i.replay_gain_track_gain = s.replay_gain_track_gain;
    i.replay_gain_track_peak = s.replay_gain_track_peak;
    i.replay_gain_album_gain = s.replay_gain_album_gain;
    i.replay_gain_album_peak = s.replay_gain_album_peak;
    i.bpm = s.bpm;
    i.sort_name = owned(s.sort_name);
    i.comment = owned(s.comment);
    i.isrc.assign(s.isrc.begin(), s.isrc.end());
    i.moods.assign(s.moods.begin(), s.moods.end());
    i.explicit_status = owned(s.explicit_status);
    if (s.clip_format) {
        i.clip = ClipSummary{std::string(*s.clip_format), s.clip_byte_size};
    }
    i.relative_path = std::string(s.relative_path);
    return i;
}

} // namespace tarnwick::storage::rows
