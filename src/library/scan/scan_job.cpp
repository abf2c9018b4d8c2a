#include "library/scan/scan_job.hpp"

#include "catalog/apply.hpp"
#include "catalog/credits.hpp"
#include "catalog/derivations.hpp"
#include "catalog/identity.hpp"
#include "catalog/libraries.hpp"
#include "catalog/scan_jobs.hpp"
#include "core/artwork.hpp"
#include "core/thumbnails.hpp"
#include "library/extract/extract.hpp"
#include "library/scan/artwork_writes.hpp"
#include "library/scan/cover_wait.hpp"
#include "library/scan/discovery.hpp"
#include "library/scan/link_roots.hpp"
#include "library/scan/scan_scope.hpp"
#include "library/scan/scanner.hpp"
#include "storage/batch_pause.hpp"
#include "storage/change_counters.hpp"
#include "storage/deferred_indexes.hpp"
#include "util/assert.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/worker_pool.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <deque>
#include <future>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarnwick::library::scan {

namespace {

// The library's tracks by relative path, in byte order (as SQLite's BINARY compares), each path
// once; looked up by binary search.
using Snapshot = std::vector<std::pair<std::string, extract::KnownTrack>>;

const extract::KnownTrack* find_known(const Snapshot& snapshot, std::string_view path) {
    const auto found =
        std::lower_bound(snapshot.begin(), snapshot.end(), path,
                         [](const std::pair<std::string, extract::KnownTrack>& entry,
                            std::string_view key) { return std::string_view(entry.first) < key; });
    return found != snapshot.end() && found->first == path ? &found->second : nullptr;
}
using IdSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// A looked-up track row; `lyrics_present` tells a NULL lyrics hash from an empty one.
struct FoundTrack {
    ExistingTrack track;
    bool lyrics_present = false;
};

FoundTrack found_from_row(const storage::Row& row) {
    FoundTrack found;
    found.track.id = decode_id(row.text(0));
    found.track.relative_path = std::string(row.text(1));
    found.track.file_size = row.integer(2);
    found.track.file_modified_at = row.integer(3);
    found.track.quick_hash = std::string(row.text(4));
    found.track.full_hash = std::string(row.text(5));
    found.lyrics_present = !row.is_null(6);
    if (found.lyrics_present) {
        found.track.lyrics_hash = std::string(row.text(6));
    }
    found.track.is_available = row.integer(7) != 0;
    if (!row.is_null(8)) {
        found.track.pid = std::string(row.text(8));
    }
    return found;
}

// Read on the batch's own transaction, so that it sees the tracks the batch wrote before.
std::optional<FoundTrack> lookup(storage::Connection& tx, std::string_view sql,
                                 const util::Uuid& library_id, const std::string& value) {
    auto stmt = tx.cached(sql);
    stmt.bind(1, library_id.to_string()).bind(2, value);
    if (!stmt.step()) {
        return std::nullopt;
    }
    return found_from_row(stmt.row());
}

// The tracks of `ids` that are still the library's and still hold `value` in the named column
// (`full_hash` or `pid`), as the batch's transaction sees them: each read by its key.
std::vector<ExistingTrack> still_holding(storage::Connection& tx, const util::Uuid& library_id,
                                         const std::vector<util::Uuid>& ids, bool by_hash,
                                         std::string_view value) {
    std::vector<ExistingTrack> tracks;
    for (const auto& id : ids) {
        auto found = lookup(tx, track_by_id_sql, library_id, id.to_string());
        if (found && (by_hash ? found->track.full_hash == value : found->track.pid == value)) {
            tracks.push_back(std::move(found->track));
        }
    }
    return tracks;
}

// The scope a watcher asked for, when the text is a JSON array of strings.
std::optional<std::vector<std::string>> parse_scope(std::string_view text) {
    boost::system::error_code code;
    const auto value = boost::json::parse(text, code);
    if (code || !value.is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> folders;
    for (const auto& item : value.as_array()) {
        if (!item.is_string()) {
            return std::nullopt;
        }
        folders.emplace_back(item.as_string().c_str(), item.as_string().size());
    }
    return folders;
}

std::optional<std::string> single_text(const storage::Database& db, const std::string& sql,
                                       const std::string& id) {
    auto connection = db.acquire();
    auto stmt = connection->cached(sql);
    stmt.bind(1, id);
    if (!stmt.step() || stmt.row().is_null(0)) {
        return std::nullopt;
    }
    return std::string(stmt.row().text(0));
}

// The tracks the library held when the scan began at paths its walk did not find, by full hash
// and by relocation hint: the only tracks a new file can have moved from (every track the scan
// writes is at a path the walk found, and a track another writer adds meanwhile is not one the
// closing can find missing either). A new file's candidates come from here, each read again by
// its id on the batch's transaction, rather than from the library's hash and hint indexes, which
// a large first scan of another library may have deferred: without them each look-up walked
// every track of the library under the write lock.
struct MoveSources {
    using Ids = std::unordered_map<std::string, std::vector<util::Uuid>, TextHash, std::equal_to<>>;
    Ids by_hash;
    Ids by_pid;

    bool empty() const noexcept { return by_hash.empty(); }

    static const std::vector<util::Uuid>& of(const Ids& ids, std::string_view key) {
        static const std::vector<util::Uuid> none;
        const auto found = ids.find(key);
        return found == ids.end() ? none : found->second;
    }
};

// The library's tracks by path, the ids of those available (purge mark or not): the only
// tracks this scan can find missing, and the sources a new file may have moved from.
struct KnownTracks {
    Snapshot by_path;
    std::vector<std::string> available;
    MoveSources move_sources;
};

// A track counts as available in `by_path` only without a purge mark: an unchanged file is
// skipped without any write, and such a track needs the write that clears the mark.
// The rows come in path order through the library's path index: the order the files were
// written in, so the table's pages are read once each rather than once per row.
KnownTracks take_snapshot(const storage::Database& db, const util::Uuid& library_id,
                          const MissingFilter& filter) {
    KnownTracks known_tracks;
    Snapshot& snapshot = known_tracks.by_path;
    std::vector<util::Uuid> missing;
    auto connection = db.acquire();
    auto stmt = connection->cached(
        "SELECT id, relative_path, file_size, file_modified_at, is_available = 1 AND purged_at "
        "IS NULL, pid IS NOT NULL AS has_pid, sidecar_signature, is_available FROM track WHERE "
        "library_id = ? ORDER BY relative_path");
    stmt.bind(1, library_id.to_string());
    while (stmt.step()) {
        const auto row = stmt.row();
        const auto id = decode_id(row.text(0));
        if (filter.is_missing(row.text(1))) {
            missing.push_back(id);
        }
        extract::KnownTrack known;
        known.id = std::string(row.text(0));
        known.file_size = row.integer(2);
        known.file_modified_at = row.integer(3);
        known.is_available = row.integer(4) != 0;
        known.has_pid = row.integer(5) != 0;
        if (!row.is_null(6)) {
            known.sidecar_signature = std::string(row.text(6));
        }
        if (row.integer(7) == 1) {
            known_tracks.available.push_back(known.id);
        }
        snapshot.emplace_back(std::string(row.text(1)), std::move(known));
    }
    // Sorted already; sorting again only matters should the two orders ever differ.
    const auto by_path = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(snapshot.begin(), snapshot.end(), by_path)) {
        std::sort(snapshot.begin(), snapshot.end(), by_path);
    }
    // The content and hint of the missing tracks alone, each by its id: read with every row, the
    // two digests made a scan that finds nothing missing a quarter slower.
    auto& sources = known_tracks.move_sources;
    auto digests = connection->cached("SELECT full_hash, pid FROM track WHERE id = ?");
    for (const auto& id : missing) {
        digests.reset();
        digests.bind(1, id.to_string());
        if (!digests.step()) {
            continue; // gone since the snapshot's read: not a track a file can move from
        }
        const auto row = digests.row();
        sources.by_hash[std::string(row.text(0))].push_back(id);
        if (!row.is_null(1)) {
            sources.by_pid[std::string(row.text(1))].push_back(id);
        }
    }
    return known_tracks;
}

// The indexes are deferred when the scan adds at least this many files, and at least as many as
// the whole catalogue holds: building an index reads every track (of every library), so it pays
// only once the new rows are as many as those already in; below a few thousand files what a
// scan saves is under a second, less than the song lists lose meanwhile.
constexpr std::size_t least_files_to_defer = 5000;
// While they are away the catalogue grows to at most this many tracks, then they are built back
// mid-scan and the scan goes on with them: each is built in one write transaction, which over
// 100,000 tracks took 0.10-0.24 s here and its commit up to 0.5 s (the time grows a little faster
// than the tracks), so one stays within the second a write may hold the lock.
constexpr std::int64_t most_tracks_deferred = 150000;

// The indexes this scan deferred, built back at its end, its failure or its stop (and, should
// the process die first, by the next start).
class IndexDeferral {
public:
    explicit IndexDeferral(const storage::Database& db) : db_(db) {}
    IndexDeferral(const IndexDeferral&) = delete;
    IndexDeferral& operator=(const IndexDeferral&) = delete;
    ~IndexDeferral() {
        try {
            build();
        } catch (const std::exception& error) {
            util::log_warn(job_log_target,
                           "the indexes the scan deferred are built again at the next start",
                           {{"reason", std::string(error.what())}});
        }
    }

