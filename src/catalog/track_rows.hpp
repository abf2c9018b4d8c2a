#pragma once

// The rows that depend on a track, rebuilt from what its file says now: lyrics, raw credits,
// participants, genre links and the full-text row. Each set is deleted and inserted again on
// the caller's transaction.
//
// The full-text row of a track shares the `track` row's rowid: it is deleted and written by that
// rowid, which is a key lookup, where a delete by the unindexed `track_id` column scans the whole
// table. `track_id` is still written and stays the column that names the track.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "catalog/credits.hpp"
#include "catalog/extracted_track.hpp"
#include "catalog/held_rows.hpp"
#include "storage/catalog/track_credit.hpp"
#include "storage/sqlite.hpp"
#include "util/sql_text.hpp"
#include "util/uuid.hpp"

namespace tarnwick::catalog {

// What the files written on one transaction (a scan's batch) last wrote to each artist, album,
// genre and artwork row. Writing a row again with the very values it took last changes nothing,
// so such a write is left out: the files of one album name the same album, album artist and
// genre one after another. Dropped with the transaction that wrote the rows. An album's, a
// genre's and a cover's write leave a row with those values as it is, whenever it runs, so they
// are remembered for the whole transaction (an album's files span the batch's chunks); an
// artist's sets its time, so its are forgotten whenever `now` changes (a scan's chunk).
struct WrittenRows {
    std::int64_t now = 0;
    // By artist id: the trimmed name written last, at `now`.
    std::unordered_map<std::string, std::string> artists;
    // By album id: every value the album's write bound last, joined.
    std::unordered_map<std::string, std::string> albums;
    // By library and canonical genre name: the trimmed name written last and the row's id.
    std::unordered_map<std::string, std::pair<std::string, util::Uuid>> genres;
    std::unordered_set<std::string> artwork;

