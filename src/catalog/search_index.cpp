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

namespace tarnwick::catalog {

namespace {

constexpr std::string_view target = "tarnwick_server::catalog::search_index";

} // namespace

bool track_fts_agrees(storage::Connection& connection) {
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

std::int64_t rebuild_track_fts(storage::Connection& transaction, const PidRules& rules) {
    TW_ASSERT(transaction.in_transaction(), "the full-text rows are rebuilt in one transaction");
    auto& tx = transaction;
    tx.cached("DELETE FROM track_fts").run();
    std::unordered_map<std::string, CreditDecisionMap> decisions;
    std::int64_t written = 0;
    auto stmt = tx.cached("SELECT t.rowid AS rowid, t.id, t.library_id, t.title, t.album_title, "
                          "t.artist_display, t.genre_display FROM track t ORDER BY t.rowid");
    for (storage::Row row : stmt.rows()) {
        catalog::FtsRow fts;
        fts.rowid = storage::col_int(row, "rowid");
        fts.track_id = storage::col_text(row, "id");
        fts.library_id = storage::col_text(row, "library_id");
        const util::Uuid track_id = storage::decode_uuid(fts.track_id);
        const util::Uuid library_id = storage::decode_uuid(fts.library_id);
        auto found = decisions.find(fts.library_id);
        if (found == decisions.end()) {
            found = decisions.emplace(fts.library_id, load_credit_decisions(tx, library_id)).first;
        }
        const auto correction = credit_override(tx, track_id);
        fts.title = correction.title ? *correction.title : storage::col_text(row, "title");
        fts.album = storage::col_opt_text(row, "album_title");
        fts.genres = storage::col_opt_text(row, "genre_display");
        std::vector<std::string> names;
        for (auto& participant :
             stored_participants(tx, library_id, track_id, found->second, rules)) {
            names.push_back(std::move(participant.credit.name));
        }
        fts.artists =
            catalog::fts_artists(std::move(names), storage::col_opt_text(row, "artist_display"));
        catalog::write_fts_row(tx, fts);
        ++written;
    }
    return written;
}

void ensure_track_fts(const storage::Database& db, const PidRules& rules) {
    {
        auto connection = db.acquire();
        if (track_fts_agrees(*connection)) {
            return;
        }
    }
    std::int64_t rows = 0;
    {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        // Checked again under the lock: a writer may have finished in between.
        if (track_fts_agrees(*tx)) {
            return;
        }
        rows = rebuild_track_fts(*tx, rules);
        tx.commit();
    }
    util::log_warn(target, "the track search index did not match the tracks and was rebuilt",
                   {{"rows", rows}});
}

bool artist_fts_agrees(storage::Connection& connection) {
    return connection
               .cached("SELECT NOT EXISTS (SELECT 1 FROM artist_fts f WHERE NOT EXISTS (SELECT 1 "
                       "FROM artist a WHERE a.rowid = f.rowid AND a.id = f.artist_id))")
               .scalar_int()
               .value_or(0) == 1;
}

std::int64_t rebuild_artist_fts(storage::Connection& transaction) {
    TW_ASSERT(transaction.in_transaction(), "the full-text rows are rebuilt in one transaction");
    transaction.cached("DELETE FROM artist_fts").run();
    auto insert = transaction.cached(
        "INSERT INTO artist_fts (rowid, artist_id, library_id, name, sort_name) SELECT rowid, id, "
        "library_id, name, COALESCE(sort_name, '') FROM artist ORDER BY rowid");
    insert.run();
    return transaction.changes();
}

void ensure_artist_fts(const storage::Database& db) {
    {
        auto connection = db.acquire();
        if (artist_fts_agrees(*connection)) {
            return;
        }
    }
    std::int64_t rows = 0;
    {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        if (artist_fts_agrees(*tx)) {
            return;
        }
        rows = rebuild_artist_fts(*tx);
        tx.commit();
    }
    util::log_warn(target, "the artist search index did not match the artists and was rebuilt",
                   {{"rows", rows}});
}

} // namespace tarnwick::catalog