    // Drops the indexes when the scan adds enough files (`files_to_add`, those at paths the
    // library does not hold) for a catalogue of `tracks` tracks.
    void decide(std::int64_t tracks, std::size_t files_to_add) {
        tracks_ = tracks;
        if (files_to_add < least_files_to_defer ||
            files_to_add < static_cast<std::size_t>(tracks) || tracks >= most_tracks_deferred) {
            return;
        }
        std::size_t dropped = 0;
        write_step(db_, [&](storage::Connection& tx) {
            dropped = storage::defer_indexes(tx, deferrable_track_indexes);
        });
        active_ = true;
        util::log_info(job_log_target, "the scan builds the song lists' indexes after its rows",
                       {{"files", static_cast<std::uint64_t>(files_to_add)},
                        {"indexes", static_cast<std::uint64_t>(dropped)}});
    }

    // Whether the catalogue, with the `added` tracks the scan wrote so far, has grown to the size
    // at which the indexes are built back mid-scan.
    bool due(std::int64_t added) const noexcept {
        return active_ && tracks_ + added >= most_tracks_deferred;
    }

    // Whether the scan deferred them and has not built them yet.
    bool pending() const noexcept { return active_; }

    // Builds them back, when the scan deferred them and has not built them yet.
    void build() {
        if (!active_) {
            return;
        }
        active_ = false;
        const auto started = std::chrono::steady_clock::now();
        const auto built = storage::build_deferred_indexes(db_);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        util::log_info(job_log_target, "the deferred indexes are built again",
                       {{"indexes", static_cast<std::uint64_t>(built)},
                        {"ms", static_cast<std::uint64_t>(took.count())}});
    }

private:
    const storage::Database& db_;
    std::int64_t tracks_ = 0;
    bool active_ = false;
};

// One file's result as the pipeline delivers it: the outcome, or the text of a worker failure.
struct ChunkItem {
    const DiscoveredFile* file = nullptr;
    std::optional<extract::FileOutcome> outcome;
    std::string worker_failure;
};

// The stored cover file the item's track names, if it names one.
std::optional<std::filesystem::path> cover_file(const ChunkItem& item,
                                                const std::filesystem::path& artwork_dir) {
    const auto* extracted =
        item.outcome ? std::get_if<extract::Extracted>(&*item.outcome) : nullptr;
    const auto* track =
        extracted ? std::get_if<catalog::ExtractedTrack>(&extracted->result) : nullptr;
    if (track == nullptr || !track->artwork) {
        return std::nullopt;
    }
    return artwork_dir / (track->artwork->hash + "." + track->artwork->format);
}

struct Chunk {
    std::vector<util::Uuid> seen;
    std::vector<std::pair<util::Uuid, std::string>> pid_fills;
    std::vector<catalog::ApplyItem> applies;
    std::vector<std::pair<std::string, std::string>> sidecars;
    std::vector<catalog::ScanErrorEntry> errors;
    ClaimedTracks claimed;
};

class Pipeline {
public:
    Pipeline(ScannerHandle& scanner, const util::Uuid& library_id, const util::Uuid& scan_id,
             const MissingFilter& filter, const MoveSources& move_sources, bool full_scan,
             storage::rows::ScanJobRecord& progress)
        : rules_(catalog::PidRules::of(scanner.db())), library_id_(library_id), scan_id_(scan_id),
          filter_(filter), full_scan_(full_scan), move_sources_(move_sources), progress_(progress) {
        rules_.artist_ids = &artist_ids_;
    }
    // The rules point at the pipeline's own memo of artist ids.
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // The tracks this scan wrote as seen or skipped unchanged (nothing is written for those):
    // none of them can be missing.
    const IdSet& seen() const noexcept { return seen_; }