    // Forgets the artists' writes when the stamp moves on.
    void stamp(std::int64_t time) {
        if (time != now) {
            artists.clear();
            now = time;
        }
    }
};

// The columns a track's write sets, in the order its values are bound.
inline constexpr util::SqlPiece track_columns{
    "id, library_id, album_id, artwork_hash, relative_path, file_size, file_modified_at, "
    "quick_hash, full_hash, title, album_title, artist_display, genre_display, year, "
    "track_number, disc_number, duration_ms, bitrate, sample_rate, channels, bit_depth, codec, "
    "musical_key, tag_rating, musicbrainz_recording_id, musicbrainz_release_id, "
    "musicbrainz_artist_id, replay_gain_track_gain, replay_gain_track_peak, "
    "replay_gain_album_gain, replay_gain_album_peak, bpm, sort_title, sort_album, comment, isrc, "
    "moods, explicit_status, lyrics_hash, disc_subtitle, pid, is_available, last_seen_scan_id, "
    "created_at, updated_at, sidecar_signature"};
inline constexpr std::size_t track_column_count =
    static_cast<std::size_t>(
        std::count(track_columns.view().begin(), track_columns.view().end(), ',')) +
    1;

struct HeldDetails;

struct TrackDetails {
    const util::Uuid& track_id;
    const util::Uuid& library_id;
    const std::vector<LyricsEntry>& lyrics;
    const std::vector<storage::catalog::TrackCredit>& raw_credits;
    const std::vector<Participant>& participants;
    // Ids of the `artist` and `albumartist` participants, indexed by participant position.
    const std::vector<util::Uuid>& artist_ids;
    const std::vector<util::Uuid>& album_artist_ids;
    const std::vector<util::Uuid>& genre_ids;
    const std::optional<std::string>& artist_display;
    const std::optional<std::string>& genre_display;
    std::string_view fts_title;
    const std::optional<std::string>& album_title;
    // True for a track row written for the first time in this transaction under an id made for
    // it: it has no dependent rows to delete.
    bool fresh = false;
    WrittenRows* written = nullptr;
    // With `held`, a fresh track's raw credits and participants are added there instead of
    // written, for the caller to write with `write_held_details`.
    HeldDetails* held = nullptr;
    // The track row's rowid when the caller has it (a fresh track's insert gives it), so that it
    // is not looked up again for the full-text row.
    std::optional<std::int64_t> rowid = std::nullopt;
};

// The lyrics, raw credits and participants of new tracks written on one transaction (a scan's
// chunk), held to be written in a few statements each: each of them cost a statement of its own,
// with its change counter, for every lyrics entry and credit of every file. Only rows of tracks
// written for the first time (no row to delete first, no plays for the listening triggers to
// move) are held, so writing them a little later in the same transaction leaves every row and
// summary as writing them one by one.
struct HeldDetails {
    // New track rows, in the order their files came, each under the rowid given it when it was
    // held (`next_track_rowid`: the table's next, counted from its largest), and their genre
    // links: written before the rows below, which name them. A track's own insert was a
    // statement a file, and each such statement kept a journal of every page it changed, some
    // ten of them, for the triggers' sake.
    HeldRows tracks{util::sql<"INSERT INTO track (rowid, ", track_columns, ")">,
                    1 + track_column_count};
    HeldRows genres{"INSERT INTO track_genre (track_id, genre_id, library_id)", 3,
                    "ON CONFLICT (track_id, genre_id) DO NOTHING"};
    std::optional<std::int64_t> next_track_rowid;
    HeldRows lyrics{"INSERT INTO track_lyrics (track_id, library_id, position, source, lang, "
                    "synced, content)",
                    7};
    HeldRows credits{"INSERT OR IGNORE INTO track_credit (track_id, library_id, role, sub_role, "
                     "position, name, sort_name)",
                     7};
    HeldRows participants{"INSERT INTO track_participant (track_id, artist_id, library_id, role, "
                          "sub_role, position, sort_name)",
                          7, "ON CONFLICT (track_id, artist_id, role, sub_role) DO NOTHING"};
};

// Writes the held tracks and their genre links, in the order they were held, then the held
// lyrics, credits and participants, each in the order of their tracks' ids (a track's rows in
// the order they were held: the trees they go into are led by the random track id), and
// empties `held`. Runs nothing when nothing is held.
void write_held_details(storage::Connection& transaction, HeldDetails& held);

// Writes the held tracks and their genre links now, before a track written at once, and forgets
// the next rowid so that it is read again from the table.
void write_held_tracks(storage::Connection& transaction, HeldDetails& held);

struct FtsRow;

// Rebuilds every dependent row of the track, in the order lyrics, raw credits, participants,
// genre links, full-text row. Participants of roles other than artist and album artist upsert
// their artist here. With `held_fts`, the full-text row is added there instead, for the caller
// to write with `write_fts_rows` before its transaction commits.
void write_track_details(storage::Connection& transaction, const TrackDetails& details,
                         const PidRules& rules, std::int64_t now,
                         std::vector<FtsRow>* held_fts = nullptr);

// Links the track to an artist under the credit's role, sub-role, position and sort name; a link
// already there is kept.
void insert_participant(storage::Connection& transaction, const std::string& track,
                        const util::Uuid& artist, const std::string& library,
                        const storage::catalog::TrackCredit& credit);

// The full-text artists text: every participant name once, in byte order, then the artist
// display text, joined with single spaces.
std::string fts_artists(std::vector<std::string> names, const std::optional<std::string>& display);

// The rowid of a track, or nothing when there is no such track.
std::optional<std::int64_t> track_rowid(storage::Connection& connection,
                                        const util::Uuid& track_id);

// Replaces the full-text row at the track's rowid.
struct FtsRow {
    std::int64_t rowid = 0;
    std::string track_id;
    std::string library_id;
    std::string title;
    std::optional<std::string> album;
    std::string artists;
    std::optional<std::string> genres;
    // A track written for the first time in this transaction under an id made for it: there is
    // no full-text row of its rowid to replace.
    bool fresh = false;
};
void write_fts_row(storage::Connection& transaction, const FtsRow& row);

// Replaces the full-text rows of many tracks in two statements (the last row of a rowid wins)
// and empties `rows`. The search index writes its pending words to disk at the start of every
// later statement that may need to undo itself, and every write to a table with a change
// counter may: written one track at a time, as a scan writes tracks, each track's words became
// an index segment of their own, merged again and again. Held to the end of the transaction
// they make one segment.
void write_fts_rows(storage::Connection& transaction, std::vector<FtsRow>& rows);

} // namespace tarnwick::catalog
