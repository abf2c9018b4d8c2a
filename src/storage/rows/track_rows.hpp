#pragma once

// Track-shaped rows: songs as the APIs list them, a library's track list, missing tracks, what
// serving one file needs, and files due for quality analysis.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/decode.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage::rows {

struct ArtistRef {
    util::Uuid id;
    std::string name;
    friend bool operator==(const ArtistRef&, const ArtistRef&) = default;
};

struct Contributor {
    std::string role;
    std::optional<std::string> sub_role; // the instrument of a performer; never ""
    ArtistRef artist;
    friend bool operator==(const Contributor&, const Contributor&) = default;
};

struct ClipSummary {
    std::string format;
    std::int64_t byte_size = 0;
    friend bool operator==(const ClipSummary&, const ClipSummary&) = default;
};

struct SongItem {
    util::Uuid id;
    util::Uuid library_id;
    std::optional<util::Uuid> album_id;
    std::string title;
    std::optional<std::string> album;
    std::optional<std::string> artist;
    std::optional<util::Uuid> artist_id;
    std::optional<std::string> genre;
    std::optional<std::int64_t> year;
    std::optional<std::int64_t> track;
    std::optional<std::int64_t> disc;
    std::int64_t duration_ms = 0;
    std::optional<std::int64_t> bitrate;
    std::optional<std::string> codec;
    std::string suffix;
    std::int64_t size = 0;
    std::optional<std::string> artwork_hash;
    std::string full_hash;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> starred_at;
    std::optional<std::int64_t> user_rating;
    std::optional<std::int64_t> sample_rate;
    std::optional<std::int64_t> channels;
    std::optional<std::int64_t> bit_depth;
    std::int64_t play_count = 0;
    std::optional<std::int64_t> last_played_at;
    std::vector<ArtistRef> artists;
    std::vector<std::string> genres;
    std::optional<std::string> album_artist;
    std::optional<util::Uuid> album_artist_id;
    std::vector<ArtistRef> album_artists;
    std::vector<Contributor> contributors;
    std::optional<std::string> musicbrainz_id;
    std::optional<double> replay_gain_track_gain;
    std::optional<double> replay_gain_track_peak;
    std::optional<double> replay_gain_album_gain;
    std::optional<double> replay_gain_album_peak;
    std::optional<std::int64_t> bpm;
    std::optional<std::string> sort_name;
    std::optional<std::string> comment;
    std::vector<std::string> isrc;
    std::vector<std::string> moods;
    std::optional<std::string> explicit_status;
    std::optional<ClipSummary> clip;
    // Where the file sits under its library root; not a member of the song's JSON form.
    std::string relative_path;

    static SongItem from_row(const storage::Row& row);
};

struct TrackRecord {
    util::Uuid id;
    util::Uuid library_id;
    std::string relative_path;
    std::string title;
    std::optional<std::string> album;
    std::optional<std::string> artist;
    std::optional<util::Uuid> artist_id;
    std::optional<std::string> genre;
    std::int64_t duration_ms = 0;
    std::optional<std::string> codec;
    std::optional<std::string> artwork_hash;
    std::string full_hash;
    bool available = false;

    static TrackRecord from_row(const storage::Row& row);
};

struct UnavailableTrack {
    util::Uuid id;
    std::string relative_path;
    std::string title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::int64_t duration_ms = 0;
    std::int64_t unavailable_since = 0;
    std::int64_t playlist_entries = 0;
    std::int64_t favorites = 0;
    std::int64_t plays = 0;
    std::optional<std::int64_t> purged_at;
    std::optional<std::int64_t> deleted_after; // purged_at + restore window, saturating

    static UnavailableTrack from_row(const storage::Row& row,
                                     std::optional<std::int64_t> restore_window_ms);
};

struct TrackMediaSource {
    util::Uuid id;
    util::Uuid library_id;
    std::filesystem::path root_path;
    std::string relative_path;
    std::string full_hash;
    std::optional<std::string> codec;
    std::optional<std::int64_t> bitrate;
    std::int64_t duration_ms = 0;
    bool is_available = false;
    bool follow_links = false;
    std::vector<std::filesystem::path> other_roots;
    std::optional<double> replay_gain_track_gain;
    std::optional<double> replay_gain_track_peak;
    std::optional<double> replay_gain_album_gain;
    std::optional<double> replay_gain_album_peak;

    static TrackMediaSource from_row(const storage::Row& row);
};

struct AnalysisCandidate {
    util::Uuid library_id;
    std::string id; // the track id as stored, not decoded
    std::string full_hash;
    std::filesystem::path root_path;
    std::string relative_path;
    bool follow_links = false;
    std::vector<std::filesystem::path> other_roots;
    std::int64_t duration_ms = 0;
    std::int64_t created_at = 0;

    static AnalysisCandidate from_row(const storage::Row& row);
};

// The conditions every quality statement shares, over a track `t` and its current measurement
// `ta` (joined on `ta.track_id = t.id AND ta.full_hash = t.full_hash`). Codecs compare exactly.
// The files the analysis is about: lossless containers, and AAC that carries a bit depth.
inline constexpr std::string_view kLosslessClassSql =
    "(t.codec IS NOT NULL AND (t.codec IN ('FLAC', 'WAV', 'AIFF', 'PCM', 'APE', 'WavPack') "
    "OR (t.codec = 'AAC' AND t.bit_depth IS NOT NULL)))";
// A measured wall where a lossy encoder cuts: at most half the sample rate less 1000 Hz, and
// never above 21000 Hz.
inline constexpr std::string_view kLossySourceWallSql =
    "(ta.cutoff_hz IS NOT NULL AND t.sample_rate IS NOT NULL "
    "AND ta.cutoff_hz <= MIN(21000, t.sample_rate / 2.0 - 1000))";

// The lower-case extension of the last path component ('/' and '\' both separate); empty when
// the name has no '.', only a leading one, or is "..".
std::string suffix_of(std::string_view relative_path);
std::vector<SongItem> collect_song_items(storage::Statement& statement);
// The same with room made for `expected` songs.
std::vector<SongItem> collect_song_items(storage::Statement& statement, std::size_t expected);
// The texts of a one-column result as UUIDs, in order; the first text that is none fails.
std::vector<util::Uuid> collect_uuids(const std::vector<std::string>& texts);

} // namespace tarnwick::storage::rows