    void reconcile(storage::Connection& tx, ChunkItem item, Chunk& chunk,
                   const ArtworkWrites& artwork) {
        ++progress_.processed_files;
        if (item.outcome) {
            if (auto* unchanged = std::get_if<extract::Unchanged>(&*item.outcome)) {
                decode_id(unchanged->track_id);
                seen_.insert(std::move(unchanged->track_id));
                ++progress_.skipped;
                return;
            }
        }
        const bool has_path = !item.file->relative_path.empty();
        const std::string path = has_path ? item.file->relative_path : "<invalid-relative-path>";
        std::optional<std::string> message;
        extract::Extracted* extracted =
            item.outcome ? std::get_if<extract::Extracted>(&*item.outcome) : nullptr;
        if (!item.outcome) {
            message = "extract worker failed: " + item.worker_failure;
        } else if (auto* refusal = std::get_if<std::string>(&extracted->result)) {
            message = *refusal;
            util::log_warn(job_log_target, "a file in the library could not be read",
                           {{"path", path}, {"reason", *refusal}});
        } else if (!has_path) {
            message = "relative path failed";
        }
        if (message) {
            chunk.errors.emplace_back(path, *message);
            ++progress_.errors;
            progress_.current_path = path;
            return;
        }
        auto& track = std::get<catalog::ExtractedTrack>(extracted->result);
        if (const auto cover = cover_file(item, artwork.artwork_dir());
            cover && !artwork.written(*cover)) {
            // What the extraction does when a cover cannot be stored: an embedded picture
            // gives way to a cover file beside the audio file (stored here, at once), a cover
            // file to none.
            const bool embedded =
                track.artwork->source ==
                core::artwork::source_text(core::artwork::ArtworkSource::EmbeddedPicture);
            track.artwork = std::nullopt;
            if (embedded) {
                track.artwork =
                    extract::stored_artwork(core::artwork::find_folder_cover(
                                                item.file->absolute_path, artwork.artwork_dir()),
                                            artwork.artwork_dir());
            }
        }
        progress_.current_path = path;
        track.relative_path = path;
        match(tx, std::move(track), std::move(extracted->sidecar_signature), chunk);
    }

