#include "library/library_deletion.hpp"

#include <filesystem>
#include <system_error>

#include "catalog/libraries.hpp"
#include "library/library_lifecycle.hpp"
#include "library/library_purge.hpp"
#include "library/scanner.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "util/service_error.hpp"
#include "util/work_limit.hpp"
#include "json/writer.hpp"

namespace tarnwick::library_lifecycle {

namespace {

// The library's entities of every kind a star or a rating may name.
constexpr std::string_view library_entities =
    "(entity_type = 'track' AND entity_id IN (SELECT id FROM track WHERE library_id = ?1)) OR "
    "(entity_type = 'album' AND entity_id IN (SELECT id FROM album WHERE library_id = ?1)) OR "
    "(entity_type = 'artist' AND entity_id IN (SELECT id FROM artist WHERE library_id = ?1))";

// The tables that hold the library's rows without a cascade, children before the rows they
// refer to (tracks name albums, albums their album artist, both ON DELETE RESTRICT).
constexpr std::string_view catalogue_deletes[] = {
    "DELETE FROM track_fts WHERE library_id = ?",
    "DELETE FROM artist_fts WHERE library_id = ?",
    "DELETE FROM track WHERE library_id = ?",
    "DELETE FROM album_participant WHERE library_id = ?",
    "DELETE FROM album WHERE library_id = ?",
    "DELETE FROM artist WHERE library_id = ?",
    "DELETE FROM genre WHERE library_id = ?",
};

void take_lost(database::Connection& tx, std::string_view table, const std::string& library,
               std::vector<purge::LostUserEntry>& out) {
    purge::collect_lost(tx,
                        "DELETE FROM " + std::string(table) + " WHERE " +
                            std::string(library_entities) +
                            " RETURNING user_id, entity_type, entity_id",
                        library, out);
}

// Members in the order of their names.
std::string deletion_details(const LibraryDeleted& counts, std::string_view name) {
    std::string out = json_out::new_buffer();
    auto object = json_out::begin_object(out, 4);
    json_out::field_i64(object, "albums", counts.albums);
    json_out::field_i64(object, "artists", counts.artists);
    json_out::field_str(object, "name", name);
    json_out::field_i64(object, "tracks", counts.tracks);
    json_out::end_object(object);
    return out;
}

} // namespace

LibraryDeleted delete_library(const services::AppState& state, const util::Uuid& actor,
                              const util::Uuid& library_id, std::string_view confirm,
                              bool admin_authority) {
    const database::Database& db = *state.db;
    const auto settings = catalog::guarded([&] {
        auto conn = db.acquire();
        if (library_standing(*conn, library_id, actor, admin_authority) !=
            LibraryStanding::Administrator) {
            throw ServiceError::forbidden();
        }
        return libraries::library_settings(*conn, library_id);
    });
    if (!settings) {
        throw ServiceError::not_found();
    }
    if (confirm != settings->library.name) {
        throw ServiceError::invalid();
    }
    auto library_lock = state.scanner->try_library_lock(library_id);
    if (!library_lock) {
        throw ServiceError::conflict();
    }
    const std::string library = library_id.to_string();
    LibraryDeleted counts;
    std::vector<std::string> sessions;
    purge::TrackDeletion lost;
    {
        // One transaction deletes the whole library; stopped at the request's deadline it would
        // roll back every time, and a large library could never be deleted. It finishes what
        // it began, even after its answer went out.
        const util::WorkLimitScope to_the_end({});
        auto write = database::write_lock(db);
        const auto receipts = purge::service_step([&] {
            auto tx = database::begin_immediate(db);
            {
                auto stmt = tx->cached(
                    "SELECT (SELECT COUNT(*) FROM track WHERE library_id = ?1), (SELECT COUNT(*) "
                    "FROM album WHERE library_id = ?1), (SELECT COUNT(*) FROM artist WHERE "
                    "library_id = ?1)");
                stmt.bind(1, library);
                for (database::Row row : stmt.rows()) {
                    counts = {row.integer(0), row.integer(1), row.integer(2)};
                }
            }
            sessions = purge::column_texts(
                *tx, "SELECT id AS v FROM upload_session WHERE library_id = ?", library);
            lost.canvas_hashes =
                purge::column_texts(*tx,
                                    "SELECT DISTINCT c.canvas_hash AS v FROM track_canvas c "
                                    "JOIN track t ON t.id = c.track_id WHERE t.library_id = ?",
                                    library);
            lost.playlist_ids =
                purge::column_texts(*tx,
                                    "SELECT DISTINCT p.playlist_id AS v FROM playlist_track p "
                                    "JOIN track t ON t.id = p.track_id WHERE t.library_id = ?",
                                    library);
            take_lost(*tx, "user_star", library, lost.lost_stars);
            take_lost(*tx, "user_rating", library, lost.lost_ratings);
            for (const auto sql : catalogue_deletes) {
                tx->cached(sql).bind(1, library).run();
            }
            record_audit(*tx, actor, "library.deleted", library_id,
                         deletion_details(counts, settings->library.name));
            tx->cached("DELETE FROM library WHERE id = ?").bind(1, library).run();
            auto written = purge::publish_user_changes(*tx, lost);
            tx.commit();
            return written;
        });
        purge::announce(state, receipts);
    }
    // The staging files of unfinished uploads: what is left is no one's, so a failure is no
    // reason to fail the deletion that already committed.
    const auto managed = settings->library.root_path / ".tarnwick-managed";
    for (const auto& session : sessions) {
        if (!util::Uuid::parse_any(session)) {
            continue; // only a session id names a staging file
        }
        std::error_code ignored;
        std::filesystem::remove(managed / (session + ".part"), ignored);
    }
    purge::drop_canvases(state, lost.canvas_hashes);
    state.scanner->libraries_changed();
    return counts;
}

} // namespace tarnwick::library_lifecycle
