// A deletion batch with foreign keys off, doing their actions itself (storage::ReferenceActions),
// leaves the same rows as the same batch with them on, and the pool hands the connection on with
// foreign keys enforced again. A purge's batch with the triggers off as well leaves what they
// would have left.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>

#include "library/lifecycle/library_purge.hpp"
#include "storage/batch_pause.hpp"
#include "storage/database.hpp"
#include "storage/database_test_support.hpp"
#include "storage/reference_actions.hpp"
#include "trigger_reach.hpp"

namespace tarnwick::lifecycle_test {
namespace {

namespace purge = library::lifecycle;

const std::string kUser = "e0000000-0000-4000-8000-000000000001";
const std::string kLibrary = "f0000000-0000-4000-8000-000000000001";
const std::string kTrack = "c0000000-0000-4000-8000-000000000001"; // deleted
const std::string kKept = "c0000000-0000-4000-8000-000000000002";
const std::string kAlbum = "b0000000-0000-4000-8000-000000000001";  // only the deleted track's
const std::string kArtist = "a0000000-0000-4000-8000-000000000001"; // credited on it alone
const std::string kGenre = "d0000000-0000-4000-8000-000000000001";  // linked to it alone
const std::string kSearch = "90000000-0000-4000-8000-000000000001"; // of the artist's portrait
const std::string kHash(64, 'a');

// A row in every table that names the deleted track, its album, artist or genre (or a row that
// goes with them: its play, the artist's portrait search), beside rows that stay.
std::string fixture() {
    std::string sql = R"SQL(
INSERT INTO account (id, username, password_hash, role, created_at, updated_at) VALUES ('$U', 'fan', 'x', 'user', 1, 1);
INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, updated_at) VALUES ('$L', '$U', 'One', '/music', 'private', 1, 1);
INSERT INTO artwork (hash, format, source, byte_size, created_at) VALUES ('$H', 'jpeg', 'embedded', 1, 1);
INSERT INTO canvas (hash, format, byte_size, created_at) VALUES ('$H', 'mp4', 1, 1);
INSERT INTO artist (id, library_id, name, canonical_name, created_at, updated_at) VALUES ('$R', '$L', 'Solo', 'solo', 1, 1);
INSERT INTO album (id, library_id, title, canonical_title, album_artist_id, created_at, updated_at) VALUES ('$A', '$L', 'Lonely', 'lonely', '$R', 1, 1);
INSERT INTO genre (id, library_id, name, canonical_name, created_at) VALUES ('$G', '$L', 'Drone', 'drone', 1);
INSERT INTO track (id, library_id, album_id, relative_path, file_size, file_modified_at, quick_hash, full_hash, title, duration_ms, is_available, unavailable_since, purged_at, created_at, updated_at) VALUES ('$T', '$L', '$A', 'gone.flac', 1, 1, '$H', '$H', 'gone', 1000, 0, 5, 7, 1, 1), ('$K', '$L', NULL, 'kept.flac', 1, 1, '$H', '$H', 'kept', 1000, 1, NULL, NULL, 1, 1);
INSERT INTO track_genre (track_id, genre_id, library_id) VALUES ('$T', '$G', '$L');
INSERT INTO track_participant (track_id, artist_id, library_id, role, sub_role, position) VALUES ('$T', '$R', '$L', 'artist', '', 0);
INSERT INTO track_credit (track_id, library_id, role, sub_role, position, name) VALUES ('$T', '$L', 'artist', '', 0, 'Solo');
INSERT INTO album_participant (album_id, artist_id, library_id, role, position) VALUES ('$A', '$R', '$L', 'albumartist', 0);
INSERT INTO play_event (user_id, track_id, submission, played_at) VALUES ('$U', '$T', 1, 10), ('$U', '$K', 1, 11);
INSERT INTO play_summary (user_id, track_id, play_count, last_played_at) VALUES ('$U', '$T', 1, 10), ('$U', '$K', 1, 11);
INSERT INTO album_play_summary (user_id, album_id, play_count, last_played_at, title) VALUES ('$U', '$A', 1, 10, 'Lonely') ON CONFLICT DO NOTHING;
INSERT INTO scrobble_link (id, user_id, provider, status, credential_nonce, credential_ciphertext, created_at, updated_at) VALUES ('80000000-0000-4000-8000-000000000001', '$U', 'maloja', 'active', zeroblob(12), x'00', 1, 1);
INSERT INTO scrobble_outbox (public_id, link_id, play_event_id, played_at, title, artists_json, state, next_attempt_at, created_at, updated_at) SELECT 'p' || id, '80000000-0000-4000-8000-000000000001', id, 10, 'gone', '[]', 'pending', 1, 1, 1 FROM play_event;
INSERT INTO bookmark (user_id, track_id, position_ms, created_at, updated_at) VALUES ('$U', '$T', 5, 1, 1);
INSERT INTO now_playing (user_id, track_id, started_at, updated_at) VALUES ('$U', '$T', 1, 1);
INSERT INTO play_queue (user_id, current_track_id, updated_at) VALUES ('$U', '$T', 1);
INSERT INTO play_queue_track (user_id, track_id, position) VALUES ('$U', '$T', 0), ('$U', '$K', 1);
INSERT INTO playlist (id, owner_user_id, name, created_at, updated_at) VALUES ('70000000-0000-4000-8000-000000000001', '$U', 'Mix', 1, 1);
INSERT INTO playlist_track (playlist_id, track_id, position, added_at) VALUES ('70000000-0000-4000-8000-000000000001', '$T', 0, 1), ('70000000-0000-4000-8000-000000000001', '$K', 1, 1);
INSERT INTO share (id, owner_user_id, token_hash, created_at, updated_at) VALUES ('60000000-0000-4000-8000-000000000001', '$U', zeroblob(32), 1, 1);
INSERT INTO share_track (share_id, track_id, position) VALUES ('60000000-0000-4000-8000-000000000001', '$T', 0), ('60000000-0000-4000-8000-000000000001', '$K', 1);
INSERT INTO track_canvas (track_id, library_id, canvas_hash, created_at) VALUES ('$T', '$L', '$H', 1);
INSERT INTO track_clip (track_id, library_id, relative_path, format, origin, byte_size, modified_at) VALUES ('$T', '$L', 'gone.mp4', 'mp4', 'sibling', 1, 1);
INSERT INTO track_lyrics (track_id, library_id, position, source, lang, synced, content) VALUES ('$T', '$L', 0, 'embedded', 'eng', 0, 'la');
INSERT INTO track_lyrics_upload (track_id, library_id, format, lang, content, uploaded_by, uploaded_at) VALUES ('$T', '$L', 'txt', 'eng', 'la', '$U', 1);
INSERT INTO track_override (track_id, library_id, title, updated_at) VALUES ('$T', '$L', 'Gone', 1), ('$K', '$L', 'Kept', 1);
INSERT INTO track_quality (track_id, full_hash, version, decoder, outcome, failure, analyzed_at) VALUES ('$T', '$H', 1, '$H', 'unreadable', 'decode', 1);
INSERT INTO library_folder (id, library_id, name, name_key, created_by, created_at, updated_at) VALUES ('50000000-0000-4000-8000-000000000001', '$L', 'Box', 'box', '$U', 1, 1);
INSERT INTO track_placement (track_id, library_id, folder_id, placed_by, placed_at) VALUES ('$T', '$L', '50000000-0000-4000-8000-000000000001', '$U', 1);
INSERT INTO artist_role_stats (artist_id, library_id, role, album_count, song_count) VALUES ('$R', '$L', 'artist', 1, 1) ON CONFLICT DO NOTHING;
INSERT INTO artist_image_choice (artist_id, kind, artwork_hash, source, set_by, set_at) VALUES ('$R', 'portrait', '$H', 'upload', '$U', 1);
INSERT INTO artist_image_search (id, artist_id, query_key, searched_by, searched_at) VALUES ('$S', '$R', 'solo', '$U', 1);
INSERT INTO artist_image_candidate (search_id, position, deezer_id, name, artwork_hash) VALUES ('$S', 0, 1, 'Solo', '$H');
INSERT INTO attention_album (album_id, library_id, album_year_conflict, duplicate_track_number, track_number_gap) VALUES ('$A', '$L', 0, 0, 0) ON CONFLICT DO NOTHING;
INSERT INTO genre_tracks (genre_id, library_id, tracks) VALUES ('$G', '$L', 1) ON CONFLICT DO NOTHING;
INSERT INTO listening_album (user_id, album_id, library_id, plays, latest) VALUES ('$U', '$A', '$L', 1, 10) ON CONFLICT DO NOTHING;
INSERT INTO listening_artist (user_id, artist_id, library_id, plays, latest) VALUES ('$U', '$R', '$L', 1, 10) ON CONFLICT DO NOTHING;
INSERT INTO listening_genre (user_id, genre_id, library_id, plays, latest) VALUES ('$U', '$G', '$L', 1, 10) ON CONFLICT DO NOTHING;
INSERT INTO mix_genre_day (user_id, day, genre_id, library_id, plays) VALUES ('$U', 0, '$G', '$L', 1) ON CONFLICT DO NOTHING;
)SQL";
    const std::pair<std::string_view, const std::string*> names[] = {
        {"$U", &kUser},   {"$L", &kLibrary}, {"$T", &kTrack},  {"$K", &kKept}, {"$A", &kAlbum},
        {"$R", &kArtist}, {"$G", &kGenre},   {"$S", &kSearch}, {"$H", &kHash}};
    for (const auto& [name, value] : names) {
        for (auto at = sql.find(name); at != std::string::npos; at = sql.find(name, at)) {
            sql.replace(at, name.size(), *value);
            at += value->size();
        }
    }
    return sql;
}