    // The chunk's writes on the batch's transaction; true when its progress row was written,
    // so that its record is published once the batch commits. The tracks' full-text rows are
    // added to `held_fts`, the lyrics, raw credits and participants of its new tracks to
    // `details` and its library events to `events`, all written by the batch before it commits
    // (the details of all its chunks at once, in track id order: each chunk's alone landed on a
    // page at random a row; the events in the order they were made, in long statements, each of
    // which takes one turn of the events' sequence); the attention shares of its new tracks are
    // left to `attention`, which the batch counts before it commits (an album whose tracks span
    // the batch's chunks is counted once).
    bool write(storage::Connection& tx, Chunk& chunk, std::vector<catalog::FtsRow>& held_fts,
               catalog::HeldDetails& details, catalog::HeldEvents& events,
               catalog::DeferredAttention& attention, catalog::WrittenRows& written) {
        if (!chunk.seen.empty()) {
            const auto now = util::now_millis();
            for (const auto& id : chunk.seen) {
                tx.cached("UPDATE track SET is_available = 1, purged_at = NULL, "
                          "last_seen_scan_id = ?, updated_at = ? WHERE id = ?")
                    .bind(1, scan_id_.to_string())
                    .bind(2, now)
                    .bind(3, id.to_string())
                    .run();
            }
        }
        for (const auto& [id, pid] : chunk.pid_fills) {
            tx.cached("UPDATE track SET pid = ? WHERE id = ? AND pid IS NULL")
                .bind(1, pid)
                .bind(2, id.to_string())
                .run();
        }
        if (!chunk.applies.empty()) {
            catalog::mark_derivations_owed(tx, library_id_);
            const auto decisions = catalog::load_credit_decisions(tx, library_id_);
            const auto now = util::now_millis();
            // The chunk's new tracks are named for the batch's attention count at once.
            std::vector<util::Uuid> fresh;
            for (auto& item : chunk.applies) {
                if (!item.matched_track_id) {
                    fresh.push_back(item.new_track_id.emplace(util::Uuid::v4()));
                }
            }
            catalog::defer_attention(tx, attention, fresh);
            for (const auto& item : chunk.applies) {
                switch (
                    catalog::apply_catalog_track_in_transaction(tx, {.library_id = library_id_,
                                                                     .rules = rules_,
                                                                     .decisions = decisions,
                                                                     .now = now,
                                                                     .item = item,
                                                                     .last_seen_scan_id = scan_id_,
                                                                     .held_fts = &held_fts,
                                                                     .written = &written,
                                                                     .held_events = &events,
                                                                     .held_details = &details,
                                                                     .shares = &attention})) {
                case catalog::ApplyOutcome::Added:
                    ++progress_.added;
                    break;
                case catalog::ApplyOutcome::Updated:
                    ++progress_.updated;
                    break;
                case catalog::ApplyOutcome::Moved:
                    ++progress_.moved;
                    break;
                }
            }
        }
        for (const auto& [path, signature] : chunk.sidecars) {
            tx.cached("UPDATE track SET sidecar_signature = ? WHERE library_id = ? AND "
                      "relative_path = ?")
                .bind(1, signature)
                .bind(2, library_id_.to_string())
                .bind(3, path)
                .run();
        }
        catalog::record_scan_error(tx, scan_id_, chunk.errors);
        if (!progress_due(progress_)) {
            return false;
        }
        write_progress_row(tx, progress_);
        return true;
    }

    const storage::rows::ScanJobRecord& progress() const noexcept { return progress_; }

private:
    // A file to write goes to the chunk's applies with its sidecar signature, which its track
    // row takes; an unchanged one only has its signature stored.
    void match(storage::Connection& tx, catalog::ExtractedTrack track,
               std::optional<std::string> sidecar, Chunk& chunk) {
        const std::string path = track.relative_path;
        if (const auto by_path = lookup(tx, track_by_path_sql, library_id_, path)) {
            const auto& found = *by_path;
            const auto& stored = found.track;
            if (!full_scan_ && stored.file_size == track.file_size &&
                stored.file_modified_at == track.file_modified_at &&
                stored.quick_hash == track.quick_hash && stored.full_hash == track.full_hash &&
                found.lyrics_present && stored.lyrics_hash == track.lyrics_hash &&
                stored.is_available) {
                if (!stored.pid) {
                    chunk.pid_fills.emplace_back(
                        stored.id, catalog::track_pid(rules_, library_id_, track).to_string());
                }
                chunk.seen.push_back(stored.id);
                seen_.insert(stored.id.to_string());
                ++progress_.skipped;
                if (sidecar) {
                    chunk.sidecars.emplace_back(path, std::move(*sidecar));
                }
                return;
            }
            seen_.insert(stored.id.to_string());
            chunk.applies.push_back(
                {std::move(track), stored.id, false, std::nullopt, std::move(sidecar)});
            return;
        }
        if (move_sources_.empty()) {
            chunk.applies.push_back(
                {std::move(track), std::nullopt, false, std::nullopt, std::move(sidecar)});
            return;
        }
        auto by_content = relocation_candidates(
            still_holding(tx, library_id_, MoveSources::of(move_sources_.by_hash, track.full_hash),
                          true, track.full_hash),
            filter_, chunk.claimed);
        if (by_content.size() > 1) {
            chunk.applies.push_back(
                {std::move(track), std::nullopt, false, std::nullopt, std::move(sidecar)});
            return;
        }
        if (by_content.empty()) {
            const auto hint = catalog::track_pid(rules_, library_id_, track).to_string();
            by_content = relocation_candidates(
                still_holding(tx, library_id_, MoveSources::of(move_sources_.by_pid, hint), false,
                              hint),
                filter_, chunk.claimed);
        }
        if (by_content.size() == 1) {
            chunk.claimed.insert(by_content.front().id);
            seen_.insert(by_content.front().id.to_string());
            chunk.applies.push_back(
                {std::move(track), by_content.front().id, true, std::nullopt, std::move(sidecar)});
            return;
        }
        chunk.applies.push_back(
            {std::move(track), std::nullopt, false, std::nullopt, std::move(sidecar)});
    }

