#pragma once

// Applying one extracted audio file to the catalogue, on a transaction the caller opened: the
// artwork row, the artists, the album, the genres, the track row, the rows that depend on the
// track and the library events. Nothing here commits or takes the write lock.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/credits.hpp"
#include "catalog/extracted_track.hpp"
#include "catalog/identity.hpp"
#include "catalog/track_rows.hpp"
#include "storage/sqlite.hpp"
#include "util/uuid.hpp"

namespace tarnwick::catalog {

// The stored comparison key of an artist, genre or album name: its canonical name, or, for a
// name of punctuation only (whose canonical name is empty), the trimmed name lower-cased
// character by character, so that such a name is stored rather than failing the scan.
std::string stored_canonical(std::string_view name);

// Inserts or refreshes the artist a (trimmed) name derives, returning its id. An existing row
// takes the written form and keeps everything else.
// With `written`, a write that would repeat the artist's last one in that run is left out.
util::Uuid upsert_artist(storage::Connection& connection, const util::Uuid& library_id,
                         std::string_view name, std::int64_t now, const PidRules& rules,
                         WrittenRows* written = nullptr);

// Inserts a genre, or renames the one with the same canonical name to this written form;
// returns the row's id.
util::Uuid upsert_genre(storage::Connection& connection, const util::Uuid& library_id,
                        std::string_view name, std::int64_t now, WrittenRows* written = nullptr);

// One file to apply: the extraction, the track it was matched to (none for a new track), whether
// that track moved, and the device whose request caused it (none for a scan).
struct ApplyItem {
    ExtractedTrack track;
    std::optional<util::Uuid> matched_track_id;
    bool moved = false;
    std::optional<util::Uuid> origin_device_id;
    // The signature of the file's sidecar files, stored on the track row when given; without
    // one the row keeps the signature it has.
    std::optional<std::string> sidecar_signature = std::nullopt;
    // The id a new file's track takes when the caller drew it before the write (a scan's chunk
    // names all of its new tracks for the attention count in one statement); without one, and
    // without a match, a new id is drawn.
    std::optional<util::Uuid> new_track_id = std::nullopt;
};

enum class ApplyOutcome { Added, Updated, Moved };

// Library events made by a run of files and not written yet, in the order they were made.
struct HeldEvents {
    HeldRows rows{"INSERT INTO library_event (event_id, library_id, entity_type, entity_id, "
                  "action, payload_json, changed_at, origin_device_id)",
                  8};
    // Where their ids come from when the run is longer than one batch (a scan's): ascending
    // across its batches, so that the index of event ids takes them in one walk rather than a
    // page at random an event. Without it, each is drawn on its own.
    util::AscendingUuids* ids = nullptr;
};

// Writes the held events in a few statements, their cursors in the order they were made, and
// empties `events`. An event written one at a time cost a statement of its own, with its
// counter and sequence updates, for each track.
void write_held_events(storage::Connection& transaction, HeldEvents& events);

// The payload of a track's "upsert" event: {"full_hash":...}, so a client sees the content move.
std::string full_hash_payload(std::string_view full_hash);

// New tracks written with their attention shares left for one count of them all: the share of
// each new track, and the count of its album again, one for every file, were most of a scan's
// time per file. A track named here is left alone by every attention
// trigger until `count_deferred_attention`, which the caller runs before it commits.
struct DeferredAttention {
    bool pending = false;
    // The tracks named since the last count.
    std::size_t named = 0;
    // The shares of named tracks as their writes knew them (a new track has no correction and no
    // quality measure, so its share follows from its own values and its album's), kept when
    // the writes give them: when every named track's is here the count adds these, one row read
    // an album, instead of reading every track, its credits, album, correction and quality again.
    struct Shares {
        std::size_t tracks = 0;
        std::optional<util::Uuid> library_id;
        // Tracks of more than one library: counted by reading them.
        bool mixed = false;
        std::int64_t missing_artist = 0;
        std::int64_t missing_album = 0;
        std::int64_t missing_year = 0;
        std::int64_t missing_track_number = 0;
        // Tracks with neither a cover of their own nor an album.
        std::int64_t missing_cover = 0;
        // By album id: its named tracks, and those without a cover of their own.
        std::map<std::string, std::pair<std::int64_t, std::int64_t>, std::less<>> albums;
    } shares;
};

// Names a new track (one no row has yet) for the caller's count; on its transaction.
void defer_attention(storage::Connection& transaction, DeferredAttention& deferred,
                     const std::string& track_id);
// The same for several in one statement: one a file was a statement per file of a scan.
void defer_attention(storage::Connection& transaction, DeferredAttention& deferred,
                     std::span<const util::Uuid> track_ids);

// Counts the shares of the tracks named since the last count, and their albums' again, into the
// attention counts, moves the probable-copies number of each of their libraries once (its
// triggers leave named tracks and their credits alone too), and forgets the names: the counts
// are exact again.
void count_deferred_attention(storage::Connection& transaction, DeferredAttention& deferred);

// One file's write into the catalogue, beside the caller's transaction. The references are the
// caller's and must outlive the call; the held and written parts are optional and are filled for
// the caller to write before it commits.
struct TrackApply {
    // The library the file is in.
    const util::Uuid& library_id;
    // The rules that derive artist and album ids from names.
    const PidRules& rules;
    // The library's decisions on how credits split into artists.
    const CreditDecisionMap& decisions;
    // Stamps every time column and event.
    std::int64_t now = 0;
    // The file and the track it was matched to.
    const ApplyItem& item;
    // The scan that saw the file, stored on the track row (none for a write outside a scan).
    std::optional<util::Uuid> last_seen_scan_id = std::nullopt;
    // With it, the track's full-text row is added there, and the caller writes it
    // (`write_fts_rows`) before it commits.
    std::vector<FtsRow>* held_fts = nullptr;
    // The caller's, for files applied one after another with the same `now`: a write of an
    // artist, album, genre or artwork row that repeats its last one is left out.
    WrittenRows* written = nullptr;
    // With it, the library events are added there, for the caller to write
    // (`write_held_events`) before anything reads them.
    HeldEvents* held_events = nullptr;
    // With it, a new track's attention share is left for the caller's
    // `count_deferred_attention`.
    DeferredAttention* attention = nullptr;
    // With it, a new track's raw credits and participants are added there, for the caller to
    // write (`write_held_details`) before anything reads them.
    HeldDetails* held_details = nullptr; // With it, a new track (one the caller named there with
                                         // `defer_attention`) adds its
    // attention share there, for `count_deferred_attention` to count without reading it again.
    DeferredAttention* shares = nullptr;
};

// Writes one file into the catalogue on the caller's transaction. A database error propagates
// and the caller rolls back.
ApplyOutcome apply_catalog_track_in_transaction(storage::Connection& transaction,
                                                const TrackApply& request);

} // namespace tarnwick::catalog
