// The scan job's closing phase and its music-video link pass.

#include "catalog/apply.hpp"
#include "catalog/derivations.hpp"
#include "catalog/identity.hpp"
#include "library/scan/scan_job.hpp"
#include "library/scan/scanner.hpp"
#include "storage/catalog/library_events.hpp"
#include "util/assert.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/step_pacer.hpp"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include <chrono>
#include <span>
#include <stdexcept>

namespace tarnwick::library::scan {

namespace {

constexpr std::size_t link_batch = 200;
constexpr std::string_view clips_target = "tarnwick_server::library::scanner::clips";

KnownClipTracks current_links(const storage::Database& db, const util::Uuid& library_id) {
    auto connection = db.acquire();
    auto stmt = connection->cached(
        "SELECT t.id, t.relative_path, c.relative_path AS clip_path, c.format, c.origin, "
        "c.byte_size, c.modified_at FROM track t LEFT JOIN track_clip c ON c.track_id = t.id "
        "WHERE t.library_id = ? AND t.is_available = 1");
    stmt.bind(1, library_id.to_string());
    KnownClipTracks known;
    while (stmt.step()) {
        const auto row = stmt.row();
        KnownClipTrack entry;
        if (!row.is_null(2)) {
            ClipLink link;
            link.relative_path = std::string(row.text(2));
            link.format = std::string(row.text(3));
            link.origin = origin_text(row.text(4));
            link.byte_size = row.integer(5);
            link.modified_at = row.integer(6);
            entry.link = std::move(link);
        }
        entry.id = decode_id(row.text(0));
        known.insert_or_assign(std::string(row.text(1)), std::move(entry));
    }
    return known;
}

void apply_link_change(storage::Connection& tx, const ClipChange& change) {
    const auto track = change.track_id.to_string();
    if (!change.link) {
        tx.cached("DELETE FROM track_clip WHERE track_id = ?").bind(1, track).run();
    } else {
        const auto& link = *change.link;
        tx.cached("INSERT INTO track_clip (track_id, library_id, relative_path, format, origin, "
                  "byte_size, modified_at) SELECT id, library_id, ?, ?, ?, ?, ? FROM track WHERE "
                  "id = ? ON CONFLICT (track_id) DO UPDATE SET relative_path = "
                  "excluded.relative_path, format = excluded.format, origin = excluded.origin, "
                  "byte_size = excluded.byte_size, modified_at = excluded.modified_at")
            .bind(1, link.relative_path)
            .bind(2, link.format)
            .bind(3, origin_word(link.origin))
            .bind(4, link.byte_size)
            .bind(5, link.modified_at)
            .bind(6, track)
            .run();
    }
    auto stmt = tx.cached("SELECT library_id, full_hash FROM track WHERE id = ?");
    stmt.bind(1, track);
    if (!stmt.step()) {
        return;
    }
    const auto library_id = decode_id(stmt.row().text(0));
    const std::string payload = catalog::full_hash_payload(stmt.row().text(1));
    stmt.reset();
    storage::catalog::record_library_event(tx, library_id, "track", change.track_id, "upsert",
                                           payload, util::now_millis(), std::nullopt);
}

// Of the library's available tracks, those the scan did not see (within its scope), as the
// marking statement and its first read test them. The marking statement finds its batch's rows by
// their ids: the library and availability terms are kept off the indexes there (`+`), which
// would otherwise walk every available track of the library for each batch.
constexpr std::string_view missing_condition =
    "((last_seen_scan_id IS NOT NULL AND "
    "last_seen_scan_id <> ?4) OR (last_seen_scan_id IS NULL AND created_at < COALESCE((SELECT "
    "started_at FROM scan_job WHERE id = ?4), ?1))) AND (?5 IS NULL OR EXISTS (SELECT 1 FROM "
    "json_each(?5) folder WHERE folder.value = '' OR track.relative_path = folder.value OR "
    "substr(track.relative_path, 1, length(folder.value) + 1) = folder.value || '/'))";

// The missing tracks are marked in steps of at most `missing_step`, each sized to the time its
// transaction has left at the pace of the step before (util::StepPacer), and the transaction
// commits once it has been open `missing_time`. A missing track costs its listening summaries'
// triggers a few milliseconds when its listener played it, so a fixed batch of 256 held the write
// lock 1.4 s beside a heavy listener; 10,000 in one transaction held it for seconds.
constexpr std::size_t missing_step = 32;
constexpr std::chrono::milliseconds missing_time{250};

// Marks the missing tracks unavailable, each with its "delete" event, and counts the change on
// the library; answers how many. They are found first on a reading connection, without the
// lock; each step of them is then marked by a statement that tests every row again, so a track
// written since the read (found again by a watcher's scan, say) stays as it is. Stopped between
// two transactions, the rest is marked by the next scan.
std::int64_t mark_missing(const storage::Database& db, const util::Uuid& library_id,
                          const std::string& scan, const std::optional<std::string>& scope_json,
                          const std::optional<std::string>& candidates_json) {
    const auto now = util::now_millis();
    const auto library = library_id.to_string();
    std::vector<std::string> found;
    {
        auto connection = db.acquire();
        auto stmt = connection->cached(
            "SELECT id FROM track WHERE library_id = ?3 AND is_available = 1 AND " +
            std::string(missing_condition) +
            " AND (?6 IS NULL OR id IN (SELECT value FROM json_each(?6)))");
        stmt.bind(1, now).bind(3, library).bind(4, scan).bind(5, scope_json);
        stmt.bind(6, candidates_json);
        while (stmt.step()) {
            found.emplace_back(stmt.row().text(0));
        }
    }
    std::int64_t marked_total = 0;
    util::StepPacer pacer(missing_step, missing_time);
    std::size_t next = 0;
    while (next < found.size()) {
        if (next > 0) {
            storage::between_batches(db);
        }
        std::size_t taken = next;
        std::int64_t marked_here = 0;
        write_step(db, [&](storage::Connection& tx) {
            // Counted from the transaction's start again should its body run a second time.
            taken = next;
            marked_here = 0;
            pacer.open();
            while (taken < found.size()) {
                const auto want = static_cast<std::size_t>(pacer.next());
                if (want == 0) {
                    break;
                }
                const auto end = std::min(found.size(), taken + want);
                boost::json::array step;
                for (std::size_t n = taken; n < end; ++n) {
                    step.emplace_back(boost::json::string_view(found[n]));
                }
                const std::string step_json = boost::json::serialize(step);
                std::vector<util::Uuid> marked;
                {
                    auto stmt = tx.cached("UPDATE track SET is_available = 0, unavailable_since = "
                                          "?1, updated_at = ?1 WHERE id IN (SELECT value FROM "
                                          "json_each(?2)) AND +library_id = ?3 AND "
                                          "+is_available = 1 AND " +
                                          std::string(missing_condition) + " RETURNING id");
                    stmt.bind(1, now).bind(2, step_json).bind(3, library).bind(4, scan);
                    stmt.bind(5, scope_json);
                    while (stmt.step()) {
                        marked.push_back(decode_id(stmt.row().text(0)));
                    }
                }
                for (const auto& id : marked) {
                    storage::catalog::record_library_event(tx, library_id, "track", id, "delete",
                                                           "{}", now, std::nullopt);
                }
                marked_here += static_cast<std::int64_t>(marked.size());
                pacer.done(static_cast<std::int64_t>(end - taken));
                taken = end;
            }
            if (marked_here > 0) {
                catalog::mark_derivations_owed(tx, library_id);
            }
        });
        next = taken;
        marked_total += marked_here;
    }
    return marked_total;
}

} // namespace

void apply_link_changes(storage::Connection& tx, std::span<const ClipChange> batch) {
    TW_ASSERT(tx.in_transaction(),
              "a batch of link changes is written on the caller's transaction");
    for (const auto& change : batch) {
        apply_link_change(tx, change);
    }
}

void link_pass(ScannerHandle& scanner, const util::Uuid& library_id, ClipDiscoveryInput input) {
    const auto& db = scanner.db();
    // A track gains a link only from a video file of the walk (an audio file that may be its own
    // video is one too) and loses one only when it holds one: without either, discovery would
    // find no change, so the library's tracks are not read.
    if (input.video_files.empty()) {
        auto connection = db.acquire();
        auto stmt = connection->cached("SELECT 1 FROM track_clip WHERE library_id = ? LIMIT 1");
        stmt.bind(1, library_id.to_string());
        if (!stmt.step()) {
            return;
        }
    }
    const auto known = current_links(db, library_id);
    const auto changes = discover_clips(std::move(input), known);
    if (changes.empty()) {
        return;
    }
    util::log_debug(clips_target, "music video links changed",
                    {{"library_id", library_id.to_string()},
                     {"count", static_cast<std::uint64_t>(changes.size())}});
    for (std::size_t start = 0; start < changes.size(); start += link_batch) {
        const auto end = std::min(changes.size(), start + link_batch);
        write_step(db, [&](storage::Connection& tx) {
            apply_link_changes(tx, std::span(changes).subspan(start, end - start));
        });
    }
}

void close_scan(ScannerHandle& scanner, ClosingInput input,
                storage::rows::ScanJobRecord& progress) {
    const auto& db = scanner.db();
    const auto scan = input.scan_id.to_string();
    const auto library = input.library_id.to_string();

    if (!input.unreadable_folders.empty()) {
        write_step(db, [&](storage::Connection& tx) {
            for (const auto& folder : input.unreadable_folders) {
                tx.cached("UPDATE track SET last_seen_scan_id = ?                  WHERE "
                          "library_id = ?                    AND (relative_path = ? OR "
                          "substr(relative_path, 1, length(?) + 1) = ? || '/')")
                    .bind(1, scan)
                    .bind(2, library)
                    .bind(3, folder)
                    .bind(4, folder)
                    .bind(5, folder)
                    .run();
            }
        });
    }

    std::int64_t unavailable = 0;
    if (input.nothing_missing) {
        util::log_warn(job_log_target,
                       "the walk could not say what it failed to read; nothing is marked missing "
                       "this scan",
                       {{"library_id", library}});
    } else {
        std::optional<std::string> scope_json;
        if (input.scope) {
            boost::json::array folders;
            for (const auto& folder : *input.scope) {
                folders.emplace_back(boost::json::string_view(folder));
            }
            scope_json = boost::json::serialize(folders);
        }
        std::optional<std::string> candidates_json;
        if (input.missing_candidates) {
            boost::json::array candidates;
            candidates.reserve(input.missing_candidates->size());
            for (const auto& id : *input.missing_candidates) {
                candidates.emplace_back(boost::json::string_view(id));
            }
            candidates_json = boost::json::serialize(candidates);
        }
        // A scan that saw every track it knew writes nothing here, not even a transaction.
        if (!input.missing_candidates || !input.missing_candidates->empty()) {
            unavailable = mark_missing(db, input.library_id, scan, scope_json, candidates_json);
        }
    }
    progress.unavailable = unavailable;

    link_pass(scanner, input.library_id, std::move(input.clips));

    // The derivations would write nothing when no change since the last one is owed (neither
    // this scan's nor any other writer's): then they are not run.
    const std::int64_t owed = [&] {
        auto connection = db.acquire();
        return catalog::owed_derivations(*connection, input.library_id);
    }();
    if (owed != 0) {
        catalog::rederive_beside_writers(db, input.library_id, owed, std::move(input.counted));
    }

    const auto rules = catalog::PidRules::of(db);
    write_step(db, [&](storage::Connection& tx) {
        const auto now = util::now_millis();
        tx.cached("UPDATE scan_job SET status = 'completed', unavailable = ?, current_path = NULL, "
                  "completed_at = ? WHERE id = ?")
            .bind(1, unavailable)
            .bind(2, now)
            .bind(3, scan)
            .run();
        tx.cached("UPDATE library SET last_scan_completed_at = ?, updated_at = ? WHERE id = "
                  "(SELECT library_id FROM scan_job WHERE id = ?)")
            .bind(1, now)
            .bind(2, now)
            .bind(3, scan)
            .run();
        tx.cached("UPDATE library SET full_scan_requested_at = NULL, updated_at = ? WHERE id = "
                  "(SELECT library_id FROM scan_job WHERE id = ?) AND full_scan_requested_at IS "
                  "NOT NULL AND (SELECT full_scan FROM scan_job WHERE id = ?) = 1")
            .bind(1, now)
            .bind(2, scan)
            .bind(3, scan)
            .run();
        const std::pair<std::string_view, const config::PidSpec*> properties[] = {
            {"pid.album", &rules.album},
            {"pid.track", &rules.track},
            {"pid.artist", &rules.artist}};
        for (const auto& [key, rule] : properties) {
            tx.cached("INSERT INTO server_property (key, value, updated_at) VALUES (?, ?, ?) ON "
                      "CONFLICT (key) DO UPDATE SET value = excluded.value, updated_at = "
                      "excluded.updated_at")
                .bind(1, key)
                .bind(2, rule->text)
                .bind(3, now)
                .run();
        }
    });

    progress.status = "completed";
    progress.current_path.reset();
    scanner.publish_progress(progress);
}

} // namespace tarnwick::library::scan