    // The artist ids this scan worked out, by library and name, for its life.
    catalog::ArtistIdMemo artist_ids_;
    catalog::PidRules rules_;
    util::Uuid library_id_;
    util::Uuid scan_id_;
    const MissingFilter& filter_;
    bool full_scan_;
    // The tracks a new file can have moved from. Without one, as in a library's first scan, a
    // new file is not looked up by its content and its hint at all.
    const MoveSources& move_sources_;
    storage::rows::ScanJobRecord& progress_;
    IdSet seen_;
};

// The files go to the workers in groups: one task, one future and one wake-up per group rather
// than per file, which was most of the coordinator's time in a rescan where every file is a stat
// and a comparison. Groups stay small enough that every worker gets some of a short walk.
std::size_t group_size(std::size_t files, std::size_t parallelism) {
    constexpr std::size_t most = 16;
    return std::clamp<std::size_t>(files / (parallelism * 4), 1, most);
}

// A thousand files in flight: with a quarter as many, the writer of a first scan of 100,000
// files waited for the next group nearly 8 % of its time once it no longer waited for covers
// (1 % now).
constexpr std::size_t lookahead_files = 1024;

// Puts the calling extraction thread (the pool's, which ends with the scan) a few steps of
// niceness below the batch writer, once: on few cores the writer sets the scan's pace, and at
// equal weight two workers running ahead took a third of its core from it; the workers only
// need what the writer leaves, since they stop `lookahead_files` ahead of it.
void yield_to_writer() {
    thread_local bool done = false;
    if (done) {
        return;
    }
    done = true;
    const pid_t thread = static_cast<pid_t>(::syscall(SYS_gettid));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    if (errno == 0) {
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), std::min(current + 5, 19));
    }
}

