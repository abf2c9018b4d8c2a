#pragma once

// One scan of one library from its queued row to "completed": the start (lock, settings, walk,
// running row, snapshot of known tracks), the per-file pipeline that reconciles every file with
// the catalogue in chunks of 25 (written in batches of chunks), and the closing phase (unreadable
// folders, missing tracks, music-video links, derivations, completion).

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/derivations.hpp"
#include "library/scan/clip_discovery.hpp"
#include "storage/database.hpp"
#include "storage/rows/library_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::library::scan {

class ScannerHandle;

inline constexpr std::string_view job_log_target = "tarnwick_server::library::scanner::job";
inline constexpr std::int64_t chunk_size = 25;
// The track indexes that no scan needs: no statement of a scan (its look-ups by path and by id,
// its writes and their conflict targets, its closing and the derivations) nor any trigger plans
// with one, and a statement that names one with INDEXED BY is prepared without that clause while
// it is deferred (`storage::without_deferred_indexes`; docs/storage.md, "The track's trees", says
// who reads each). The full hash's serves an upload's look-up by content (one walk of its
// library a batch while it is gone) and no scan: a scan finds where a file moved from among the
// tracks it read at its start. A scan that adds many tracks to a catalogue that holds few drops
// them and builds them again once its rows are in (docs/library.md).
inline constexpr std::array<std::string_view, 12> deferrable_track_indexes = {
    "track_song_artist_page_idx",  "track_song_newest_page_idx", "track_song_album_page_idx",
    "track_available_created_idx", "track_library_title_idx",    "track_disk_tree_idx",
    "track_library_album_idx",     "track_decade_rotation_idx",  "track_song_title_page_idx",
    "track_song_year_page_idx",    "track_genre_list_idx",       "track_library_hash_idx"};
// The scan's reads of one track of a library (?1) on its batch's transaction: by the path (?2)
// of a file it examined, and by the id (?2) of a track a new file may have moved from. Both read
// by a key of the track, with the deferrable indexes as without them.
inline constexpr std::string_view track_by_path_sql =
    "SELECT id, relative_path, file_size, file_modified_at, quick_hash, full_hash, lyrics_hash, "
    "is_available, pid FROM track WHERE library_id = ?1 AND relative_path = ?2";
inline constexpr std::string_view track_by_id_sql =
    "SELECT id, relative_path, file_size, file_modified_at, quick_hash, full_hash, lyrics_hash, "
    "is_available, pid FROM track WHERE library_id = ?1 AND id = ?2";
// A batch of chunks written in one transaction: at most this many chunks, committed once it has
// been open this long, and at once when another writer queues for the write lock. Every commit
// writes the pages its batch touched to the log, most of them the same index pages as the batch
// before (track ids, hashes and titles land all over their indexes, more of them the larger the
// library), so fewer, larger batches write far fewer pages: at 100,000 files the commits of
// half-second batches were a quarter of the writer's time. Other writers never wait for a whole
// batch, only for the chunk being written and the commit. Even with nobody waiting, a batch and
// its commit stay within a second: a writer that arrives just then must not find the lock held
// longer than any other write holds it.
inline constexpr std::int64_t batch_chunks = 160;
// The chunks of the next batch, from the last one's chunks and the pages it wrote: as many as
// write about `target_pages`, between 4 and `batch_chunks`; `batch_chunks` when it wrote none.
// The target is the log's restart length (`storage::PoolOptions::log_restart_pages`), so that the
// checkpointer copies one batch back while the writer writes the next, and the log starts over
// between them: a large library's batch of 160 chunks wrote some 50,000 pages, past half the
// log's bound at once, and the writer then waited for each batch's copy.
std::int64_t next_batch_chunks(std::int64_t chunks, std::int64_t written_pages,
                               std::int64_t target_pages);
inline constexpr std::chrono::milliseconds batch_time{750};
// While another library's scan is in flight, a writer queued for the lock ends a batch only once
// it has been open this long, so that two scans take turns in batches of this length.
inline constexpr std::chrono::milliseconds shared_batch_time{500};
// How often a batch waiting for the next file looks for another writer queued for the lock.
inline constexpr std::chrono::milliseconds writer_poll{10};

// One write step of a scan: the write lock, an immediate transaction, the statements, the commit.
// A throw rolls the step back and releases the lock.
template <typename Body>
void write_step(const storage::Database& db, Body&& body) {
    auto guard = storage::write_lock(db);
    auto tx = storage::begin_immediate(db);
    body(*tx);
    tx.commit();
}

// A stored id as a UUID; a text that is none fails the scan.
util::Uuid decode_id(std::string_view text);

// Runs the scan; throws on failure (the caller records it). Returns normally, writing nothing,
// when the library was deleted before the scan ran.
void run_scan_job(ScannerHandle& scanner, const storage::rows::LibraryRoot& library,
                  const util::Uuid& scan_id);

// Writes and publishes the record at multiples of 25 processed files and at the total; does
// nothing in between. Publishes only after the row update succeeded.
void record_progress(ScannerHandle& scanner, const storage::rows::ScanJobRecord& record);

// Whether a record is at a multiple of 25 processed files or at the total (see above).
bool progress_due(const storage::rows::ScanJobRecord& record);

// The progress columns of the record's row, on the caller's connection (which holds the write
// lock); publishes nothing.
void write_progress_row(storage::Connection& connection,
                        const storage::rows::ScanJobRecord& record);

// What the closing phase needs from the start.
struct ClosingInput {
    // When set, the only tracks that may be found missing: those available when the scan
    // began that it neither wrote nor skipped unchanged (an unchanged file is not stamped).
    // None: no statement runs. Unset: every track of the library is tested.
    std::optional<std::vector<std::string>> missing_candidates;
    util::Uuid scan_id;
    util::Uuid library_id;
    std::vector<std::string> unreadable_folders;
    bool nothing_missing = false;
    std::optional<std::vector<std::string>> scope;
    ClipDiscoveryInput clips;
    // The derivations' parts, when the scan counted them beforehand.
    std::optional<catalog::DerivationCounts> counted;
};

// Unreadable folders kept seen, missing tracks marked, the link pass, derivations, completion,
// then the "completed" record.
void close_scan(ScannerHandle& scanner, ClosingInput input, storage::rows::ScanJobRecord& progress);

// One batch of link changes on the caller's transaction: the track_clip row set or removed, and
// one "track" upsert event per change whose track still exists.
void apply_link_changes(storage::Connection& tx, std::span<const ClipChange> batch);

// The music-video link pass: current links read, discovery on the files the walk found, changes
// written in batches of 200 with one "track" upsert event each.
void link_pass(ScannerHandle& scanner, const util::Uuid& library_id, ClipDiscoveryInput input);

} // namespace tarnwick::library::scan
