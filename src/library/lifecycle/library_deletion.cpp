#include "library/lifecycle/library_deletion.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <tuple>
#include <utility>

#include <boost/json/parse.hpp>

#include "catalog/libraries.hpp"
#include "library/lifecycle/library_lifecycle.hpp"
#include "library/lifecycle/library_purge.hpp"
#include "library/lifecycle/purge_parts.hpp"
#include "library/scan/scanner.hpp"
#include "storage/batch_pause.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "storage/deferred_indexes.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/service_error.hpp"
#include "util/step_pacer.hpp"
#include "util/work_limit.hpp"
#include "json/writer.hpp"

namespace tarnwick::library::lifecycle {

namespace {

// The library's entities of every kind a star or a rating may name.
constexpr std::string_view library_entities =
    "(entity_type = 'track' AND entity_id IN (SELECT id FROM track WHERE library_id = ?1)) OR "
    "(entity_type = 'album' AND entity_id IN (SELECT id FROM album WHERE library_id = ?1)) OR "
    "(entity_type = 'artist' AND entity_id IN (SELECT id FROM artist WHERE library_id = ?1))";

// The tables that hold the library's rows without a cascade, children before the rows they
// refer to (tracks name albums, albums their album artist, both ON DELETE RESTRICT). A track's
// search row shares its row id, and the batches took those of every track they deleted: the
// search rows left are those of the tracks left, found through the track index instead of a scan
// of every other library's search rows (some 100 ms at 100,000 of them, with the lock held).
constexpr std::string_view catalogue_deletes[] = {
    "DELETE FROM track_fts WHERE rowid IN (SELECT rowid FROM track WHERE library_id = ?)",
    "DELETE FROM artist_fts WHERE library_id = ?",
    "DELETE FROM track WHERE library_id = ?",
    "DELETE FROM album_participant WHERE library_id = ?",
    "DELETE FROM album WHERE library_id = ?",
    "DELETE FROM artist WHERE library_id = ?",
    "DELETE FROM genre WHERE library_id = ?",
};

void take_lost(storage::Connection& tx, std::string_view table, const std::string& library,
               std::vector<LostUserEntry>& out) {
    collect_lost(tx,
                 "DELETE FROM " + std::string(table) + " WHERE " + std::string(library_entities) +
                     " RETURNING user_id, entity_type, entity_id",
                 library, out);
}

// Members in the order of their names.
std::string deletion_details(const LibraryDeleted& counts, std::string_view name) {
    std::string out = json::new_buffer();
    auto object = json::begin_object(out, 4);
    json::field_i64(object, "albums", counts.albums);
    json::field_i64(object, "artists", counts.artists);
    json::field_str(object, "name", name);
    json::field_i64(object, "tracks", counts.tracks);
    json::end_object(object);
    return out;
}

// A started deletion as its pending row keeps it: the audit row's details and its actor.
struct StartedDeletion {
    std::string details;
    std::optional<util::Uuid> actor;
};

std::optional<StartedDeletion> started_deletion(storage::Connection& connection,
                                                const std::string& library) {
    auto stmt = connection.cached("SELECT details_json, actor_user_id FROM pending_deletion WHERE "
                                  "kind = 'library' AND subject_id = ?");
    stmt.bind(1, library);
    if (!stmt.step()) {
        return std::nullopt;
    }
    const storage::Row row = stmt.row();
    StartedDeletion out{storage::col_text(row, "details_json"), std::nullopt};
    if (auto actor = storage::col_opt_text(row, "actor_user_id")) {
        out.actor = util::Uuid::parse_any(*actor);
    }
    return out;
}

LibraryDeleted counts_of(const std::string& details) {
    LibraryDeleted counts;
    boost::system::error_code failed;
    const boost::json::value value = boost::json::parse(details, failed);
    if (failed || !value.is_object()) {
        return counts;
    }
    const auto& object = value.get_object();
    const auto number = [&](std::string_view key) -> std::int64_t {
        const auto* field = object.if_contains(key);
        return field && field->is_int64() ? field->get_int64() : 0;
    };
    return {number("tracks"), number("albums"), number("artists")};
}

// The library's change feed goes after its tracks and before the rest, oldest first, a paced
// batch a transaction, each moving the point the feed was cut below as a trim of the feed does
// (a device behind it is sent back to the catalogue): a scan leaves an event for every track it
// added or changed, and a hundred thousand of them deleted by the library row's cascade in the
// last transaction held the other writers for two seconds. A batch is paced to half a track
// batch's time: paced to 200 ms as those are, its steps and commit held the lock 0.20-0.23 s
// beside a writer due every 20 ms, and the writers queued behind it waited longer still.
constexpr std::int64_t event_step = 4096;
constexpr std::chrono::milliseconds event_batch_time{100};

// False when `until` passed first.
bool delete_feed_in_batches(const storage::Database& db, const std::string& library,
                            std::chrono::steady_clock::time_point until) {
    util::StepPacer pacer(event_step, event_batch_time);
    for (bool exhausted = false; !exhausted;) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        {
            auto write = storage::write_lock(db);
            service_step([&] {
                auto tx = storage::begin_immediate(db);
                exhausted = false;
                pacer.open();
                while (const std::int64_t take = pacer.next()) {
                    std::int64_t deleted = 0;
                    std::int64_t highest = 0;
                    {
                        auto stmt = tx->cached(
                            "DELETE FROM library_event WHERE cursor IN (SELECT cursor FROM "
                            "library_event WHERE library_id = ?1 ORDER BY cursor LIMIT ?2) "
                            "RETURNING cursor");
                        stmt.bind(1, library).bind(2, take);
                        for (storage::Row row : stmt.rows()) {
                            ++deleted;
                            highest = std::max(highest, row.integer(0));
                        }
                    }
                    pacer.done(deleted);
                    if (deleted > 0) {
                        tx->cached("UPDATE library SET events_purged_through = "
                                   "MAX(events_purged_through, ?) WHERE id = ?")
                            .bind(1, highest)
                            .bind(2, library)
                            .run();
                    }
                    if (deleted < take) {
                        exhausted = true;
                        break;
                    }
                }
                const auto stepped = std::chrono::steady_clock::now();
                tx.commit();
                pacer.closed(std::chrono::steady_clock::now() - stepped);
            });
        }
        if (!exhausted) {
            storage::between_batches(db);
        }
    }
    return true;
}

// The library's summary rows of every account go first, whole, a paced batch a transaction (the
// library's mark then tells its track batches that they have no share left to take out of them:
// taking each track's share out, as for a purge, ran a dozen grouped statements a step).
constexpr std::int64_t summary_step = 1024;
constexpr std::chrono::milliseconds summary_batch_time{100};

// False when `until` passed first.
bool drop_summaries_in_batches(const storage::Database& db, const util::Uuid& library_id,
                               std::chrono::steady_clock::time_point until) {
    util::StepPacer pacer(summary_step, summary_batch_time);
    return service_step([&] {
        return storage::delete_in_paced_batches(
            db, pacer, until, [&](storage::Connection& tx, std::int64_t take) {
                return drop_library_summaries(tx, library_id, take);
            });
    });
}

constexpr std::string_view deletion_log_target = "tarnwick_server::library::deletion";

// The indexes a deletion dropped for its track batches, built again once they end, fail or
// stop (a process killed meanwhile has them built by the next start's migration runner).
class TrackIndexDeferral {
public:
    explicit TrackIndexDeferral(const storage::Database& db) : db_(db) {}
    TrackIndexDeferral(const TrackIndexDeferral&) = delete;
    TrackIndexDeferral& operator=(const TrackIndexDeferral&) = delete;
    ~TrackIndexDeferral() {
        try {
            build();
        } catch (const std::exception& error) {
            util::log_warn(deletion_log_target,
                           "the indexes the deletion deferred are built again at the next start",
                           {{"reason", std::string(error.what())}});
        }
    }

