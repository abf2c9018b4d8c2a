#pragma once

// What the per-file extraction makes of one audio file, and what the catalogue writer consumes.
// The extraction fills every field; the scan job replaces `relative_path` with the path relative
// to the library root before the record reaches the catalogue.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/catalog/track_credit.hpp"

namespace tarnwick::catalog {

// One lyrics text of a file, stored as a `track_lyrics` row; its place in the file's list is
// its position.
struct LyricsEntry {
    std::string lang = "xxx"; // "xxx": language not stated
    std::string content;      // line breaks normalised to LF
    std::string source;       // "embedded", "sidecar_lrc" or "sidecar_text"
    bool synced = false;      // the content carries LRC time tags

    friend bool operator==(const LyricsEntry&, const LyricsEntry&) = default;
};

// The names a tag gives for one role other than artist and album artist (composer, producer...),
// in tag order.
struct RoleCredit {
    storage::catalog::CreditRole role = storage::catalog::CreditRole::Composer;
    std::vector<std::string> names;

    friend bool operator==(const RoleCredit&, const RoleCredit&) = default;
};

// One performer value as `split_performer` reads it: the instrument (title-cased, empty
// when the value names none) and the names text, which may still join several names.
struct PerformerCredit {
    std::string instrument;
    std::string names;

    friend bool operator==(const PerformerCredit&, const PerformerCredit&) = default;
};

// The stored picture of a file (embedded or a folder cover).
struct ExtractedArtwork {
    std::string hash;   // 64 lower-case hexadecimal digits
    std::string format; // the stored file's extension
    std::string source; // "embedded" or "folder"
    std::int64_t byte_size = 0;

    friend bool operator==(const ExtractedArtwork&, const ExtractedArtwork&) = default;
};

// The extraction result of one audio file. Optional fields are absent when the file does not
// say; the catalogue writes them as NULL.
struct ExtractedTrack {
    std::string relative_path;
    std::int64_t file_size = 0;
    std::int64_t file_modified_at = 0; // Unix ms, 0 before 1970
    std::string quick_hash;            // 64 lower-case hexadecimal digits
    std::string full_hash;             // 64 lower-case hexadecimal digits
    std::string title;                 // never blank
    std::optional<std::string> album_title;
    std::optional<std::int64_t> year;
    std::optional<std::int64_t> track_number;
    std::optional<std::int64_t> disc_number;
    std::int64_t duration_ms = 0;
    std::optional<std::int64_t> bitrate; // kbit/s
    std::optional<std::int64_t> sample_rate;
    std::optional<std::int64_t> channels;
    std::optional<std::int64_t> bit_depth;
    std::optional<std::string> codec;
    std::optional<std::string> musical_key;
    std::optional<std::int64_t> tag_rating; // 0 to 255
    std::optional<std::string> musicbrainz_recording_id;
    std::optional<std::string> musicbrainz_release_id;
    std::optional<std::string> musicbrainz_artist_id;
    std::optional<double> replay_gain_track_gain;
    std::optional<double> replay_gain_track_peak;
    std::optional<double> replay_gain_album_gain;
    std::optional<double> replay_gain_album_peak;
    std::optional<std::int64_t> bpm; // positive only
    std::optional<std::string> sort_title;
    std::optional<std::string> sort_album;
    std::optional<std::string> comment;
    std::optional<std::string> isrc;  // ";"-joined
    std::optional<std::string> moods; // ";"-joined
    std::optional<std::string> explicit_status;
    std::string lyrics_hash; // 64 lower-case hexadecimal digits, over `lyrics`
    std::optional<std::string> disc_subtitle;

    // Credit tags, turned into raw credits by `credits_from_tags`.
    // The artist field, may join several names; several items of it are joined by "; ".
    std::optional<std::string> artist;
    // The first of several artist items: what the album artists fall back to, so that a second
    // artist never changes an album's identity or grouping. Absent with zero or one item.
    std::optional<std::string> first_artist;
    std::vector<std::string> artists; // one artist per value
    std::optional<std::string> album_artist;
    std::vector<std::string> album_artists;
    std::vector<RoleCredit> role_credits;
    std::vector<PerformerCredit> performers;
    std::optional<std::string> artist_sort;
    std::optional<std::string> album_artist_sort;
    bool is_compilation = false;

    std::optional<std::string> genre; // may join several genres with ";"; several items by "; "
    std::optional<std::string> original_release_date;
    std::optional<std::string> release_date;
    std::optional<std::string> release_types;
    std::optional<std::string> record_labels;
    std::vector<LyricsEntry> lyrics;
    std::optional<ExtractedArtwork> artwork;

    friend bool operator==(const ExtractedTrack&, const ExtractedTrack&) = default;
};

} // namespace tarnwick::catalog
