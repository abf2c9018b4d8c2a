#include "library/lifecycle/library_purge.hpp"

#include "library/lifecycle/purge_parts.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <tuple>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "catalog/derivations.hpp"
#include "catalog/read_support.hpp"
#include "library/lifecycle/library_lifecycle.hpp"
#include "library/scan/scanner.hpp"
#include "services/artwork/canvas_placement.hpp"
#include "storage/batch_pause.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "storage/plays/play_rollups.hpp"
#include "storage/reference_actions.hpp"
#include "storage/sync/sync_signals.hpp"
#include "util/assert.hpp"
#include "util/clock.hpp"
#include "util/step_pacer.hpp"
#include "json/writer.hpp"

namespace tarnwick::library::lifecycle {

namespace {

using Kind = PurgeSelection::Kind;

const boost::json::value& removal_intent() {
    static const boost::json::value payload = boost::json::object{{"removed_from_catalogue", true}};
    return payload;
}

std::string tracks_details(std::int64_t tracks, std::optional<std::int64_t> restorable_until) {
    std::string out = json::new_buffer();
    auto object = json::begin_object(out, restorable_until ? 2 : 1);
    if (restorable_until) {
        json::field_i64(object, "restorable_until", *restorable_until);
    }
    json::field_i64(object, "tracks", tracks);
    json::end_object(object);
    return out;
}

} // namespace

namespace {

// Takes the stars or ratings (`table`) of the listed entities of one type. Both tables are keyed
// by account first and have no index on the entity, so the rows are sought under each account
// (there are few) by their key instead of by reading every star or rating, once per step of a
// deletion; they are listed in the order of that key, as a read of the table gives them.
void take_entries(storage::Connection& tx, std::string_view table, std::string_view type,
                  const std::string& ids_json, std::vector<LostUserEntry>& out) {
    const auto first = out.size();
    collect_lost(tx,
                 "DELETE FROM " + std::string(table) +
                     " WHERE user_id IN (SELECT id FROM account) AND entity_type = '" +
                     std::string(type) +
                     "' AND entity_id IN (SELECT value FROM json_each(?)) RETURNING user_id, "
                     "entity_type, entity_id",
                 ids_json, out);
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
              [](const LostUserEntry& a, const LostUserEntry& b) {
                  return std::tie(a.user_id, a.entity_type, a.entity_id) <
                         std::tie(b.user_id, b.entity_type, b.entity_id);
              });
}

// The plays of a step's tracks (?1), and their play summaries, go before the track rows in one
// grouped statement each: left to the track rows' cascade, each track sought its plays and summary
// rows on its own and every row deleted ran the play triggers' tests, a fifth of the time of the
// track rows' deletion. Their listeners are marked first, inside the step, so that the play
// triggers, which would find the tracks still there, leave these rows to the shares the step
// took out already; the marks go with the plays, all but those of listeners whose own deletion
// has marked them (and keeps its mark until it ends).
constexpr std::string_view batch_plays[] = {
    "INSERT INTO summary_batch_play_deletion (user_id) SELECT DISTINCT ps.user_id FROM "
    "json_each(?1) j CROSS JOIN play_summary ps ON ps.track_id = j.value WHERE true ON CONFLICT "
    "DO NOTHING RETURNING user_id",
    "DELETE FROM play_event WHERE track_id IN (SELECT value FROM json_each(?1))",
    "DELETE FROM play_summary WHERE track_id IN (SELECT value FROM json_each(?1))",
    "DELETE FROM summary_batch_play_deletion WHERE user_id IN (SELECT value FROM json_each(?1))",
};

// The genre links, participants and credits of a step's tracks (?1) go before the track rows, one
// grouped statement each, in the order of the tables' keys (the list becomes a sorted set), while
// the step's mark (summary_batch_deletion) tells the links' triggers that the step took their
// share already. Left to the track rows' cascade, the links went a track at a time, sought by
// each track's own foreign-key actions, and their triggers ran for each only to find the track
// gone: with the plays' triggers, which now test the step's mark first, a quarter of the time of
// the plays' and the track rows' deletion. The tables whose triggers count a row against its
// track as it stands (corrections, quality) are left to the cascade, which deletes them once the
// track is gone, as before.
constexpr std::string_view batch_links[] = {
    "DELETE FROM track_genre WHERE track_id IN (SELECT value FROM json_each(?1))",
    "DELETE FROM track_participant WHERE track_id IN (SELECT value FROM json_each(?1))",
    "DELETE FROM track_credit WHERE track_id IN (SELECT value FROM json_each(?1))",
};

// The full-text rows of tracks, by their row ids (?1, a JSON array), which are the tracks' own.
// Each statement that changes the full-text index in a transaction flushes what it changed as
// a segment of its own (a statement's savepoint closes what the index holds in memory), which
// the index's merges then rewrite: a batch deletes the search rows of all of its steps in one
// statement. Deleting a library's 100,000 search rows so took 1.80 s of processor time and
// wrote 100 MB of log, against 2.54 s and 114 MB a step at a time (steps of 32, batches of 448).
constexpr std::string_view search_rows_deleted =
    "DELETE FROM track_fts WHERE rowid IN (SELECT value FROM json_each(?))";

// The rows of a step's tracks that the batch deletes itself before the track rows, in this order.
constexpr std::string_view track_rows_deleted_first[] = {
    "play_event", "play_summary", "track_genre", "track_participant", "track_credit"};

void delete_plays(storage::Connection& tx, const std::string& tracks,
                  const storage::ReferenceActions* acting, bool firing) {
    std::vector<std::string> marked;
    // With no trigger to tell, the listeners need no mark.
    if (firing) {
        auto stmt = tx.cached(batch_plays[0]);
        stmt.bind(1, tracks);
        for (storage::Row row : stmt.rows()) {
            marked.emplace_back(row.text(0));
        }
    }
    // A submitted play always has its summary row: a track with none has no play a trigger
    // counts, and its plays (if any, not submitted) pass the triggers' first test.
    if (acting != nullptr) {
        acting->delete_rows(tx, "play_event", "track_id", tracks);
        acting->delete_rows(tx, "play_summary", "track_id", tracks);
    } else {
        tx.cached(batch_plays[1]).bind(1, tracks).run();
        tx.cached(batch_plays[2]).bind(1, tracks).run();
    }
    if (!marked.empty()) {
        tx.cached(batch_plays[3]).bind(1, json_array(marked)).run();
    }
}

// Deletes the listed tracks of the library, their share of the listening summaries (`shared`:
// some of them are available, and the library's deletion has not dropped the summaries whole,
// which `counted` false says) and of the attention counts taken out for all of them at once
// (`available`: some of them are available).
//
// On a connection that fires no triggers (`firing` false, the foreign keys `acting`'s: a library's
// deletion, whose mark stands, or a purge, whose tracks are all missing) the step does what the
// triggers its statements set off would have done for other rows: the attention counts and the
// duplicate inputs of the library. The rest leave the marked library's rows alone or count only
// available tracks, which a purge's are not (nor are they once gone).
std::int64_t delete_track_rows(storage::Connection& tx, const std::string& library,
                               const std::string& tracks, const std::vector<std::string>& album_ids,
                               const std::string& albums, const std::string& artists, bool counted,
                               bool shared, bool available, const storage::ReferenceActions* acting,
                               bool firing) {
    TW_ASSERT(firing || (acting != nullptr && !(counted && available)),
              "a step without triggers is a marked library's or one of missing tracks alone, with "
              "its foreign keys acted on");
    if (shared) {
        take_listening_shares(tx, tracks, library, albums, artists);
    }
    // The attention counts: the tracks' own share now, while their rows stand, and each album's
    // counted again once they are gone (the track trigger counted an album again per track).
    // Both count available tracks alone, so a step of missing ones (every step of a purge) would
    // only count them again to the same figures: recounting each step's albums and rewriting
    // their rows was a twentieth of a purge's statement time.
    if (available && firing) {
        tx.cached("INSERT INTO attention_touch (tracks, sign) VALUES (?, -1)")
            .bind(1, tracks)
            .run();
    } else if (available) {
        take_attention_shares(tx, tracks);
    }
    // The library's deletion keeps its own mark from its first summary drop to its end. With no
    // trigger to tell (a purge's step of missing tracks on a held writer), none is needed.
    if (counted && firing) {
        tx.cached("INSERT INTO summary_batch_deletion (library_id) VALUES (?)")
            .bind(1, library)
            .run();
    }
    delete_plays(tx, tracks, acting, firing);
    if (acting != nullptr) {
        for (const auto table : std::span(track_rows_deleted_first).subspan(2)) {
            acting->delete_rows(tx, table, "track_id", tracks);
        }
    } else {
        for (const auto sql : batch_links) {
            tx.cached(sql).bind(1, tracks).run();
        }
    }
    auto stmt = tx.cached(
        "DELETE FROM track WHERE library_id = ? AND id IN (SELECT value FROM json_each(?))");
    stmt.bind(1, library).bind(2, tracks);
    const std::int64_t deleted = stmt.run();
    // With the foreign keys left to the batch, the rest of the rows that name the tracks
    // (corrections, quality, lyrics, placements, playlist and queue entries, ...) go after the
    // track rows, as the cascade took them: their triggers find the track gone either way.
    if (acting != nullptr) {
        acting->rows_deleted(tx, "track", tracks,
                             {track_rows_deleted_first[0], track_rows_deleted_first[1],
                              track_rows_deleted_first[2], track_rows_deleted_first[3],
                              track_rows_deleted_first[4]});
    }
    if (counted && firing) {
        tx.cached("DELETE FROM summary_batch_deletion WHERE library_id = ?").bind(1, library).run();
    }
    if (available && firing) {
        tx.cached("INSERT INTO attention_touch (album_id, sign) SELECT value, 1 FROM json_each(?)")
            .bind(1, albums)
            .run();
    } else if (available) {
        recount_attention_albums(tx, album_ids);
    }
    if (!firing && deleted > 0) {
        move_duplicate_inputs(tx, library);
    }
    return deleted;
}

} // namespace

