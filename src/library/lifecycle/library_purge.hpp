#pragma once

// Missing tracks (unavailable: a scan no longer finds their file) and their way out of the
// catalogue: a purge hides them for a grace window in which a restore can take it back, then a
// deletion removes them for good with everything that only lived through them. The user data
// that pointed at them (stars, ratings, playlist entries) is written to its owners' sync journals
// in the deleting transaction and announced after the commit.
//
// Tracks are deleted in batches of at most `deletion_batch` and `deletion_idle_time`, each in its
// own transaction, ended early for a writer waiting for the lock (write lock;
// immediate transaction; `delete_tracks`; `publish_user_changes`; commit; announce; release the
// write lock; then `drop_canvases`, as the canvas store takes the write lock itself), so that no
// deletion holds the write lock for long whatever its size. Each batch leaves a consistent
// catalogue: the tracks go with everything that only lived through them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/read_support.hpp"
#include "library/library_state.hpp"
#include "storage/reference_actions.hpp"
#include "storage/rows/track_rows.hpp"
#include "storage/sqlite.hpp"
#include "storage/sync/sync_journal.hpp"
#include "util/saturating.hpp"
#include "util/uuid.hpp"

namespace tarnwick::library::lifecycle {

// Which unavailable tracks of one library an operation takes.
struct PurgeSelection {
    // Library: every track of the library, available or not (the library's own deletion).
    enum class Kind { All, Listed, UnavailableBefore, PurgedBefore, Library };
    Kind kind = Kind::All;
    std::string ids_json;    // Listed: one JSON array of id texts
    std::int64_t cutoff = 0; // UnavailableBefore (strict), PurgedBefore (inclusive)