// Gives the pages of a file the scan has read back to the kernel: a first scan reads every file
// of the library once, and a library larger than the memory pushed the catalogue's own pages out
// of the page cache, which the writer then read again from the disk.
void forget_cached(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// The pages the connection has written since the last call (a batch's commit, and any its page
// cache let go of before), counted from zero again.
std::int64_t take_written_pages(storage::Connection& connection) {
    int written = 0;
    int most = 0;
    sqlite3_db_status(connection.handle(), SQLITE_DBSTATUS_CACHE_WRITE, &written, &most, 1);
    return written;
}

// Runs the per-file work on `parallelism` workers, up to two groups each in flight (and at least
// `lookahead_files` files), and hands the results over in walk order, 25 at a time, but for the
// files that wait for their new covers (`CoverWait`); a ready result waiting for an earlier one
// still counts as in flight. Chunks are written in batches: one
// write transaction holds up to `batch_chunks` chunks and is committed once it has been open
// `batch_time`, or as soon as another writer queues for the write lock (looked at after every
// chunk, and every `writer_poll` while the batch waits for the next file), so no other writer
// waits longer than a chunk's writes and a commit (or `shared_batch_time` while another
// library's scan is in flight), and the lock is never held longer than `batch_time` and a chunk; a
// crash loses at most one batch, which the next scan does again. The batch writes the full-text
// rows of its tracks just before it commits. Progress records are published once their batch has
// committed.
void run_pipeline(ScannerHandle& scanner, const util::Uuid& library_id,
                  const std::vector<DiscoveredFile>& files, const Snapshot& snapshot,
                  bool full_scan, Pipeline& pipeline, IndexDeferral& deferral) {
    const auto parallelism = static_cast<std::size_t>(scanner.parallelism());
    const std::size_t group = group_size(files.size(), parallelism);
    // At least `lookahead_files` files in flight: with two groups per worker on few cores the
    // workers were only a few dozen files ahead, and the writer waited for them; the files that
    // wait for their covers (`CoverWait`) leave it with the files after them.
    const std::size_t most_in_flight =
        std::max(parallelism * 2, (lookahead_files + group - 1) / group);
    // Before the extraction's pool, so that it outlives the tasks that hand it covers.
    ArtworkWrites artwork(scanner.artwork_dir(), files.size());
    util::WorkerPool pool(parallelism, files.size() / group + 2);
    std::deque<std::future<std::vector<ChunkItem>>> in_flight;
    std::vector<ChunkItem> current;
    std::size_t taken = 0;
    std::size_t next = 0;
    auto submit = [&] {
        const std::size_t first = next;
        next = std::min(files.size(), next + group);
        std::vector<std::pair<const DiscoveredFile*, std::optional<extract::KnownTrack>>> work;
        work.reserve(next - first);
        for (std::size_t index = first; index < next; ++index) {
            const DiscoveredFile* file = &files[index];
            std::optional<extract::KnownTrack> known;
            if (!file->relative_path.empty() && !snapshot.empty()) {
                if (const extract::KnownTrack* found = find_known(snapshot, file->relative_path)) {
                    known = *found;
                    known->no_sidecars_beside = file->no_sidecars_beside;
                }
            }
            if (!known && file->no_sidecars_beside) {
                // A file the catalogue does not hold: only what the walk saw beside it.
                known.emplace();
                known->no_sidecars_beside = true;
            }
            work.emplace_back(file, std::move(known));
        }
        auto task = std::make_shared<std::packaged_task<std::vector<ChunkItem>()>>(
            [work = std::move(work), &scanner, &artwork, full_scan] {
                yield_to_writer();
                const core::artwork::DeferredStores deferred(&artwork);
                std::vector<ChunkItem> items(work.size());
                for (std::size_t index = 0; index < work.size(); ++index) {
                    auto& item = items[index];
                    item.file = work[index].first;
                    try {
                        item.outcome =
                            scanner.file_examiner()(item.file->absolute_path, scanner.artwork_dir(),
                                                    work[index].second, full_scan);
                    } catch (const std::exception& error) {
                        item.worker_failure = error.what();
                    } catch (...) {
                        // No text to give: the file is still reported as failed, not dropped.
                        item.worker_failure = "the worker ended without a result";
                    }
                    if (!item.outcome ||
                        !std::holds_alternative<extract::Unchanged>(*item.outcome)) {
                        forget_cached(item.file->absolute_path);
                    }
                }
                return items;
            });
        in_flight.push_back(task->get_future());
        pool.post([task] { (*task)(); });
    };

    // The scan writes on one connection from its first batch to its last, with the larger page
    // cache all along: given back after each batch, its cache went back to the pool's size, and
    // the next batch read every index page it touched again from the log, one `pread` a page.
    // It is taken by the first batch, with the write lock held, from the writer's place in the
    // pool; while the scan keeps it between batches readers have one connection fewer, and a
    // writer holding the lock still finds the writer's place free. Its statement journals stay
    // in memory as every connection's do (storage configures SQLite so), and changing
    // `temp_store` to keep them there dropped and made again every change-counting trigger of
    // the connection, twice a batch.
    struct Writer {
        explicit Writer(const storage::Database& db)
            : connection(db.pool().acquire_for_writer()), settings(*connection),
              counting(*connection) {
            // The pages the connection wrote before it was the scan's are not its batches'.
            take_written_pages(*connection);
        }
        storage::PooledConnection connection;
        storage::BatchCache settings;
        storage::BatchCounting counting;
    };
    const auto writer_connection = [](const storage::Database& db,
                                      std::optional<Writer>& writer) -> storage::Connection& {
        if (!writer) {
            writer.emplace(db);
        }
        return *writer->connection;
    };
    struct Batch {
        Batch(const storage::Database& db, std::optional<Writer>& writer,
              const decltype(writer_connection)& connection_of)
            : guard(storage::write_lock(db)), tx(connection_of(db, writer)),
              opened(std::chrono::steady_clock::now()) {}
        storage::WriteGuard guard;
        storage::BatchTransaction tx;
        std::chrono::steady_clock::time_point opened;
        std::int64_t chunks = 0;
        std::vector<storage::rows::ScanJobRecord> records;
        std::vector<catalog::FtsRow> held_fts;
        catalog::HeldDetails details;
        catalog::HeldEvents events;
        catalog::DeferredAttention attention;
        // What its chunks wrote to the albums, artists, genres and covers, so that the next
        // chunk's files of the same album leave out the writes that would change nothing.
        catalog::WrittenRows written;
    };
    const auto& db = scanner.db();
    // About one event a file, and one for each new album or artist.
    util::AscendingUuids event_ids(files.size() + files.size() / 4);
    std::optional<Writer> writer;
    std::optional<Batch> batch;
    // The chunks the next batch takes at most (`next_batch_chunks`).
    std::int64_t chunk_cap = batch_chunks;
    // `last` for the scan's last batch, after which the closing's writes come at once.
    const auto commit = [&](bool last) {
        // Before the attention count, which stops naming the batch's new tracks to the
        // credits' triggers.
        catalog::write_held_details(*batch->tx, batch->details);
        catalog::write_held_events(*batch->tx, batch->events);
        catalog::write_fts_rows(*batch->tx, batch->held_fts);
        catalog::count_deferred_attention(*batch->tx, batch->attention);
        writer->counting.count();
        batch->tx.commit();
        chunk_cap = next_batch_chunks(batch->chunks, take_written_pages(*writer->connection),
                                      db.pool().options().log_restart_pages);
        const auto opened = batch->opened;
        auto records = std::move(batch->records);
        batch.reset();
        for (const auto& record : records) {
            scanner.publish_progress(record);
        }
        // Built on connections of the pool: the scan's own is given back first, and the next
        // batch takes it again.
        if (deferral.due(pipeline.progress().added)) {
            writer.reset();
            deferral.build();
        } else if (!last) {
            // Between two batches the scan pauses for the log as a deletion's run does: below
            // half its bound the next batch goes on while the checkpointer copies this one back.
            // Waiting for each batch's copy before its next write, as a single writer does once
            // the log is past its restart length, the writer and the copy took turns: sampled
            // through a first scan, the copy's thread sat idle while the writer wrote, and the
            // writer slept while it copied.
            storage::after_batch(db, opened);
        }
    };
    // A batch ends at its size or its time, or as soon as another writer waits for the lock:
    // that one then waits for one chunk's writes and the commit, rather than for the rest of
    // the batch. While another library's scan is in flight, the waiter may be that scan's
    // batch, which would end at once for this one in turn: two scans that handed the lock over
    // after every chunk would commit every 25 files, so then a waiter ends a batch only once it
    // has been open `shared_batch_time`.
    const auto batch_due = [&](const Batch& open) {
        const auto open_for = std::chrono::steady_clock::now() - open.opened;
        if (open.chunks >= chunk_cap || open_for >= batch_time) {
            return true;
        }
        if (storage::write_lock_queue(db) <= 1) {
            return false;
        }
        return open_for >= shared_batch_time ||
               scanner.in_flight_total() == scanner.in_flight(library_id);
    };
    CoverWait<ChunkItem> cover_wait(4 * lookahead_files);
    const auto cover_settled = [&](const ChunkItem& item) {
        const auto cover = cover_file(item, artwork.artwork_dir());
        return !cover || artwork.settled(*cover);
    };
    while (next < files.size() || !in_flight.empty() || taken < current.size() ||
           !cover_wait.empty()) {
        std::vector<ChunkItem> items;
        while (static_cast<std::int64_t>(items.size()) < chunk_size) {
            const bool nothing_else =
                next == files.size() && in_flight.empty() && taken == current.size();
            if (auto waited = cover_wait.due(nothing_else, cover_settled)) {
                items.push_back(std::move(*waited));
                continue;
            }
            while (next < files.size() && in_flight.size() < most_in_flight) {
                submit();
            }
            if (taken == current.size()) {
                if (in_flight.empty()) {
                    break;
                }
                // A batch waits for the next files within its time: committing each time a
                // file is not read yet made a commit of almost every chunk where the workers
                // share few cores with this thread, and each commit writes the pages its chunk
                // touched (the same index pages, again and again) to the log. Another writer
                // queued for the lock meanwhile ends it at once.
                while (batch &&
                       in_flight.front().wait_for(writer_poll) != std::future_status::ready) {
                    if (batch_due(*batch)) {
                        commit(false);
                    }
                }
                current = in_flight.front().get();
                in_flight.pop_front();
                taken = 0;
                continue;
            }
            ChunkItem& item = current[taken++];
            if (!cover_wait.keep_back(item, cover_settled)) {
                items.push_back(std::move(item));
            }
        }
        if (scanner.stopping()) {
            throw std::runtime_error("the server stopped before this scan ended");
        }
        if (!batch) {
            batch.emplace(db, writer, writer_connection);
            batch->events.ids = &event_ids;
            writer->counting.forget();
        }
        Chunk chunk;
        for (auto& item : items) {
            pipeline.reconcile(*batch->tx, std::move(item), chunk, artwork);
        }
        if (pipeline.write(*batch->tx, chunk, batch->held_fts, batch->details, batch->events,
                           batch->attention, batch->written)) {
            batch->records.push_back(pipeline.progress());
        }
        ++batch->chunks;
        if (batch_due(*batch)) {
            commit(false);
        }
    }
    if (batch) {
        commit(true);
    }
}

} // namespace

