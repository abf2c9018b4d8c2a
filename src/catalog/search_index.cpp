#include "catalog/search_index.hpp"

#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/credits.hpp"
#include "catalog/reapply.hpp"
#include "catalog/track_rows.hpp"
#include "storage/decode.hpp"
#include "util/assert.hpp"
#include "util/logging.hpp"

namespace tarnwick::search_index {

namespace {

constexpr std::string_view target = "tarnwick_server::catalog::search_index";

} // namespace

bool track_fts_agrees(database::Connection& connection) {
    const auto tracks = connection.cached("SELECT COUNT(*) FROM track").scalar_int().value_or(0);
    const auto rows = connection.cached("SELECT COUNT(*) FROM track_fts").scalar_int().value_or(0);
    if (tracks != rows) {
        return false;
    }
    const auto matching = connection
                              .cached("SELECT COUNT(*) FROM track_fts f JOIN track t ON t.rowid = "
                                      "f.rowid AND t.id = f.track_id")
                              .scalar_int()
                              .value_or(0);
    return matching == rows;
}

std::int64_t rebuild_track_fts(database::Connection& transaction, const pid::Rules& rules) {
    TW_ASSERT(transaction.in_transaction(), "the full-text rows are rebuilt in one transaction");
    auto& tx = transaction;
    tx.cached("DELETE FROM track_fts").run();
    std::unordered_map<std::string, credits::DecisionMap> decisions;
    std::int64_t written = 0;
    auto stmt = tx.cached("SELECT t.rowid AS rowid, t.id, t.library_id, t.title, t.album_title, "
                          "t.artist_display, t.genre_display FROM track t ORDER BY t.rowid");
    for (database::Row row : stmt.rows()) {
        catalog::FtsRow fts;
        fts.rowid = database::col_int(row, "rowid");
        fts.track_id = database::col_text(row, "id");
        fts.library_id = database::col_text(row, "library_id");
        const util::Uuid track_id = database::decode_uuid(fts.track_id);
        const util::Uuid library_id = database::decode_uuid(fts.library_id);
        auto found = decisions.find(fts.library_id);
        if (found == decisions.end()) {
            found =
                decisions.emplace(fts.library_id, credits::load_decisions(tx, library_id)).first;
        }
        const auto correction = overrides::credit_override(tx, track_id);
        fts.title = correction.title ? *correction.title : database::col_text(row, "title");
        fts.album = database::col_opt_text(row, "album_title");
        fts.genres = database::col_opt_text(row, "genre_display");
        std::vector<std::string> names;
        for (auto& participant :
             credits::stored_participants(tx, library_id, track_id, found->second, rules)) {
            names.push_back(std::move(participant.credit.name));
        }
        fts.artists =
            catalog::fts_artists(std::move(names), database::col_opt_text(row, "artist_display"));
        catalog::write_fts_row(tx, fts);
        ++written;
    }
    return written;
}

void ensure_track_fts(const database::Database& db, const pid::Rules& rules) {
    {
        auto connection = db.acquire();
        if (track_fts_agrees(*connection)) {
            return;
        }
    }
    std::int64_t rows = 0;
    {
        auto guard = database::write_lock(db);
        auto tx = database::begin_immediate(db);
        // Checked again under the lock: a writer may have finished in between.
        if (track_fts_agrees(*tx)) {
            return;
        }
        rows = rebuild_track_fts(*tx, rules);
        tx.commit();
    }
    logging::warn(target, "the track search index did not match the tracks and was rebuilt",
                  {{"rows", rows}});
}

} // namespace tarnwick::search_index