// Every row of every table, as text, table by table.
std::map<std::string, std::multiset<std::string>> every_row(const storage::Database& db) {
    std::map<std::string, std::multiset<std::string>> out;
    auto conn = db.acquire();
    std::vector<std::string> tables;
    {
        auto stmt = conn->prepare("SELECT name FROM sqlite_schema WHERE type = 'table' AND sql NOT "
                                  "LIKE 'CREATE VIRTUAL%' AND name NOT LIKE 'sqlite_%'");
        for (storage::Row row : stmt.rows()) {
            tables.emplace_back(row.text(0));
        }
    }
    for (const auto& table : tables) {
        std::string columns;
        {
            auto stmt = conn->prepare("SELECT name FROM pragma_table_info(?)");
            stmt.bind(1, table);
            for (storage::Row row : stmt.rows()) {
                columns += (columns.empty() ? "quote(\"" : " || ',' || quote(\"") +
                           std::string(row.text(0)) + "\")";
            }
        }
        auto stmt = conn->prepare("SELECT " + columns + " FROM \"" + table + "\"");
        auto& rows = out[table];
        for (storage::Row row : stmt.rows()) {
            rows.emplace(row.text(0));
        }
    }
    return out;
}

// Each table's change counter.
std::map<std::string, std::int64_t> serials(const storage::Database& db) {
    auto conn = db.acquire();
    auto stmt = conn->prepare("SELECT name, serial FROM table_change");
    std::map<std::string, std::int64_t> out;
    for (storage::Row row : stmt.rows()) {
        out.emplace(row.text(0), row.integer(1));
    }
    return out;
}