    // Drops the indexes, one write transaction each (every page a dropped index frees is
    // written over), when the library's tracks outnumber the rest of the catalogue's. Indexes an
    // earlier run of the deletion left deferred (it stopped at its time, its rest left to this
    // one) are this run's to build, whatever it decides.
    void decide(const std::string& library) {
        const auto [ours, others, deferred] = catalog::guarded([&] {
            auto conn = db_.acquire();
            auto stmt = conn->cached("SELECT (SELECT COUNT(*) FROM track WHERE library_id = ?1), "
                                     "(SELECT COUNT(*) FROM track), "
                                     "(SELECT COUNT(*) FROM deferred_index)");
            stmt.bind(1, library);
            stmt.step();
            const std::int64_t library_tracks = stmt.row().integer(0);
            return std::tuple{library_tracks, stmt.row().integer(1) - library_tracks,
                              stmt.row().integer(2)};
        });
        active_ = deferred > 0;
        if (ours < least_tracks_to_defer_indexes || ours < others) {
            return;
        }
        active_ = true;
        std::size_t dropped = 0;
        for (const auto name : deletion_deferred_indexes) {
            auto write = storage::write_lock(db_);
            service_step([&] {
                auto tx = storage::begin_immediate(db_);
                dropped += storage::defer_indexes(*tx, std::span(&name, 1));
                tx.commit();
            });
        }
        // Said once: the runs after the first find them deferred already.
        if (dropped > 0) {
            util::log_info(deletion_log_target,
                           "the deletion builds the song lists' indexes after it",
                           {{"tracks", static_cast<std::uint64_t>(ours)},
                            {"indexes", static_cast<std::uint64_t>(dropped)}});
        }
    }

