#pragma once

// The pieces of a purge that its files share (library_purge.cpp writes, purge_reads.cpp holds the
// selections' SQL and the reads, purge_shares.cpp the summaries' shares of a deletion): not for
// use outside this folder.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "library/lifecycle/library_purge.hpp"
#include "storage/batch_pause.hpp"
#include "storage/reference_actions.hpp"
#include "storage/sqlite.hpp"
#include "util/step_pacer.hpp"

namespace tarnwick::library::lifecycle {

// The selection's condition, appended to "library_id = ? AND is_available = 0"; its value is
// bound by `bind_selection` at `index`.
std::string_view selection_condition(const PurgeSelection& selection);
void bind_selection(storage::Statement& stmt, int index, const PurgeSelection& selection);

// One JSON array of the texts.
std::string json_array(const std::vector<std::string>& values);

// Takes the share of the listed tracks (?1, a JSON array) of library ?2, naming the albums ?3
// and the artists ?4, out of the listening summaries and the mixes' day rows, and drops the rows
// it leaves at zero, on the step's transaction.
void take_listening_shares(storage::Connection& tx, const std::string& tracks,
                           const std::string& library, const std::string& albums,
                           const std::string& artists);

// One batch of `delete_in_batches` on `tx`, under the write lock: paced steps until the batch
// holds `most` tracks, has had the pacer's time, has been open `yield_after` and another writer
// waits for the write lock, or the selection is exhausted (`exhausted` is then set). What the
// steps lost is merged; their tracks' full-text rows go after the last step, in one statement.
TrackDeletion delete_batch(const storage::Database& db, storage::Connection& tx,
                           const util::Uuid& library_id, const PurgeSelection& selection,
                           const storage::ReferenceActions& acting, util::StepPacer& pacer,
                           std::int64_t most, std::chrono::steady_clock::duration yield_after,
                           bool& exhausted);

// The batches of a track deletion, each one write transaction on a connection held for the run
// with `effects` (`storage::HeldWriter`; the steps do the foreign keys' actions), until the
// selection is exhausted or `until` has passed (no batch but the first starts after it): each
// takes the write lock, runs `delete_batch` and publishes what it lost, announces it, drops the
// canvases it let go, and hands the lock over (`storage::after_batch`). Answers the tracks
// deleted.
std::uint64_t run_track_batches(const services::ServiceState& state, const util::Uuid& library_id,
                                const PurgeSelection& selection, storage::BatchEffects effects,
                                std::chrono::steady_clock::time_point until,
                                const DeletionLimits& limits);

// What the attention and duplicate-input triggers would do for a step whose connection fires no
// triggers (a library's deletion on a held writer, `storage::BatchEffects::RowsOnly`): the
// listed tracks' (a JSON array) share out of their library's attention counts, before their rows
// go; each listed album counted again, after; the library's duplicate inputs moved on.
void take_attention_shares(storage::Connection& tx, const std::string& tracks);
void recount_attention_albums(storage::Connection& tx, const std::vector<std::string>& albums);
void move_duplicate_inputs(storage::Connection& tx, const std::string& library);

} // namespace tarnwick::library::lifecycle
