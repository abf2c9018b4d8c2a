#pragma once

// A song as the song projection's row holds it (catalog/song_sql.cpp), read in place: its texts
// point into the row (valid until the statement steps again), its lists into the caller's
// relation lists. Every song row is read through it, both into a `SongItem` and straight into
// an answer's text (catalog/song_json.hpp), so the two forms read the same columns the same way.
//
//     const storage::rows::SongColumns columns = storage::rows::SongColumns::of(row); // once a
//     statement storage::rows::SongScratch scratch; storage::rows::SongView song =
//     storage::rows::song_view(row, columns, scratch);

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/decode.hpp"
#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage::rows {

// The projection's columns, found by name once for a statement's every row.
struct SongColumns {
    ColumnAt id, library_id, album_id, title, album_title, artist_display, genre_display, year,
        track_number, disc_number, duration_ms, bitrate, codec, relative_path, file_size,
        artwork_hash, full_hash, created_at, starred_at, user_rating, sample_rate, channels,
        bit_depth, play_count, last_played_at, musicbrainz_recording_id, replay_gain_track_gain,
        replay_gain_track_peak, replay_gain_album_gain, replay_gain_album_peak, bpm, sort_title,
        comment, isrc, moods, explicit_status, album_artist_name, album_artist_id, clip_format;
    // Read only for a row with a clip, and needed only by such rows.
    std::optional<ColumnAt> clip_byte_size;

    static SongColumns of(const Row& row);
};

// What a view's values that are not the row's own bytes are kept in, reused from row to row.
struct SongScratch {
    std::string suffix;
    std::vector<std::string> isrc;
    std::vector<std::string> moods;
};

struct SongView {
    util::Uuid id;
    util::Uuid library_id;
    std::optional<util::Uuid> album_id;
    std::string_view title;
    std::optional<std::string_view> album;
    std::optional<std::string_view> artist;
    std::optional<util::Uuid> artist_id;
    std::optional<std::string_view> genre;
    std::optional<std::int64_t> year;
    std::optional<std::int64_t> track;
    std::optional<std::int64_t> disc;
    std::int64_t duration_ms = 0;
    std::optional<std::int64_t> bitrate;
    std::optional<std::string_view> codec;
    std::string_view suffix;
    std::int64_t size = 0;
    std::optional<std::string_view> artwork_hash;
    std::string_view full_hash;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> starred_at;
    std::optional<std::int64_t> user_rating;
    std::optional<std::int64_t> sample_rate;
    std::optional<std::int64_t> channels;
    std::optional<std::int64_t> bit_depth;
    std::int64_t play_count = 0;
    std::optional<std::int64_t> last_played_at;
    std::span<const ArtistRef> artists;
    std::span<const std::string> genres;
    std::optional<std::string_view> album_artist;
    std::optional<util::Uuid> album_artist_id;
    std::span<const ArtistRef> album_artists;
    std::span<const Contributor> contributors;
    std::optional<std::string_view> musicbrainz_id;
    std::optional<double> replay_gain_track_gain;
    std::optional<double> replay_gain_track_peak;
    std::optional<double> replay_gain_album_gain;
    std::optional<double> replay_gain_album_peak;
    std::optional<std::int64_t> bpm;
    std::optional<std::string_view> sort_name;
    std::optional<std::string_view> comment;
    std::span<const std::string> isrc;
    std::span<const std::string> moods;
    std::optional<std::string_view> explicit_status;
    std::optional<std::string_view> clip_format;
    std::int64_t clip_byte_size = 0;
    std::string_view relative_path;
};

// The row's song, its lists (artists, genres, album artists, contributors) and its artist id
// (its first artist's) left empty for the caller to fill from the relations. Throws `DecodeError`
// as the readings by name do.
SongView song_view(const Row& row, const SongColumns& columns, SongScratch& scratch);

// A kept song seen the same way, pointing into it.
SongView song_view(const SongItem& song);

// The song the view shows, owning its values.
SongItem song_item(const SongView& song);

} // namespace tarnwick::storage::rows