    // The batches stopped at the run's time with tracks left: the indexes stay deferred for the
    // run that takes the rest over (the pending deletions' task goes on at once, in slices of a
    // few seconds; building them at every stop and dropping them again was two schema changes an
    // index a slice), and a process that ends meanwhile has them built by its next start.
    void leave() noexcept { active_ = false; }

    // Runs past a request's deadline (a stop at it included): left to the next deletion or
    // start, the song lists would keep their slow plans until then.
    void build() {
        if (!active_) {
            return;
        }
        active_ = false;
        const util::WorkLimitScope unlimited({std::nullopt, nullptr});
        service_step([&] { storage::build_deferred_indexes(db_); });
    }

private:
    const storage::Database& db_;
    bool active_ = false;
};

// The library's tracks, a batch per transaction as `delete_in_batches` cuts them, on one
// connection held for them all with its triggers and foreign keys off
// (`storage::BatchEffects::RowsOnly`): the library's mark, which its summaries' drop left,
// tells every trigger of its tracks' rows that it has no share left to take out, and the steps
// do themselves what the others would do (the foreign keys' actions, the attention counts, the
// duplicate inputs). Each trigger was a sub-program run for every row of the tracks, their plays,
// links and corrections, most of them only to find the mark.
void delete_tracks_in_held_batches(const library::LibraryState& state, const util::Uuid& library_id,
                                   std::chrono::steady_clock::time_point until,
                                   const DeletionLimits& limits) {
    run_track_batches(state, library_id, PurgeSelection::library(), storage::BatchEffects::RowsOnly,
                      until, limits);
}

// The deletion's rest, under the library lock: its summaries, the tracks a batch per transaction,
// then one transaction for what is left (albums, artists, genres, the library row with everything
// that cascades from it), its audit row and the end of the pending row. Then the staging files, the
// canvases and the watcher's signal. False, the record left standing, when `until` passed
// before the batches were done.
bool complete_deletion(const library::LibraryState& state, const util::Uuid& library_id,
                       const std::filesystem::path& root_path,
                       std::chrono::steady_clock::time_point until) {
    const storage::Database& db = *state.db;
    const std::string library = library_id.to_string();
    if (!drop_summaries_in_batches(db, library_id, until)) {
        return false;
    }
    {
        TrackIndexDeferral deferral(db);
        deferral.decide(library);
        delete_tracks_in_held_batches(state, library_id, until, DeletionLimits{});
        if (std::chrono::steady_clock::now() < until) {
            deferral.build();
        } else {
            deferral.leave();
        }
    }
    if (std::chrono::steady_clock::now() >= until || !delete_feed_in_batches(db, library, until)) {
        return false;
    }
    std::vector<std::string> sessions;
    TrackDeletion lost;
    {
        auto write = storage::write_lock(db);
        const auto receipts = service_step([&] {
            auto tx = storage::begin_immediate(db);
            const auto started = started_deletion(*tx, library);
            if (!started) {
                return std::vector<AccountReceipt>{}; // finished by another caller
            }
            sessions = column_texts(*tx, "SELECT id AS v FROM upload_session WHERE library_id = ?",
                                    library);
            // Tracks a scan may have added since the batches (after a crash, say).
            lost.canvas_hashes =
                column_texts(*tx,
                             "SELECT DISTINCT c.canvas_hash AS v FROM track_canvas c "
                             "JOIN track t ON t.id = c.track_id WHERE t.library_id = ?",
                             library);
            lost.playlist_ids =
                column_texts(*tx,
                             "SELECT DISTINCT p.playlist_id AS v FROM playlist_track p "
                             "JOIN track t ON t.id = p.track_id WHERE t.library_id = ?",
                             library);
            take_lost(*tx, "user_star", library, lost.lost_stars);
            take_lost(*tx, "user_rating", library, lost.lost_ratings);
            for (const auto sql : catalogue_deletes) {
                tx->cached(sql).bind(1, library).run();
            }
            record_audit(*tx, started->actor, "library.deleted", library_id, started->details);
            tx->cached("DELETE FROM library WHERE id = ?").bind(1, library).run();
            tx->cached("DELETE FROM summary_batch_deletion WHERE library_id = ?")
                .bind(1, library)
                .run();
            tx->cached("DELETE FROM pending_deletion WHERE kind = 'library' AND subject_id = ?")
                .bind(1, library)
                .run();
            auto written = publish_user_changes(*tx, lost);
            tx.commit();
            return written;
        });
        announce(state, receipts);
    }
    // The staging files of unfinished uploads: what is left is no one's, so a failure is no
    // reason to fail the deletion that already committed.
    const auto managed = root_path / ".tarnwick-managed";
    for (const auto& session : sessions) {
        if (!util::Uuid::parse_any(session)) {
            continue; // only a session id names a staging file
        }
        std::error_code ignored;
        std::filesystem::remove(managed / (session + ".part"), ignored);
    }
    drop_canvases(state, lost.canvas_hashes);
    state.scanner->libraries_changed();
    return true;
}

} // namespace