util::Uuid decode_id(std::string_view text) {
    auto id = util::Uuid::parse(text);
    if (!id) {
        throw std::runtime_error("error decoding id: not a UUID");
    }
    return *id;
}

std::int64_t next_batch_chunks(std::int64_t chunks, std::int64_t written_pages,
                               std::int64_t target_pages) {
    if (written_pages <= 0) {
        return batch_chunks;
    }
    return std::clamp<std::int64_t>(chunks * target_pages / written_pages, 4, batch_chunks);
}

bool progress_due(const storage::rows::ScanJobRecord& record) {
    return record.processed_files == record.total_files || record.processed_files % chunk_size == 0;
}

void write_progress_row(storage::Connection& connection,
                        const storage::rows::ScanJobRecord& record) {
    connection
        .cached("UPDATE scan_job SET processed_files = ?, added = ?, updated = ?, moved = ?, "
                "skipped = ?, errors = ?, current_path = ? WHERE id = ?")
        .bind(1, record.processed_files)
        .bind(2, record.added)
        .bind(3, record.updated)
        .bind(4, record.moved)
        .bind(5, record.skipped)
        .bind(6, record.errors)
        .bind(7, record.current_path)
        .bind(8, record.id.to_string())
        .run();
}

void record_progress(ScannerHandle& scanner, const storage::rows::ScanJobRecord& record) {
    if (!progress_due(record)) {
        return;
    }
    {
        auto guard = storage::write_lock(scanner.db());
        auto connection = scanner.db().acquire();
        write_progress_row(*connection, record);
    }
    scanner.publish_progress(record);
}