    static PurgeSelection all() { return {}; }
    static PurgeSelection listed(const std::vector<util::Uuid>& ids);
    static PurgeSelection unavailable_before(std::int64_t cutoff) {
        return {Kind::UnavailableBefore, {}, cutoff};
    }
    static PurgeSelection purged_before(std::int64_t cutoff) {
        return {Kind::PurgedBefore, {}, cutoff};
    }
    static PurgeSelection library() { return {Kind::Library, {}, 0}; }
};

// A removed star or rating, as stored.
struct LostUserEntry {
    std::string user_id;
    std::string entity_type; // "track", "album" or "artist"
    std::string entity_id;
};

struct TrackDeletion {
    std::vector<std::string> canvas_hashes;
    std::vector<LostUserEntry> lost_stars;
    std::vector<LostUserEntry> lost_ratings;
    std::vector<std::string> playlist_ids;
    std::uint64_t deleted = 0;
};

struct PurgeOutcome {
    std::int64_t purged = 0;
    std::optional<std::int64_t> restorable_until; // none when deleted at once
};

// A journal entry written for lost user data, with the account it belongs to.
struct AccountReceipt {
    util::Uuid account_id;
    storage::sync::SyncEventReceipt receipt;
};

// Runs a write step and answers its failures (a statement, the pool, a journal reservation) as
// service errors.
template <class Step>
decltype(auto) service_step(Step&& step) {
    try {
        return catalog::guarded(std::forward<Step>(step));
    } catch (const storage::sync::ReservationError& refused) {
        throw refused.to_service_error();
    }
}

// A window in milliseconds, saturating at the largest signed 64-bit value.
std::int64_t window_millis(services::Millis window) noexcept;
// a + b and a - b, saturating instead of wrapping.
using util::saturating_add;
using util::saturating_sub;

// Sets `purged_at` = now on the selected missing tracks not purged yet; answers how many.
// PurgedBefore runs nothing and answers 0.
std::int64_t mark_purged(storage::Connection& transaction, const util::Uuid& library_id,
                         const PurgeSelection& selection, std::int64_t now);

// The most tracks one deleting transaction takes. Its time is what ends a batch (below): the
// count only bounds what one transaction can gather on a fast machine. Each commit writes every
// page its tracks touched in two dozen track indexes, the plays and the summaries to the log
// again, so fewer, fuller batches write less log per track (a fifth less at 512 than at 128).
inline constexpr std::int64_t deletion_batch = 512;
// A batch takes its tracks in steps of at most `deletion_step`, each sized to the time the batch
// has left at the pace of the step before (util::StepPacer), and commits once it has been open
// `deletion_time`, whatever it holds by then: on a machine so busy that a batch of 128 took 2 s
// of wall time for its 0.17 s of CPU, and a single step of 16 tracks whose pages were not in
// memory up to 0.6 s, the lock still goes back within a few tenths. A step's grouped statements
// cost about the same for one track as for a dozen, so a step takes up to 32. (Steps of up to
// 128 spent a tenth less time in statements on a 100,000-track library, but a step sized by
// the pace of the one before overran its batch's time by as much more when its tracks cost
// more: beside a writer due every 20 ms, the longest write grew from 1.0 s to 3.6 s.)
inline constexpr std::int64_t deletion_step = 32;
inline constexpr std::chrono::milliseconds deletion_time{200};
// A batch of tracks that has been open `deletion_yield_time` (less its last commit's time) ends
// after any step that finds another writer queued for the write lock, so that one waits for the
// rest of that step and a commit; while nobody waits, a batch goes on for up to
// `deletion_idle_time` (or `deletion_batch` tracks), each page it touched then written once for
// more tracks. Batches of 200 ms, their commit included, kept a writer due every 20 ms beside them
// waiting up to 390 ms on a loaded machine. Ended at the first queued writer, every batch beside
// such writers was a step or two, and a purge of 10,000 tracks wrote a fifth more (each commit of
// a step rewrote the pages the steps share); yielding after 150 ms, a library's deletion beside
// them wrote 4 % more than with batches of 200 ms and its longest wait fell from 252 to 210 ms.
inline constexpr std::chrono::milliseconds deletion_idle_time{500};
inline constexpr std::chrono::milliseconds deletion_yield_time{150};

// How a run of deletion batches is cut (tests make the steps and the yield short).
struct DeletionLimits {
    std::int64_t step = deletion_step;
    std::int64_t batch = deletion_batch;
    std::chrono::milliseconds idle_time = deletion_idle_time;
    std::chrono::milliseconds yield_time = deletion_yield_time;
};

// Sets `purged_at` = now on every selected missing track, purged before or not (a deletion's
// mark); answers how many. Not for PurgedBefore or Library.
std::int64_t mark_for_deletion(storage::Connection& transaction, const util::Uuid& library_id,
                               const PurgeSelection& selection, std::int64_t now);

// A purge's marks are written a few hundred tracks at a time, in transactions that commit at
// `mark_batch` tracks or `deletion_time`: marking 10,000 tracks rewrites about as many table pages
// (48 MB of log), which held the write lock up to 1.5 s on a busy machine in one transaction.
inline constexpr std::int64_t mark_step = 256;
inline constexpr std::int64_t mark_batch = 1024;

// A purge whose marks are being written, as its pending record keeps it between the transactions
// that write them.
struct PurgeRecord {
    std::optional<util::Uuid> actor;              // none: the retention sweep
    bool by_retention = false;                    // the audit details of the sweep
    PurgeSelection selection;                     // All, Listed or UnavailableBefore
    std::int64_t purged_at = 0;                   // every mark's time
    std::optional<std::int64_t> restorable_until; // in the audit details when set
    // A deletion's marks: purged tracks are marked again, and every mark is deleted after.
    bool deletes = false;
    bool deleting = false;       // a deletion's marks are all written
    std::int64_t marked = 0;     // tracks marked so far
    std::int64_t last_rowid = 0; // the marks went up to this row
};

struct MarkLimits {
    std::int64_t step = mark_step;
    std::int64_t batch = mark_batch;
    std::chrono::milliseconds time = deletion_time;
};

// How far a purge's marks are: `pending` while its record stands, `marked` so far (all of them
// once the record has ended with the audit row).
struct MarkProgress {
    bool pending = false;
    std::int64_t marked = 0;
};

// On the caller's immediate transaction, under the write lock: writes the library's pending
// record and the first marks; when they are all (a small purge) the audit row and the end of the
// record go into the same transaction.
MarkProgress begin_marks(storage::Connection& transaction, const util::Uuid& library_id,
                         PurgeRecord record, const MarkLimits& limits = {});

// One committed transaction of the library's pending purge, under the write lock; the last one
// writes the audit row and ends the record. No record: nothing to do ({false, 0}).
MarkProgress continue_marks(const storage::Database& db, const util::Uuid& library_id,
                            const MarkLimits& limits = {});

// Finishes the library's pending purge, if any (the caller holds the library's maintenance
// lock): the rest of its marks, then, for a deletion's marks, the marked tracks in batches.
// Answers whether there was one.
bool finish_pending_purge(const services::ServiceState& state, const util::Uuid& library_id);

// A deletion's marks all written: deletes the tracks marked at or before `purged_at` in
// batches, then drops the library's pending record.
void finish_deletion(const services::ServiceState& state, const util::Uuid& library_id,
                     std::int64_t purged_at);

// Runs a purge's marks to their end (`begin_marks` on a transaction that first runs `check`,
// then `continue_marks` until done); answers how many tracks it marked.
std::int64_t run_marks(const services::ServiceState& state, const util::Uuid& library_id,
                       PurgeRecord record,
                       const std::function<void(storage::Connection&)>& check = {});

// Deletes up to `limit` of the selected tracks (any of them) with what only lived through
// them: their user data, full-text rows, and the albums, artists and genres left with no track;
// the stars and ratings of those go too. Answers what a journal and the canvas store need.
// `acting`: the transaction's foreign keys are off (storage::ForeignKeys::ActedByCaller), and
// what they would do for the deleted rows is done by these actions; none: they are on.
// `search_rows`: the tracks' full-text rows are left to the caller, who deletes them on the same
// transaction before it commits (their row ids are appended); none: they go here.
TrackDeletion delete_tracks(storage::Connection& transaction, const util::Uuid& library_id,
                            const PurgeSelection& selection, std::int64_t limit,
                            const storage::ReferenceActions* acting = nullptr,
                            std::vector<std::int64_t>* search_rows = nullptr);

// The grouped statements that take a deletion batch's tracks out of the listening summaries
// and the mixes' day rows, in the order they run (their plans are tested).
std::span<const std::string_view> listening_share_statements() noexcept;

// The grouped statements that drop the rows of the per-play summaries (the listening slots and
// days, the mixes' days) that a deletion step's shares left with no plays, by their keys (their
// plans are tested).
std::span<const std::string_view> zero_row_statements() noexcept;

// The statements a step whose connection fires no triggers runs in their place (their plans are
// tested).
std::vector<std::string_view> rows_only_statements();

// The grouped statements that delete a batch's plays and play summaries before its tracks, in
// the order they run (their plans are tested).
std::span<const std::string_view> batch_play_statements() noexcept;

// The grouped statements that delete a step's genre links, participants and credits before its
// tracks, in the order they run (their plans are tested).
std::span<const std::string_view> batch_link_statements() noexcept;

// One step of a library deletion's first part, on the caller's open transaction: marks the library
// in `summary_batch_deletion` (the mark stands until the library's last transaction; while it
// does, the track and link triggers and `delete_tracks` leave the library's summaries alone) and
// deletes up to `limit` of its summary rows of every account: the listening summaries, the mixes'
// per-day plays, the album play summary of its albums. They go whole rather than a share per
// track (the library is going; until it is gone, the statistics count nothing of it). Answers
// the rows deleted (fewer than `limit`: none are left).
std::int64_t drop_library_summaries(storage::Connection& transaction, const util::Uuid& library_id,
                                    std::int64_t limit);

// The statements a step of `drop_library_summaries` runs, for a look at their plans.
std::span<const std::string_view> library_summary_statements() noexcept;

// Deletes the selected tracks a batch per transaction until none is left, each batch with its
// journal entries, their announcement and its canvases; answers how many. Needs the library's
// maintenance lock held; takes the write lock for each batch (`DeletionLimits` says when a batch
// hands it over). No batch but the first starts once `until` has passed.
std::uint64_t delete_in_batches(
    const services::ServiceState& state, const util::Uuid& library_id,
    const PurgeSelection& selection,
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max(),
    const DeletionLimits& limits = {});

// The text column "v" of every row of a statement bound with one text (an id, or an id array).
std::vector<std::string> column_texts(storage::Connection& transaction, std::string_view sql,
                                      const std::string& bound);

// Runs a statement bound with one text whose rows are `user_id`, `entity_type` and `entity_id`
// (a DELETE ... RETURNING of user data), appending each row to `out`.
void collect_lost(storage::Connection& transaction, std::string_view sql, const std::string& bound,
                  std::vector<LostUserEntry>& out);

// Claims a fresh random operation id for a change the server makes on its own.
util::Uuid reserve_fresh_operation(storage::Connection& transaction, const util::Uuid& account,
                                   std::string_view operation, std::string_view entity_key);

// One journal entry per lost star, per lost rating, per playlist that lost entries, in that
// order, on the deleting transaction (never commits).
std::vector<AccountReceipt> publish_user_changes(storage::Connection& transaction,
                                                 const TrackDeletion& deletion);

// After the commit: every entry announced, in order.
void announce(const services::ServiceState& state, const std::vector<AccountReceipt>& receipts);

// After the write lock is released: every canvas offered to the canvas store, in order.
void drop_canvases(const services::ServiceState& state, const std::vector<std::string>& hashes);

// ServiceError Forbidden unless the caller may purge and restore in the library (administrator,
// owner or manager); NotFound for no library or no standing.
void require_maintainer(storage::Connection& connection, const util::Uuid& library_id,
                        const util::Uuid& actor, bool admin_authority);

// Clears the purge mark of the selected tracks purged inside the grace window (All or Listed),
// with its audit, under the write lock; answers how many. No library lock is tried.
std::int64_t restore_tracks(const services::ServiceState& state, const util::Uuid& actor,
                            bool admin_authority, const util::Uuid& library_id,
                            const PurgeSelection& selection, services::Millis grace);

// The purge procedure of the API and the command line: standing (not Listener), the library's
// maintenance lock (tried), then a mark (window > 0) or a deletion (window 0) with its audit.
PurgeOutcome purge_tracks(const library::LibraryState& state, const util::Uuid& actor,
                          bool admin_authority, const util::Uuid& library_id,
                          const PurgeSelection& selection, services::Millis grace);

} // namespace tarnwick::library::lifecycle

namespace tarnwick::library::lifecycle {

struct UnavailableTracks {
    std::int64_t total = 0;
    std::vector<storage::rows::UnavailableTrack> tracks;
};

// One page of a library's missing tracks: unpurged ones, or (purged) those still inside their
// grace window, with what hangs on each. The caller checked the standing and the page bounds.
UnavailableTracks list_missing_tracks(storage::Connection& connection, const util::Uuid& library_id,
                                      bool purged, std::int64_t grace_ms, std::int64_t limit,
                                      std::int64_t offset);

} // namespace tarnwick::library::lifecycle