std::span<const std::string_view> batch_play_statements() noexcept {
    return batch_plays;
}

std::span<const std::string_view> batch_link_statements() noexcept {
    return batch_links;
}

PurgeSelection PurgeSelection::listed(const std::vector<util::Uuid>& ids) {
    std::vector<std::string> texts;
    texts.reserve(ids.size());
    for (const auto& id : ids) {
        texts.push_back(id.to_string());
    }
    return {Kind::Listed, json_array(texts), 0};
}

std::int64_t window_millis(services::Millis window) noexcept {
    const auto count = window.count();
    return count < 0 ? 0 : static_cast<std::int64_t>(count);
}

std::int64_t mark_purged(storage::Connection& transaction, const util::Uuid& library_id,
                         const PurgeSelection& selection, std::int64_t now) {
    if (selection.kind == Kind::PurgedBefore) {
        return 0;
    }
    auto stmt = transaction.cached(std::string("UPDATE track SET purged_at = ? WHERE library_id = "
                                               "? AND is_available = 0 AND purged_at IS NULL") +
                                   std::string(selection_condition(selection)));
    stmt.bind(1, now).bind(2, library_id.to_string());
    bind_selection(stmt, 3, selection);
    return stmt.run();
}

std::int64_t mark_for_deletion(storage::Connection& transaction, const util::Uuid& library_id,
                               const PurgeSelection& selection, std::int64_t now) {
    auto stmt = transaction.cached(std::string("UPDATE track SET purged_at = ? WHERE library_id = "
                                               "? AND is_available = 0") +
                                   std::string(selection_condition(selection)));
    stmt.bind(1, now).bind(2, library_id.to_string());
    bind_selection(stmt, 3, selection);
    return stmt.run();
}