void run_scan_job(ScannerHandle& scanner, const storage::rows::LibraryRoot& library,
                  const util::Uuid& scan_id) {
    const auto& db = scanner.db();
    auto lock = scanner.library_lock(library.id);
    // The thumbnails of the covers this scan stores wait for its end instead of sharing the
    // cores with it (nothing reads them before).
    const core::artwork::thumbnails::Hold thumbnails_wait;
    const auto settings = catalog::library_settings(db, library.id);
    if (!settings) {
        util::log_info(job_log_target, "the library was deleted before its scan ran",
                       {{"library_id", library.id.to_string()}, {"scan_id", scan_id.to_string()}});
        return;
    }
    std::filesystem::create_directories(scanner.artwork_dir());
    const auto root = std::filesystem::canonical(settings->library.root_path);

    WalkInput walk_input;
    walk_input.root = root;
    walk_input.follow_links = settings->follow_links;
    const bool with_links = settings->follow_links && !scanner.link_roots().empty();
    std::vector<std::filesystem::path> other_roots;
    if (with_links) {
        for (const auto& other : catalog::all_libraries(db)) {
            if (other.id != library.id) {
                other_roots.push_back(other.root_path);
            }
        }
    }
    const bool full_scan =
        single_text(db, "SELECT full_scan_requested_at FROM library WHERE id = ?",
                    library.id.to_string())
            .has_value();
    if (full_scan) {
        util::log_info(job_log_target, "scanning every file, skipping nothing",
                       {{"library_id", library.id.to_string()}});
    }
    std::optional<std::vector<std::string>> scope;
    if (auto text =
            single_text(db, "SELECT scope_json FROM scan_job WHERE id = ?", scan_id.to_string())) {
        if (auto folders = parse_scope(*text); folders && !settings->follow_links && !full_scan) {
            scope = scan_scope(*folders);
            if (scope) {
                util::log_info(job_log_target, "scanning the folders the watcher saw change",
                               {{"library_id", library.id.to_string()},
                                {"folders", static_cast<std::uint64_t>(scope->size())}});
            }
        }
    }
    if (with_links) {
        walk_input.link_roots = resolve_link_roots(scanner.link_roots());
        for (const auto& other : other_roots) {
            if (auto canonical = canonical_path(other.string())) {
                walk_input.other_roots.emplace_back(*canonical);
            }
        }
    }
    auto walk = walk_library(walk_input, scope);

    MissingFilter filter;
    filter.nothing_missing = walk.nothing_missing;
    filter.scope = scope;
    for (const auto& file : walk.audio_files) {
        filter.seen.insert(file.relative_path);
    }
    for (const auto& failure : walk.failures) {
        filter.unusable.push_back(failure.path);
    }

    {
        auto guard = storage::write_lock(db);
        auto connection = db.acquire();
        const auto now = util::now_millis();
        connection
            ->cached("UPDATE scan_job SET status = 'running', total_files = ?, full_scan = ?, "
                     "excluded = ?, skipped_links = ?, started_at = ? WHERE id = ?")
            .bind(1, static_cast<std::int64_t>(walk.audio_files.size()))
            .bind(2, full_scan)
            .bind(3, static_cast<std::int64_t>(walk.excluded))
            .bind(4, static_cast<std::int64_t>(walk.skipped_links))
            .bind(5, now)
            .bind(6, scan_id.to_string())
            .run();
        connection
            ->cached("UPDATE library SET last_scan_started_at = ?, updated_at = ? WHERE id = "
                     "(SELECT library_id FROM scan_job WHERE id = ?)")
            .bind(1, now)
            .bind(2, now)
            .bind(3, scan_id.to_string())
            .run();
    }
    const auto known_tracks = take_snapshot(db, library.id, filter);

    storage::rows::ScanJobRecord progress;
    progress.id = scan_id;
    progress.library_id = library.id;
    progress.status = "running";
    progress.total_files = static_cast<std::int64_t>(filter.seen.size());
    progress.errors = static_cast<std::int64_t>(walk.failures.size());
    progress.excluded = static_cast<std::int64_t>(walk.excluded);
    progress.skipped_links = static_cast<std::int64_t>(walk.skipped_links);
    if (!walk.failures.empty()) {
        std::vector<catalog::ScanErrorEntry> entries;
        for (const auto& failure : walk.failures) {
            entries.emplace_back(failure.path, failure.reason);
        }
        catalog::record_scan_error(db, scan_id, entries);
        record_progress(scanner, progress);
    }

    IndexDeferral deferral(db);
    {
        std::size_t files_to_add = 0;
        for (const auto& file : walk.audio_files) {
            if (find_known(known_tracks.by_path, file.relative_path) == nullptr) {
                ++files_to_add;
            }
        }
        if (files_to_add >= least_files_to_defer) {
            std::int64_t tracks = 0;
            {
                auto connection = db.acquire();
                tracks = connection->cached("SELECT COUNT(*) FROM track").scalar_int().value_or(0);
            }
            deferral.decide(tracks, files_to_add);
        }
    }
    Pipeline pipeline(scanner, library.id, scan_id, filter, known_tracks.move_sources, full_scan,
                      progress);
    run_pipeline(scanner, library.id, walk.audio_files, known_tracks.by_path, full_scan, pipeline,
                 deferral);

    ClosingInput closing;
    std::vector<std::string> unseen;
    for (const auto& id : known_tracks.available) {
        if (!pipeline.seen().contains(id)) {
            unseen.push_back(id);
        }
    }
    // The derivations' counts only read, so they are counted while the deferred indexes are
    // built (each build holds the write lock for its own work alone, and they took about two
    // seconds at 100,000 tracks) when nothing the closing writes before the derivations can
    // change what they count: no track can be found missing. The rest of the closing reads with
    // every index.
    std::future<catalog::DerivationCounts> counted;
    if (deferral.pending() && unseen.empty()) {
        counted = std::async(std::launch::async,
                             [&db, id = library.id] { return catalog::count_derivations(db, id); });
    }
    deferral.build();
    if (counted.valid()) {
        closing.counted = counted.get();
    }
    closing.missing_candidates = std::move(unseen);
    closing.scan_id = scan_id;
    closing.library_id = library.id;
    closing.unreadable_folders = filter.unusable;
    closing.nothing_missing = walk.nothing_missing;
    closing.scope = scope;
    closing.clips.audio_files = std::move(walk.audio_files);
    closing.clips.video_files = std::move(walk.video_files);
    closing.clips.unreadable_folders = filter.unusable;
    closing.clips.scope = scope;
    closing.clips.nothing_missing = walk.nothing_missing;
    closing.clips.full_scan = full_scan;
    close_scan(scanner, std::move(closing), progress);
}

} // namespace tarnwick::library::scan