// The tables whose counter differs.
std::set<std::string> moved(const std::map<std::string, std::int64_t>& before,
                            const std::map<std::string, std::int64_t>& after) {
    std::set<std::string> out;
    for (const auto& [table, serial] : after) {
        const auto found = before.find(table);
        if (found == before.end() || found->second != serial) {
            out.insert(table);
        }
    }
    return out;
}

std::int64_t scalar(const storage::Database& db, const std::string& sql) {
    auto conn = db.acquire();
    return conn->prepare(sql).scalar_int().value_or(-1);
}

class PurgeReferenceActionsTest : public ::testing::Test {
protected:
    PurgeReferenceActionsTest()
        : cascaded_(storage::testing::migrated_database(dir_.path() / "cascaded.db", 2)) {
        {
            auto conn = cascaded_.acquire();
            conn->exec(fixture());
            conn->exec("VACUUM INTO '" + (dir_.path() / "acted.db").string() + "'");
        }
        acted_.emplace(storage::testing::migrated_database(dir_.path() / "acted.db", 2));
    }

    storage::testing::TempDir dir_;
    storage::Database cascaded_;
    std::optional<storage::Database> acted_;
};

TEST_F(PurgeReferenceActionsTest, TheFixtureNamesTheDeletedRowsFromEveryReferencingTable) {
    // The rows the deletion takes, by the key their references name; a table that a migration
    // makes reference one of them (or reference a table whose rows go with them) needs a row
    // here, so that the comparison below sees its action.
    const std::map<std::string, std::string> deleted = {
        {"track", "'" + kTrack + "'"},
        {"album", "'" + kAlbum + "'"},
        {"artist", "'" + kArtist + "'"},
        {"genre", "'" + kGenre + "'"},
        {"play_event", "(SELECT id FROM play_event WHERE track_id = '" + kTrack + "')"},
        {"artist_image_search", "'" + kSearch + "'"},
    };
    auto conn = cascaded_.acquire();
    const storage::ReferenceActions actions(*conn);
    for (const auto& [parent, key] : deleted) {
        for (const auto& reference : actions.to(parent)) {
            SCOPED_TRACE(reference.table + "." + reference.column + " -> " + parent);
            auto stmt = conn->prepare("SELECT COUNT(*) FROM \"" + reference.table + "\" WHERE \"" +
                                      reference.column + "\" IN (" + key + ")");
            EXPECT_GT(stmt.scalar_int().value_or(0), 0);
            // A row that cascades away and is referenced itself: its own references need rows.
            if (reference.action == storage::ReferenceActions::Action::Cascade &&
                !actions.to(reference.table).empty()) {
                EXPECT_TRUE(deleted.contains(reference.table));
            }
        }
    }
}