TrackDeletion delete_tracks(storage::Connection& tx, const util::Uuid& library_id,
                            const PurgeSelection& selection, std::int64_t limit,
                            const storage::ReferenceActions* acting,
                            std::vector<std::int64_t>* search_rows) {
    const std::string library = library_id.to_string();
    std::vector<std::string> track_ids;
    std::vector<std::string> album_ids;
    bool any_available = false;
    std::string rowids = json::new_buffer();
    {
        // A purge's missing tracks in no particular order, so that a batch reads only the index
        // entries of the rows it takes (an order would sort every remaining row of the
        // selection, every batch). A whole library goes album by album, in the order of its
        // album index: a step then takes an album's tracks together and the album with them, in
        // place of one track of each of a dozen albums that all stay (each recounted, each
        // tested again by every later step).
        auto stmt = tx.cached(
            std::string(
                "SELECT rowid, id, album_id, is_available FROM track WHERE library_id = ?") +
            (selection.kind == Kind::Library ? " ORDER BY album_id" : " AND is_available = 0") +
            std::string(selection_condition(selection)) + " LIMIT ?");
        stmt.bind(1, library);
        bind_selection(stmt, 2, selection);
        stmt.bind(selection.kind == Kind::Library || selection.kind == Kind::All ? 2 : 3, limit);
        auto array = json::begin_array(rowids, 1);
        for (storage::Row row : stmt.rows()) {
            array.next();
            const std::int64_t rowid = storage::col_int(row, "rowid");
            json::write_i64(rowids, rowid);
            if (search_rows != nullptr) {
                search_rows->push_back(rowid);
            }
            track_ids.push_back(storage::col_text(row, "id"));
            any_available = any_available || storage::col_int(row, "is_available") != 0;
            if (auto album = storage::col_opt_text(row, "album_id")) {
                album_ids.push_back(std::move(*album));
            }
        }
        json::end_array(array);
    }
    TrackDeletion deletion;
    if (track_ids.empty()) {
        return deletion;
    }
    std::sort(album_ids.begin(), album_ids.end());
    album_ids.erase(std::unique(album_ids.begin(), album_ids.end()), album_ids.end());
    const std::string tracks = json_array(track_ids);
    const std::string albums = json_array(album_ids);
    std::string artists;
    {
        // Every artist the deleted rows may have been the last reference to: credited on a
        // track, album artist or participant of an album.
        auto stmt = tx.cached(
            "SELECT artist_id AS v FROM track_participant WHERE track_id IN (SELECT value FROM "
            "json_each(?1)) UNION SELECT album_artist_id FROM album WHERE id IN (SELECT value "
            "FROM json_each(?2)) AND album_artist_id IS NOT NULL UNION SELECT artist_id FROM "
            "album_participant WHERE album_id IN (SELECT value FROM json_each(?2)) ORDER BY 1");
        stmt.bind(1, tracks).bind(2, albums);
        std::vector<std::string> ids;
        for (storage::Row row : stmt.rows()) {
            ids.push_back(storage::col_text(row, "v"));
        }
        artists = json_array(ids);
    }
    deletion.canvas_hashes =
        column_texts(tx,
                     "SELECT DISTINCT canvas_hash AS v FROM track_canvas WHERE "
                     "track_id IN (SELECT value FROM json_each(?))",
                     tracks);
    deletion.playlist_ids =
        column_texts(tx,
                     "SELECT DISTINCT playlist_id AS v FROM playlist_track WHERE "
                     "track_id IN (SELECT value FROM json_each(?))",
                     tracks);
    take_entries(tx, "user_star", "track", tracks, deletion.lost_stars);
    take_entries(tx, "user_rating", "track", tracks, deletion.lost_ratings);
    if (search_rows == nullptr) {
        tx.cached(search_rows_deleted).bind(1, rowids).run();
    }
    // A whole library whose deletion has dropped its summaries (its mark stands) has no share left
    // to take out of them.
    bool counted = true;
    if (selection.kind == Kind::Library) {
        auto stmt = tx.cached("SELECT 1 FROM summary_batch_deletion WHERE library_id = ?");
        stmt.bind(1, library);
        counted = !stmt.step();
    }
    // The summaries count available tracks alone: a step of missing ones (every step of a
    // purge) has no share to take out, and the grouped statements would only find that out.
    deletion.deleted = static_cast<std::uint64_t>(delete_track_rows(
        tx, library, tracks, album_ids, albums, artists, counted, counted && any_available,
        any_available, acting, storage::triggers_fire(tx)));
    catalog::mark_derivations_owed(tx, library_id);
    // What only lived through the deleted tracks goes with them. The library's derived rows
    // (participants, role counts, sort names) are made from its available tracks alone, so a
    // purge of missing tracks leaves them as they are; a library's deletion drops them last.
    std::vector<std::string> gone_albums;
    {
        auto stmt = tx.cached(
            "DELETE FROM album WHERE library_id = ?1 AND id IN (SELECT value FROM json_each(?2)) "
            "AND NOT EXISTS (SELECT 1 FROM track t WHERE t.album_id = album.id) RETURNING id");
        stmt.bind(1, library).bind(2, albums);
        for (storage::Row row : stmt.rows()) {
            gone_albums.emplace_back(row.text(0));
        }
        std::sort(gone_albums.begin(), gone_albums.end());
    }
    if (acting != nullptr && !gone_albums.empty()) {
        // Only albums no track names were deleted.
        acting->rows_deleted(tx, "album", json_array(gone_albums), {"track"});
    }
    // The play summary of a deleted album went with it; the albums that stay are recounted.
    {
        std::vector<std::string> kept;
        std::set_difference(album_ids.begin(), album_ids.end(), gone_albums.begin(),
                            gone_albums.end(), std::back_inserter(kept));
        if (!kept.empty() && counted) {
            storage::plays::recount_albums(tx, json_array(kept));
        }
    }
    std::vector<std::string> gone_artists;
    {
        // An album names its album artist together with its own library (the foreign key holds
        // both), so the album test looks in that library's part of the album index only, not in
        // every album of every library.
        std::string rowids = json::new_buffer();
        {
            auto stmt = tx.cached(
                "DELETE FROM artist WHERE id IN (SELECT value FROM json_each(?)) AND NOT EXISTS "
                "(SELECT 1 FROM track_participant tp WHERE tp.artist_id = artist.id) AND NOT "
                "EXISTS (SELECT 1 FROM album_participant ap WHERE ap.artist_id = artist.id) AND "
                "NOT EXISTS (SELECT 1 FROM album al WHERE al.library_id = artist.library_id AND "
                "al.album_artist_id = artist.id) RETURNING id, rowid");
            stmt.bind(1, artists);
            auto array = json::begin_array(rowids, 1);
            for (storage::Row row : stmt.rows()) {
                gone_artists.emplace_back(row.text(0));
                array.next();
                json::write_i64(rowids, row.integer(1));
            }
            json::end_array(array);
        }
        if (acting != nullptr && !gone_artists.empty()) {
            // Only artists no credit, album credit or album names were deleted.
            acting->rows_deleted(tx, "artist", json_array(gone_artists),
                                 {"track_participant", "album_participant", "album"});
        }
        if (!gone_artists.empty()) {
            // An artist's search row is numbered as its artist row is: sought by that number,
            // not by its stored columns, which the index can only read row by row (all of the
            // search rows, once for each step that deleted an artist).
            tx.cached("DELETE FROM artist_fts WHERE rowid IN (SELECT value FROM json_each(?1)) "
                      "AND library_id = ?2 AND artist_id IN (SELECT value FROM json_each(?3))")
                .bind(1, rowids)
                .bind(2, library)
                .bind(3, json_array(gone_artists))
                .run();
        }
    }
    // The stars and ratings of the albums and artists this step deleted (mostly none).
    if (!gone_albums.empty()) {
        const std::string gone = json_array(gone_albums);
        take_entries(tx, "user_star", "album", gone, deletion.lost_stars);
        take_entries(tx, "user_rating", "album", gone, deletion.lost_ratings);
    }
    if (!gone_artists.empty()) {
        const std::string gone = json_array(gone_artists);
        take_entries(tx, "user_star", "artist", gone, deletion.lost_stars);
        take_entries(tx, "user_rating", "artist", gone, deletion.lost_ratings);
    }
    if (acting == nullptr) {
        tx.cached("DELETE FROM genre WHERE library_id = ? AND NOT EXISTS (SELECT 1 FROM "
                  "track_genre WHERE track_genre.genre_id = genre.id)")
            .bind(1, library)
            .run();
    } else {
        const auto gone_genres = column_texts(
            tx,
            "DELETE FROM genre WHERE library_id = ? AND NOT EXISTS (SELECT 1 FROM track_genre "
            "WHERE track_genre.genre_id = genre.id) RETURNING id AS v",
            library);
        if (!gone_genres.empty()) {
            // Only genres no track's link names were deleted.
            acting->rows_deleted(tx, "genre", json_array(gone_genres), {"track_genre"});
        }
    }
    return deletion;
}