LibraryDeleted delete_library(const library::LibraryState& state, const util::Uuid& actor,
                              const util::Uuid& library_id, std::string_view confirm,
                              bool admin_authority, std::chrono::steady_clock::time_point until) {
    const storage::Database& db = *state.db;
    const auto settings = catalog::guarded([&] {
        auto conn = db.acquire();
        if (library_standing(*conn, library_id, actor, admin_authority) !=
            LibraryStanding::Administrator) {
            throw util::ServiceError::forbidden();
        }
        return catalog::library_settings(*conn, library_id);
    });
    if (!settings) {
        throw util::ServiceError::not_found();
    }
    if (confirm != settings->library.name) {
        throw util::ServiceError::invalid();
    }
    auto library_lock = state.scanner->try_library_lock(library_id);
    if (!library_lock) {
        throw util::ServiceError::conflict();
    }
    const std::string library = library_id.to_string();
    // The deletion is recorded first with what its audit row will say (the counts before it),
    // then done in batches. Stopped at the request's deadline or by a crash, it is finished by
    // the next try (which answers the first counts) or by the deletion task.
    std::string details;
    {
        auto write = storage::write_lock(db);
        details = service_step([&] {
            auto tx = storage::begin_immediate(db);
            if (auto started = started_deletion(*tx, library)) {
                return started->details;
            }
            LibraryDeleted counts;
            {
                auto stmt = tx->cached(
                    "SELECT (SELECT COUNT(*) FROM track WHERE library_id = ?1), (SELECT COUNT(*) "
                    "FROM album WHERE library_id = ?1), (SELECT COUNT(*) FROM artist WHERE "
                    "library_id = ?1)");
                stmt.bind(1, library);
                for (storage::Row row : stmt.rows()) {
                    counts = {row.integer(0), row.integer(1), row.integer(2)};
                }
            }
            std::string written = deletion_details(counts, settings->library.name);
            auto stmt = tx->cached("INSERT INTO pending_deletion (kind, subject_id, actor_user_id, "
                                   "details_json, started_at) VALUES ('library', ?, ?, ?, ?)");
            stmt.bind(1, library).bind(2, actor.to_string()).bind(3, written);
            stmt.bind(4, util::now_millis());
            stmt.run();
            tx.commit();
            return written;
        });
    }
    LibraryDeleted counts = counts_of(details);
    counts.under_way = !complete_deletion(state, library_id, settings->library.root_path, until);
    return counts;
}

bool finish_library_deletion(const library::LibraryState& state, const util::Uuid& library_id) {
    return finish_library_deletion_before(state, library_id,
                                          std::chrono::steady_clock::time_point::max())
        .value_or(false);
}

std::optional<bool> finish_library_deletion_before(const library::LibraryState& state,
                                                   const util::Uuid& library_id,
                                                   std::chrono::steady_clock::time_point until) {
    auto library_lock = state.scanner->try_library_lock(library_id);
    if (!library_lock) {
        return false;
    }
    const auto settings = catalog::guarded([&] {
        auto conn = state.db->acquire();
        return started_deletion(*conn, library_id.to_string())
                   ? catalog::library_settings(*conn, library_id)
                   : std::nullopt;
    });
    if (!settings) {
        return false;
    }
    if (!complete_deletion(state, library_id, settings->library.root_path, until)) {
        return std::nullopt;
    }
    return true;
}

} // namespace tarnwick::library::lifecycle