// The purge's step as any writer runs it: the triggers firing and the foreign keys' own actions.
std::uint64_t purge_step_with_cascades(const storage::Database& db,
                                       const purge::PurgeSelection& selection) {
    auto write = storage::write_lock(db);
    auto tx = storage::begin_immediate(db);
    const auto deleted =
        purge::delete_tracks(*tx, *util::Uuid::parse(kLibrary), selection, 10).deleted;
    tx.commit();
    return deleted;
}

TEST_F(PurgeReferenceActionsTest, ABatchWithForeignKeysOffLeavesTheRowsTheCascadeLeaves) {
    const auto selection = purge::PurgeSelection::purged_before(7);
    const auto before = every_row(cascaded_);
    const auto cascaded_before = serials(cascaded_);
    const auto acted_before = serials(*acted_);
    ASSERT_EQ(purge_step_with_cascades(cascaded_, selection), 1u);
    {
        auto write = storage::write_lock(*acted_);
        auto tx = storage::begin_immediate(*acted_, storage::ForeignKeys::ActedByCaller);
        const storage::ReferenceActions actions(*tx);
        ASSERT_EQ(purge::delete_tracks(*tx, *util::Uuid::parse(kLibrary), selection, 10, &actions)
                      .deleted,
                  1u);
        tx.commit();
    }
    const auto cascaded = every_row(cascaded_);
    const auto acted = every_row(*acted_);
    EXPECT_NE(cascaded, before);
    for (const auto& [table, rows] : cascaded) {
        if (table != "table_change") { // the copy's opening moved every counter once
            EXPECT_EQ(acted.at(table), rows) << table;
        }
    }
    // The same tables' change counters moved.
    EXPECT_EQ(moved(acted_before, serials(*acted_)), moved(cascaded_before, serials(cascaded_)));
    EXPECT_EQ(scalar(*acted_, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
    EXPECT_EQ(scalar(*acted_, "SELECT COUNT(*) FROM track WHERE id = '" + kTrack + "'"), 0);
    EXPECT_EQ(scalar(*acted_, "SELECT COUNT(*) FROM play_queue WHERE current_track_id IS NULL"), 1);
}

// SQLite's authorizer: told of each table a statement reads or writes as it is prepared.
using Authorizer = int (*)(void*, int, const char*, const char*, const char*, const char*);

// The purge's step as its batches run it: on a writer held with the connection's triggers and
// foreign keys off (`storage::BatchEffects::RowsOnly`), the foreign keys' actions its own.
std::uint64_t purge_step_without_triggers(const storage::Database& db,
                                          const purge::PurgeSelection& selection,
                                          Authorizer note = nullptr, void* noted = nullptr) {
    storage::HeldWriter writer(db, storage::BatchEffects::RowsOnly);
    const storage::ReferenceActions actions(writer.connection());
    auto write = storage::write_lock(db);
    storage::BatchTransaction tx(writer.connection());
    writer.begin_batch();
    sqlite3_set_authorizer(writer.connection().handle(), note, noted);
    const auto deleted = purge::delete_tracks(writer.connection(), *util::Uuid::parse(kLibrary),
                                              selection, 10, &actions)
                             .deleted;
    sqlite3_set_authorizer(writer.connection().handle(), nullptr, nullptr);
    writer.end_batch();
    tx.commit();
    return deleted;
}

std::int64_t duplicate_inputs(const storage::Database& db) {
    return scalar(db,
                  "SELECT COALESCE(MAX(version), 0) FROM duplicate_inputs WHERE library_id = '" +
                      kLibrary + "'");
}

// With no trigger firing, the purge's step of a missing track leaves every row as the same step
// with the triggers and the foreign keys on, but for the duplicates' inputs, which it moves once
// where the track's, its credit's and its title correction's triggers moved them once each.
TEST_F(PurgeReferenceActionsTest, APurgeStepWithoutTriggersLeavesTheRowsTheTriggersLeave) {
    const auto selection = purge::PurgeSelection::purged_before(7);
    const auto before = every_row(cascaded_);
    const std::int64_t cascaded_inputs = duplicate_inputs(cascaded_);
    const std::int64_t acted_inputs = duplicate_inputs(*acted_);
    const auto cascaded_before = serials(cascaded_);
    const auto acted_before = serials(*acted_);
    ASSERT_EQ(purge_step_with_cascades(cascaded_, selection), 1u);
    ASSERT_EQ(purge_step_without_triggers(*acted_, selection), 1u);
    const auto cascaded = every_row(cascaded_);
    const auto acted = every_row(*acted_);
    EXPECT_NE(cascaded, before);
    for (const auto& [table, rows] : cascaded) {
        if (table != "table_change" && table != "duplicate_inputs") {
            EXPECT_EQ(acted.at(table), rows) << table;
        }
    }
    EXPECT_GT(duplicate_inputs(cascaded_), cascaded_inputs);
    EXPECT_GT(duplicate_inputs(*acted_), acted_inputs);
    // The same tables' change counters moved, but for the marks that tell the triggers a step
    // took its share already (written and taken out again inside the step): with none firing,
    // the step writes none.
    auto cascaded_moved = moved(cascaded_before, serials(cascaded_));
    for (const char* mark : {"summary_batch_deletion", "summary_batch_play_deletion"}) {
        EXPECT_EQ(cascaded_moved.erase(mark), 1u) << mark;
    }
    EXPECT_EQ(moved(acted_before, serials(*acted_)), cascaded_moved);
    EXPECT_EQ(scalar(*acted_, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
    // The held writer went back to the pool firing its triggers again.
    {
        auto conn = acted_->acquire();
        int firing = 0;
        sqlite3_db_config(conn->handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &firing);
        EXPECT_EQ(firing, 1);
    }
}

// The work of each trigger a purge's step sets off that would not leave a missing track's rows
// alone by its own condition, where the step's connection fires none: by name, who does it
// instead or why it has nothing to do.
const std::map<std::string, std::string> kPurgeTriggersDoneOtherwise = {
    {"duplicate_inputs_track_removed", "the step moves the library's duplicate inputs"},
    {"duplicate_inputs_credit_removed", "the step moves the library's duplicate inputs"},
    {"duplicate_inputs_title_correction_removed", "the step moves the library's duplicate inputs"},
    {"attention_artist_uncredited", "its update counts a credit of an available track alone"},
    {"attention_correction_removing", "the attention shares count available tracks alone, and "
                                      "its track is gone before it"},
    {"attention_quality_removing", "the attention shares count available tracks alone, and its "
                                   "track is gone before it"},
};

// A purge's steps run with the connection's triggers off: every trigger on a table their
// statements write (found as SQLite prepares them) for what they do to it either tests in its
// condition that the track it counts is available (a purge's are all missing), or has its work
// done otherwise (listed above). A trigger added to one of those tables fails here until it
// says which.
TEST_F(PurgeReferenceActionsTest, EveryTriggerAPurgeStepWouldSetOffIsDoneOtherwise) {
    TableWrites written;
    ASSERT_EQ(purge_step_without_triggers(*acted_, purge::PurgeSelection::purged_before(7),
                                          note_table_write, &written),
              1u);
    for (const char* table :
         {"track", "track_participant", "track_genre", "play_event", "play_summary",
          "track_override", "track_quality", "album", "artist", "genre", "duplicate_inputs"}) {
        EXPECT_TRUE(written.contains({"DELETE", table}) || written.contains({"INSERT", table}))
            << table;
    }
    auto conn = acted_->acquire();
    expect_reached_triggers_leave_their_work(*conn, written, kPurgeTriggersDoneOtherwise,
                                             "is_available = 1",
                                             "does not test that its track is available");
}

TEST_F(PurgeReferenceActionsTest, AReferenceThatRefusesFailsTheDeletionAsTheForeignKeyWould) {
    // The album still has a track: deleting it with its references acted on by hand fails.
    auto write = storage::write_lock(*acted_);
    auto tx = storage::begin_immediate(*acted_, storage::ForeignKeys::ActedByCaller);
    const storage::ReferenceActions actions(*tx);
    tx->exec("DELETE FROM album WHERE id = '" + kAlbum + "'");
    try {
        actions.rows_deleted(*tx, "album", "[\"" + kAlbum + "\"]");
        FAIL() << "the album's track refused nothing";
    } catch (const storage::Error& refused) {
        EXPECT_TRUE(refused.is_constraint());
    }
}

TEST_F(PurgeReferenceActionsTest, TheConnectionGoesBackWithForeignKeysOnHoweverItsTransactionEnds) {
    const auto enforced = [&] {
        auto write = storage::write_lock(*acted_);
        auto tx = storage::begin_immediate(*acted_);
        return tx->cached("PRAGMA foreign_keys").scalar_int().value_or(-1);
    };
    for (const bool commits : {true, false}) {
        SCOPED_TRACE(commits ? "committed" : "dropped");
        {
            auto write = storage::write_lock(*acted_);
            auto tx = storage::begin_immediate(*acted_, storage::ForeignKeys::ActedByCaller);
            EXPECT_EQ(tx->cached("PRAGMA foreign_keys").scalar_int(), 0);
            if (commits) {
                tx.commit();
            }
        }
        EXPECT_EQ(enforced(), 1);
        EXPECT_THROW(
            {
                auto write = storage::write_lock(*acted_);
                auto tx = storage::begin_immediate(*acted_);
                tx->exec("DELETE FROM album WHERE id = '" + kAlbum + "'");
            },
            storage::Error);
    }
}

} // namespace
} // namespace tarnwick::lifecycle_test