// One batch, under the write lock: paced steps until the batch holds `most` tracks, has had the
// pacer's time, has been open `yield_after` and another writer waits for the write lock, or the
// selection is exhausted (a step shorter than it asked for: `exhausted` is then set). What the
// steps lost is merged; a playlist or a canvas met by several steps is listed once.
TrackDeletion delete_batch(const storage::Database& db, storage::Connection& tx,
                           const util::Uuid& library_id, const PurgeSelection& selection,
                           const storage::ReferenceActions& acting, util::StepPacer& pacer,
                           std::int64_t most, std::chrono::steady_clock::duration yield_after,
                           bool& exhausted) {
    TW_ASSERT(storage::write_lock_held_by_this_thread(db),
              "a deletion batch runs under the write lock it hands over to a waiting writer");
    pacer.open();
    const auto opened = std::chrono::steady_clock::now();
    TrackDeletion batch;
    std::vector<std::int64_t> search_rows;
    while (const std::int64_t take = std::min<std::int64_t>(
               pacer.next(), most - static_cast<std::int64_t>(batch.deleted))) {
        TrackDeletion step = delete_tracks(tx, library_id, selection, take, &acting, &search_rows);
        pacer.done(static_cast<std::int64_t>(step.deleted));
        batch.deleted += step.deleted;
        const auto append = [](auto& into, auto& from) {
            into.insert(into.end(), std::make_move_iterator(from.begin()),
                        std::make_move_iterator(from.end()));
        };
        append(batch.canvas_hashes, step.canvas_hashes);
        append(batch.lost_stars, step.lost_stars);
        append(batch.lost_ratings, step.lost_ratings);
        append(batch.playlist_ids, step.playlist_ids);
        exhausted = step.deleted < static_cast<std::uint64_t>(take);
        // The lock counts its holder: more than one is a writer queued behind this batch.
        if (exhausted || (std::chrono::steady_clock::now() - opened >= yield_after &&
                          storage::write_lock_queue(db) > 1)) {
            break;
        }
    }
    if (!search_rows.empty()) {
        std::string rowids = json::new_buffer();
        auto array = json::begin_array(rowids, search_rows.size());
        for (const std::int64_t rowid : search_rows) {
            array.next();
            json::write_i64(rowids, rowid);
        }
        json::end_array(array);
        tx.cached(search_rows_deleted).bind(1, rowids).run();
    }
    for (auto* list : {&batch.canvas_hashes, &batch.playlist_ids}) {
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    return batch;
}

std::uint64_t run_track_batches(const services::ServiceState& state, const util::Uuid& library_id,
                                const PurgeSelection& selection, storage::BatchEffects effects,
                                std::chrono::steady_clock::time_point until,
                                const DeletionLimits& limits) {
    const storage::Database& db = *state.db;
    std::optional<storage::HeldWriter> writer;
    std::optional<storage::ReferenceActions> acting;
    service_step([&] {
        writer.emplace(db, effects);
        acting.emplace(writer->connection());
    });
    // One batch's transaction; answers how long its commit took.
    const auto in_transaction = [&](const std::function<void(storage::Connection&)>& body) {
        storage::BatchTransaction tx(writer->connection());
        writer->begin_batch();
        body(writer->connection());
        const auto stepped = std::chrono::steady_clock::now();
        writer->end_batch();
        tx.commit();
        return std::chrono::steady_clock::now() - stepped;
    };
    std::uint64_t total = 0;
    util::StepPacer pacer(limits.step, limits.idle_time);
    std::chrono::steady_clock::duration commit_time{};
    for (bool first = true;; first = false) {
        if (!first && std::chrono::steady_clock::now() >= until) {
            return total;
        }
        TrackDeletion deletion;
        bool exhausted = false;
        const auto began = std::chrono::steady_clock::now();
        {
            // The log's restart, when the lock's taking let it start over, is part of the hold
            // the writers queued meanwhile wait for: it comes off the batch's time as the last
            // commit's does.
            std::chrono::steady_clock::time_point held_since;
            auto write = storage::write_lock_since(db, held_since);
            std::vector<AccountReceipt> receipts;
            service_step([&] {
                commit_time = in_transaction([&](storage::Connection& tx) {
                    const auto taken = std::chrono::steady_clock::now() - held_since;
                    deletion =
                        delete_batch(db, tx, library_id, selection, *acting, pacer, limits.batch,
                                     std::max<std::chrono::steady_clock::duration>(
                                         limits.yield_time - commit_time - taken,
                                         std::chrono::steady_clock::duration{}),
                                     exhausted);
                    receipts = publish_user_changes(tx, deletion);
                });
                pacer.closed(commit_time);
            });
            announce(state, receipts);
        }
        drop_canvases(state, deletion.canvas_hashes);
        total += deletion.deleted;
        if (exhausted) {
            return total;
        }
        storage::after_batch(db, began);
    }
}

std::uint64_t delete_in_batches(const services::ServiceState& state, const util::Uuid& library_id,
                                const PurgeSelection& selection,
                                std::chrono::steady_clock::time_point until,
                                const DeletionLimits& limits) {
    // The batches run on one connection held for them all (`storage::HeldWriter`), with foreign
    // keys off and their actions done by the batches themselves (a third of a track row's
    // deletion was its foreign keys' lookups, one per referencing table and row), and the change
    // counters moved once a batch rather than by a trigger statement for every row deleted (the
    // tracks, their plays, links and search rows: some fifteen rows a track). On a connection of
    // its own each batch switched the foreign keys off and the pool on again, and set the
    // counting triggers up anew. The triggers are off too: every selection here takes missing
    // tracks alone, and the triggers of the rows a step deletes count available tracks only (a
    // play's, a summary's, a link's, a credit's, the track's own share) but for the duplicate
    // inputs' number, which the step moves once itself. Each of them still ran its test for
    // every row, and a statement that could set one off kept a journal of its own.
    return run_track_batches(state, library_id, selection, storage::BatchEffects::RowsOnly, until,
                             limits);
}

namespace {

std::string_view selection_name(Kind kind) {
    switch (kind) {
    case Kind::Listed:
        return "listed";
    case Kind::UnavailableBefore:
        return "unavailable_before";
    default:
        return "all";
    }
}

std::string record_details(const PurgeRecord& record) {
    if (record.by_retention) {
        return "{\"retention\":true,\"tracks\":" + std::to_string(record.marked) + "}";
    }
    return tracks_details(record.marked, record.restorable_until);
}

std::optional<PurgeRecord> load_record(storage::Connection& tx, const std::string& library) {
    auto stmt = tx.cached("SELECT actor_user_id, by_retention, selection, track_ids_json, cutoff, "
                          "purged_at, restorable_until, deletes, deleting, marked, last_rowid "
                          "FROM pending_purge WHERE library_id = ?");
    stmt.bind(1, library);
    if (!stmt.step()) {
        return std::nullopt;
    }
    const storage::Row row = stmt.row();
    PurgeRecord record;
    if (auto actor = storage::col_opt_text(row, "actor_user_id")) {
        record.actor = storage::decode_uuid(*actor);
    }
    record.by_retention = storage::col_int(row, "by_retention") != 0;
    const std::string selection = storage::col_text(row, "selection");
    if (selection == "listed") {
        record.selection = {Kind::Listed,
                            storage::col_opt_text(row, "track_ids_json").value_or("[]"), 0};
    } else if (selection == "unavailable_before") {
        record.selection =
            PurgeSelection::unavailable_before(storage::col_opt_int(row, "cutoff").value_or(0));
    }
    record.purged_at = storage::col_int(row, "purged_at");
    record.restorable_until = storage::col_opt_int(row, "restorable_until");
    record.deletes = storage::col_int(row, "deletes") != 0;
    record.deleting = storage::col_int(row, "deleting") != 0;
    record.marked = storage::col_int(row, "marked");
    record.last_rowid = storage::col_int(row, "last_rowid");
    return record;
}

// The marks of one transaction: steps of `limits.step` tracks in row order from where the last
// mark stopped, until the transaction holds `limits.batch` marks, has been open `limits.time`, or
// a short step shows the selection exhausted. Then either the record's progress is saved or, at
// the end, the audit row is written and the record dropped (or, when marked tracks are to be
// deleted, kept as `deleting` until they are). Row order, and marks only past the
// last one, are what keep a restore made between two transactions from being undone. The
// transaction's tracks are read once, in that order, before its first step: the selection's
// index holds them by library and id, so each read walks all of the library's missing tracks
// and sorts those past the last mark, which read once a step was a third of the marks' time.
MarkProgress mark_steps(storage::Connection& tx, const std::string& library, PurgeRecord& record,
                        const MarkLimits& limits) {
    const auto opened = std::chrono::steady_clock::now();
    std::string sql = "SELECT rowid FROM track WHERE library_id = ?1 AND is_available = 0 AND "
                      "rowid > ?2";
    if (!record.deletes) {
        sql += " AND purged_at IS NULL";
    }
    switch (record.selection.kind) {
    case Kind::Listed:
        sql += " AND id IN (SELECT value FROM json_each(?4))";
        break;
    case Kind::UnavailableBefore:
        sql += " AND COALESCE(unavailable_since, updated_at) < ?4";
        break;
    default:
        break;
    }
    sql += " ORDER BY rowid LIMIT ?3";
    // As many as the transaction's steps can take before it holds `limits.batch`.
    const std::int64_t step = std::max<std::int64_t>(limits.step, 1);
    const std::int64_t most = (std::max<std::int64_t>(limits.batch, 1) + step - 1) / step * step;
    std::vector<std::int64_t> rowids;
    {
        auto stmt = tx.cached(sql);
        stmt.bind(1, library).bind(2, record.last_rowid).bind(3, most);
        if (record.selection.kind == Kind::Listed) {
            stmt.bind(4, record.selection.ids_json);
        } else if (record.selection.kind == Kind::UnavailableBefore) {
            stmt.bind(4, record.selection.cutoff);
        }
        for (storage::Row row : stmt.rows()) {
            rowids.push_back(row.integer(0));
        }
    }
    std::int64_t in_transaction = 0;
    for (std::size_t next = 0;;) {
        const std::size_t end = std::min(rowids.size(), next + static_cast<std::size_t>(step));
        std::int64_t count = 0;
        if (end > next) {
            std::string list = json::new_buffer();
            auto array = json::begin_array(list, end - next);
            for (std::size_t i = next; i < end; ++i) {
                array.next();
                json::write_i64(list, rowids[i]);
            }
            json::end_array(array);
            count = tx.cached("UPDATE track SET purged_at = ?1 WHERE rowid IN (SELECT value FROM "
                              "json_each(?2))")
                        .bind(1, record.purged_at)
                        .bind(2, list)
                        .run();
            record.last_rowid = std::max(record.last_rowid, rowids[end - 1]);
            next = end;
        }
        record.marked += count;
        in_transaction += count;
        if (count < step) {
            if (record.marked > 0) {
                record_audit(tx, record.actor, "library.tracks_purged",
                             storage::decode_uuid(library), record_details(record));
            }
            if (record.deletes && record.marked > 0) {
                tx.cached("UPDATE pending_purge SET deleting = 1, marked = ?, last_rowid = ? "
                          "WHERE library_id = ?")
                    .bind(1, record.marked)
                    .bind(2, record.last_rowid)
                    .bind(3, library)
                    .run();
                record.deleting = true;
            } else {
                tx.cached("DELETE FROM pending_purge WHERE library_id = ?").bind(1, library).run();
            }
            return {false, record.marked};
        }
        if (in_transaction >= limits.batch ||
            std::chrono::steady_clock::now() - opened >= limits.time) {
            tx.cached("UPDATE pending_purge SET marked = ?, last_rowid = ? WHERE library_id = ?")
                .bind(1, record.marked)
                .bind(2, record.last_rowid)
                .bind(3, library)
                .run();
            return {true, record.marked};
        }
    }
}

} // namespace

MarkProgress begin_marks(storage::Connection& tx, const util::Uuid& library_id, PurgeRecord record,
                         const MarkLimits& limits) {
    TW_ASSERT(tx.in_transaction(),
              "a purge's first marks are written on the caller's immediate transaction");
    const std::string library = library_id.to_string();
    auto stmt = tx.cached(
        "INSERT INTO pending_purge (library_id, actor_user_id, by_retention, selection, "
        "track_ids_json, cutoff, purged_at, restorable_until, deletes, marked, last_rowid) VALUES "
        "(?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0)");
    stmt.bind(1, library);
    stmt.bind(2,
              record.actor ? std::optional<std::string>(record.actor->to_string()) : std::nullopt);
    stmt.bind(3, static_cast<std::int64_t>(record.by_retention));
    stmt.bind(4, std::string(selection_name(record.selection.kind)));
    stmt.bind(5, record.selection.kind == Kind::Listed
                     ? std::optional<std::string>(record.selection.ids_json)
                     : std::nullopt);
    stmt.bind(6, record.selection.kind == Kind::UnavailableBefore
                     ? std::optional<std::int64_t>(record.selection.cutoff)
                     : std::nullopt);
    stmt.bind(7, record.purged_at).bind(8, record.restorable_until);
    stmt.bind(9, static_cast<std::int64_t>(record.deletes));
    stmt.run();
    record.marked = 0;
    record.last_rowid = 0;
    return mark_steps(tx, library, record, limits);
}

namespace {

// One transaction's marks of the library's pending purge on `tx`: none when no purge is pending,
// and none when its marks are all written already.
MarkProgress mark_pending(storage::Connection& tx, const std::string& library,
                          const MarkLimits& limits) {
    auto record = load_record(tx, library);
    if (!record) {
        return MarkProgress{};
    }
    if (record->deleting) {
        return MarkProgress{false, record->marked}; // marked already
    }
    return mark_steps(tx, library, *record, limits);
}

} // namespace

MarkProgress continue_marks(const storage::Database& db, const util::Uuid& library_id,
                            const MarkLimits& limits) {
    const std::string library = library_id.to_string();
    auto write = storage::write_lock(db);
    return service_step([&] {
        auto tx = storage::begin_immediate(db);
        const MarkProgress progress = mark_pending(*tx, library, limits);
        tx.commit();
        return progress;
    });
}

namespace {

// The rest of a pending purge's marks after `progress`, a committed transaction each, with
// `between_batches` before each. They run on one connection kept for them all
// (`storage::HeldWriter`, its triggers and foreign keys as every writer's), whose writes move
// the change counters once a transaction: on a pool's connection each mark's row ran the
// counting trigger's statement, and the trigger had every step keep a journal of the pages it
// changed. Answers the last progress.
MarkProgress mark_rest(const storage::Database& db, const util::Uuid& library_id,
                       MarkProgress progress) {
    if (!progress.pending) {
        return progress;
    }
    const std::string library = library_id.to_string();
    std::optional<storage::HeldWriter> writer;
    service_step([&] { writer.emplace(db, storage::BatchEffects::All); });
    while (progress.pending) {
        storage::between_batches(db);
        auto write = storage::write_lock(db);
        progress = service_step([&] {
            storage::BatchTransaction tx(writer->connection());
            writer->begin_batch();
            const MarkProgress done = mark_pending(*tx, library, MarkLimits{});
            writer->end_batch();
            tx.commit();
            return done;
        });
    }
    return progress;
}

} // namespace

bool finish_pending_purge(const services::ServiceState& state, const util::Uuid& library_id) {
    std::optional<PurgeRecord> record;
    {
        auto conn = catalog::guarded([&] { return state.db->acquire(); });
        record = catalog::guarded([&] { return load_record(*conn, library_id.to_string()); });
    }
    if (!record) {
        return false;
    }
    const MarkProgress progress =
        mark_rest(*state.db, library_id, continue_marks(*state.db, library_id));
    if (record->deletes && progress.marked > 0) {
        finish_deletion(state, library_id, record->purged_at);
    }
    return true;
}

void finish_deletion(const services::ServiceState& state, const util::Uuid& library_id,
                     std::int64_t purged_at) {
    delete_in_batches(state, library_id, PurgeSelection::purged_before(purged_at));
    auto write = storage::write_lock(*state.db);
    service_step([&] {
        auto tx = storage::begin_immediate(*state.db);
        tx->cached("DELETE FROM pending_purge WHERE library_id = ? AND deleting = 1")
            .bind(1, library_id.to_string())
            .run();
        tx.commit();
    });
}

std::int64_t run_marks(const services::ServiceState& state, const util::Uuid& library_id,
                       PurgeRecord record, const std::function<void(storage::Connection&)>& check) {
    const storage::Database& db = *state.db;
    MarkProgress progress;
    {
        auto write = storage::write_lock(db);
        progress = service_step([&] {
            auto tx = storage::begin_immediate(db);
            if (check) {
                check(*tx);
            }
            const MarkProgress first = begin_marks(*tx, library_id, std::move(record));
            tx.commit();
            return first;
        });
    }
    return mark_rest(db, library_id, progress).marked;
}

util::Uuid reserve_fresh_operation(storage::Connection& transaction, const util::Uuid& account,
                                   std::string_view operation, std::string_view entity_key) {
    const util::Uuid operation_id = util::Uuid::v4();
    const auto fingerprint = storage::sync::intent_hash(operation, entity_key, removal_intent());
    const auto reservation = storage::sync::reserve_operation(transaction, account, operation_id,
                                                              std::nullopt, fingerprint);
    if (!reservation.fresh()) {
        // A new random id cannot have been used before: a replay here means a broken journal.
        throw util::ServiceError::conflict();
    }
    return operation_id;
}

std::vector<AccountReceipt> publish_user_changes(storage::Connection& tx,
                                                 const TrackDeletion& deletion) {
    std::vector<AccountReceipt> out;
    const auto lost = [&](const std::vector<LostUserEntry>& entries, bool stars) {
        for (const auto& entry : entries) {
            const util::Uuid user = storage::decode_uuid(entry.user_id);
            const util::Uuid entity = storage::decode_uuid(entry.entity_id);
            const std::string key = entry.entity_type + ":" + entity.to_string();
            const util::Uuid operation =
                reserve_fresh_operation(tx, user, stars ? "unstar" : "set-rating", key);
            boost::json::object payload{{"entity_type", entry.entity_type},
                                        {"entity_id", entity.to_string()}};
            if (stars) {
                payload["starred"] = false;
            } else {
                payload["rating"] = 0;
            }
            const boost::json::value value(std::move(payload));
            out.push_back({user, storage::sync::append_event(tx, {user, operation, std::nullopt,
                                                                  stars ? "favorite" : "rating",
                                                                  entity, "delete", value})});
        }
    };
    lost(deletion.lost_stars, true);
    lost(deletion.lost_ratings, false);
    const std::int64_t now = util::now_millis();
    for (const auto& playlist_text : deletion.playlist_ids) {
        std::string owner_text;
        boost::json::object payload;
        {
            auto stmt = tx.cached("UPDATE playlist SET updated_at = ? WHERE id = ? RETURNING "
                                  "owner_user_id, name, comment, public");
            stmt.bind(1, now).bind(2, playlist_text);
            if (!stmt.step()) {
                continue;
            }
            const storage::Row row = stmt.row();
            owner_text = storage::col_text(row, "owner_user_id");
            payload["name"] = storage::col_text(row, "name");
            const auto comment = storage::col_opt_text(row, "comment");
            payload["comment"] = comment ? boost::json::value(*comment) : boost::json::value();
            payload["public"] = storage::col_int(row, "public") != 0;
        }
        const util::Uuid owner = storage::decode_uuid(owner_text);
        const util::Uuid playlist = storage::decode_uuid(playlist_text);
        payload["id"] = playlist.to_string();
        boost::json::array remaining;
        {
            auto stmt = tx.cached(
                "SELECT track_id FROM playlist_track WHERE playlist_id = ? ORDER BY position");
            stmt.bind(1, playlist_text);
            for (storage::Row row : stmt.rows()) {
                remaining.emplace_back(storage::col_text(row, "track_id"));
            }
        }
        payload["track_ids"] = std::move(remaining);
        const std::string key = "playlist:" + playlist.to_string();
        const util::Uuid operation = reserve_fresh_operation(tx, owner, "update", key);
        const boost::json::value value(std::move(payload));
        out.push_back(
            {owner, storage::sync::append_event(tx, {owner, operation, std::nullopt, "playlist",
                                                     playlist, "upsert", value})});
    }
    return out;
}

void announce(const services::ServiceState& state, const std::vector<AccountReceipt>& receipts) {
    for (const auto& entry : receipts) {
        storage::sync::publish_signal(state.sync_notices.get(), entry.account_id, entry.receipt);
    }
}

void drop_canvases(const services::ServiceState& state, const std::vector<std::string>& hashes) {
    for (const auto& hash : hashes) {
        services::artwork::drop_canvas_if_unreferenced(*state.db, state.services->canvas_dir, hash);
    }
}

void require_maintainer(storage::Connection& connection, const util::Uuid& library_id,
                        const util::Uuid& actor, bool admin_authority) {
    if (library_standing(connection, library_id, actor, admin_authority) ==
        LibraryStanding::Listener) {
        throw util::ServiceError::forbidden();
    }
}

std::int64_t restore_tracks(const services::ServiceState& state, const util::Uuid& actor,
                            bool admin_authority, const util::Uuid& library_id,
                            const PurgeSelection& selection, services::Millis grace) {
    const storage::Database& db = *state.db;
    // No library lock: a restore only clears marks, and serialises with purges on the write
    // lock. So the standing is read once, inside the transaction.
    auto write = storage::write_lock(db);
    return service_step([&] {
        auto tx = storage::begin_immediate(db);
        require_maintainer(*tx, library_id, actor, admin_authority);
        const std::int64_t cutoff = saturating_sub(util::now_millis(), window_millis(grace));
        // Restorable is purged inside the window, whatever the file's availability since.
        auto stmt = tx->cached(
            "UPDATE track SET purged_at = NULL WHERE library_id = ?1 AND purged_at IS NOT NULL "
            "AND purged_at > ?2 AND (?3 IS NULL OR id IN (SELECT value FROM json_each(?3)))");
        stmt.bind(1, library_id.to_string()).bind(2, cutoff);
        if (selection.kind == Kind::Listed) {
            stmt.bind(3, selection.ids_json);
        }
        stmt.run();
        const std::int64_t restored = tx->changes();
        stmt.reset();
        if (restored > 0) {
            record_audit(*tx, actor, "library.purge_restored", library_id,
                         tracks_details(restored, std::nullopt));
        }
        tx.commit();
        return restored;
    });
}

PurgeOutcome purge_tracks(const library::LibraryState& state, const util::Uuid& actor,
                          bool admin_authority, const util::Uuid& library_id,
                          const PurgeSelection& selection, services::Millis grace) {
    const storage::Database& db = *state.db;
    const auto check_standing = [&](storage::Connection& connection) {
        require_maintainer(connection, library_id, actor, admin_authority);
    };
    {
        auto conn = catalog::guarded([&] { return db.acquire(); });
        check_standing(*conn);
    }
    auto library_lock = state.scanner->try_library_lock(library_id);
    if (!library_lock) {
        throw util::ServiceError::conflict();
    }
    // A purge that a stop (its request's deadline, a crash) left behind is finished first, as
    // it would have ended: this one's marks must not mix with its rest.
    finish_pending_purge(state, library_id);
    // The selection is marked a transaction of a few hundred tracks at a time, the audit row
    // with the last; with no window the marked tracks are then deleted a batch per transaction.
    // So the write lock is never held long. The pending record is the purge's record until
    // the end: what a stop leaves is finished by the next purge of the library or by the
    // deletion task.
    const std::int64_t window = window_millis(grace);
    PurgeRecord record;
    record.actor = actor;
    record.selection = selection;
    record.purged_at = util::now_millis();
    record.deletes = window == 0;
    if (window > 0) {
        record.restorable_until = saturating_add(record.purged_at, window);
    }
    if (selection.kind == Kind::PurgedBefore) {
        return {0, record.restorable_until}; // marks nothing
    }
    const std::int64_t marked = run_marks(state, library_id, record, check_standing);
    if (record.deletes && marked > 0) {
        finish_deletion(state, library_id, record.purged_at);
    }
    return {marked, record.restorable_until};
}

} // namespace tarnwick::library::lifecycle
