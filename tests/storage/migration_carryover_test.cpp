// Rows stored before a data-moving step survive it (or are transformed) as the step intends. Each
// test stops a database just before the step, fills it, then applies everything.

#include "database_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::storage {
namespace {

using testing::TempDir;

// An account, a library and two tracks, in the shape every step from the first catalogue on
// accepts (only columns that exist from the start are named).
constexpr const char* kBase = R"(
INSERT INTO account (id, username, password_hash, role, created_at, updated_at)
    VALUES ('u1', 'alice', 'hash', 'admin', 1, 1);
INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, updated_at)
    VALUES ('l1', 'u1', 'Music', '/music', 'private', 1, 1);
INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, quick_hash,
                   full_hash, title, duration_ms, is_available, created_at, updated_at)
    VALUES ('t1', 'l1', 'a.flac', 1, 1, printf('%064d', 1), printf('%064d', 1), 'A', 1000, 1,
            10, 100),
           ('t2', 'l1', 'b.flac', 1, 1, printf('%064d', 2), printf('%064d', 2), 'B', 1000, 0,
            20, 200);
)";

class CarryOverTest : public ::testing::Test {
protected:
    // Applies the steps before `step` (1-based), runs `fill`, then applies every step.
    void migrate_around(std::size_t step, const std::string& fill) {
        auto conn = testing::quick_connection(file_);
        run_migrations(*conn, testing::first_steps(step - 1));
        conn->exec(kBase);
        conn->exec(fill);
        run_migrations(*conn);
    }

    std::vector<std::string> rows(const std::string& sql) {
        Connection conn(file_.string());
        conn.exec("PRAGMA foreign_keys = ON");
        std::vector<std::string> out;
        auto stmt = conn.prepare(sql);
        for (Row row : stmt.rows()) {
            std::string line;
            for (int i = 0; i < row.column_count(); ++i) {
                if (i > 0) {
                    line += '|';
                }
                line += row.is_null(i) ? "NULL" : std::string(row.text(i));
            }
            out.push_back(line);
        }
        return out;
    }

    void exec(const std::string& sql) {
        Connection conn(file_.string());
        conn.exec("PRAGMA foreign_keys = ON");
        conn.exec(sql);
    }

    TempDir dir_;
    std::filesystem::path file_ = dir_ / "tarnwick.db";
};

using Rows = std::vector<std::string>;

TEST_F(CarryOverTest, Step8QueueKeepsItsEntriesAndAdmitsRepeats) {
    migrate_around(8, R"(
        INSERT INTO play_queue (user_id, updated_at) VALUES ('u1', 5);
        INSERT INTO play_queue_track VALUES ('u1', 't2', 0), ('u1', 't1', 1);
    )");
    EXPECT_EQ(rows("SELECT user_id, track_id, position FROM play_queue_track ORDER BY position"),
              (Rows{"u1|t2|0", "u1|t1|1"}));
    exec("INSERT INTO play_queue_track VALUES ('u1', 't2', 2)");
}

TEST_F(CarryOverTest, Step14KeepsCursorsAndReissuesDeletedTopOnes) {
    migrate_around(14, R"(
        INSERT INTO sync_operation (user_id, operation_id, created_at)
            VALUES ('u1', 'o1', 1), ('u1', 'o2', 1), ('u1', 'o3', 1), ('u1', 'o4', 1);
        INSERT INTO sync_event (event_id, user_id, operation_id, entity_type, entity_id, action,
                                changed_at)
            VALUES ('e1', 'u1', 'o1', 'playlist', 'p', 'upsert', 1),
                   ('e2', 'u1', 'o2', 'rating', 'r', 'delete', 2),
                   ('e3', 'u1', 'o3', 'queue', 'q', 'append', 3),
                   ('e4', 'u1', 'o4', 'share', 's', 'upsert', 4);
        DELETE FROM sync_event WHERE cursor IN (2, 4);
    )");
    EXPECT_EQ(rows("SELECT cursor, event_id, entity_type, payload_json FROM sync_event "
                   "ORDER BY cursor"),
              (Rows{"1|e1|playlist|{}", "3|e3|queue|{}"}));
    exec("INSERT INTO sync_operation (user_id, operation_id, created_at) VALUES ('u1', 'o5', 1);"
         "INSERT INTO sync_event (event_id, user_id, operation_id, entity_type, entity_id, "
         "action, changed_at) VALUES ('e5', 'u1', 'o5', 'bookmark', 'b', 'upsert', 5)");
    EXPECT_EQ(rows("SELECT cursor FROM sync_event WHERE event_id = 'e5'"), (Rows{"4"}));
}

TEST_F(CarryOverTest, Step21TurnsTrackArtistsIntoParticipantsAndRequestsFullScans) {
    migrate_around(21, R"(
        INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at,
                             updated_at, full_scan_requested_at)
            VALUES ('l2', 'u1', 'Other', '/other', 'shared', 1, 1, 12345);
        INSERT INTO artist (id, library_id, name, canonical_name, sort_name, created_at,
                            updated_at)
            VALUES ('a1', 'l1', 'Alpha', 'alpha', 'Alpha, The', 1, 1),
                   ('a2', 'l1', 'Beta', 'beta', NULL, 1, 1);
        INSERT INTO album (id, library_id, title, canonical_title, identity_key, album_artist_id,
                           created_at, updated_at)
            VALUES ('al1', 'l1', 'Record', 'record', 'key', 'a1', 1, 1);
        UPDATE track SET album_id = 'al1';
        INSERT INTO track_artist (track_id, artist_id, library_id, position, sort_name)
            VALUES ('t1', 'a1', 'l1', 0, 'Alpha, The'), ('t1', 'a2', 'l1', 1, NULL),
                   ('t2', 'a2', 'l1', 0, NULL);
    )");
    EXPECT_EQ(rows("SELECT track_id, artist_id, library_id, role, sub_role, position, sort_name "
                   "FROM track_participant ORDER BY track_id, position"),
              (Rows{"t1|a1|l1|artist||0|Alpha, The", "t1|a2|l1|artist||1|NULL",
                    "t2|a2|l1|artist||0|NULL"}));
    EXPECT_EQ(rows("SELECT id, album_artist_id FROM album"), (Rows{"al1|a1"}));
    EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE name LIKE 'track_artist%'"), Rows{});
    EXPECT_EQ(rows("SELECT id, full_scan_requested_at > 1000000000000, full_scan_requested_at "
                   "= 12345 FROM library ORDER BY id"),
              (Rows{"l1|1|0", "l2|0|1"}));
    // The canonical name no longer identifies an artist.
    exec("INSERT INTO artist (id, library_id, name, canonical_name, created_at, updated_at) "
         "VALUES ('a3', 'l1', 'ALPHA', 'alpha', 1, 1)");
}

TEST_F(CarryOverTest, Step22IndexesEveryArtist) {
    migrate_around(22, R"(
        INSERT INTO artist (id, library_id, name, canonical_name, sort_name, created_at,
                            updated_at)
            VALUES ('a1', 'l1', 'The Beatles', 'beatles', 'Beatles, The', 1, 1),
                   ('a2', 'l1', 'Nico', 'nico', NULL, 1, 1);
    )");
    EXPECT_EQ(rows("SELECT artist_id, library_id, name, sort_name FROM artist_fts "
                   "ORDER BY artist_id"),
              (Rows{"a1|l1|The Beatles|Beatles, The", "a2|l1|Nico|"}));
    EXPECT_EQ(rows("SELECT artist_id FROM artist_fts WHERE artist_fts MATCH 'beatles'"),
              (Rows{"a1"}));
}

constexpr const char* kScrobbleLink = R"(
    INSERT INTO scrobble_link (id, user_id, provider, status, credential_nonce,
                               credential_ciphertext, created_at, updated_at)
        VALUES ('k1', 'u1', 'listenbrainz', 'active', zeroblob(12), x'00', 1, 1);
)";

TEST_F(CarryOverTest, Step35RecordsWhenAnEntryWasRetried) {
    migrate_around(35, std::string(kScrobbleLink) + R"(
        INSERT INTO scrobble_outbox (id, public_id, link_id, retry_of, played_at, title,
                                     artists_json, state, next_attempt_at, created_at,
                                     updated_at)
            VALUES (1, 'p1', 'k1', NULL, 1, 'A', '[]', 'uncertain', 1, 100, 100),
                   (2, 'p2', 'k1', 1, 1, 'A', '[]', 'pending', 1, 500, 500),
                   (3, 'p3', 'k1', NULL, 1, 'B', '[]', 'sent', 1, 300, 300);
    )");
    EXPECT_EQ(rows("SELECT id, retried_at FROM scrobble_outbox ORDER BY id"),
              (Rows{"1|500", "2|NULL", "3|NULL"}));
}

TEST_F(CarryOverTest, Step36StampsFinishedEntriesOnly) {
    std::string fill = kScrobbleLink;
    const char* states[] = {"pending",   "sending",  "sent",      "uncertain",
                            "discarded", "rejected", "abandoned", "cancelled"};
    for (int i = 0; i < 8; ++i) {
        fill += "INSERT INTO scrobble_outbox (public_id, link_id, played_at, title, artists_json, "
                "state, next_attempt_at, created_at, updated_at) VALUES ('p" +
                std::to_string(i) + "', 'k1', 1, 'T', '[]', '" + states[i] + "', 1, 1, " +
                std::to_string(1000 + i) + ");";
    }
    migrate_around(36, fill);
    EXPECT_EQ(rows("SELECT state, terminal_at FROM scrobble_outbox ORDER BY id"),
              (Rows{"pending|NULL", "sending|NULL", "sent|1002", "uncertain|NULL", "discarded|1004",
                    "rejected|1005", "abandoned|1006", "cancelled|1007"}));
}

TEST_F(CarryOverTest, Step47CopiesCreditsWithTheArtistNames) {
    migrate_around(47, R"(
        INSERT INTO artist (id, library_id, name, canonical_name, created_at, updated_at)
            VALUES ('a1', 'l1', 'Alpha', 'alpha', 1, 1), ('a2', 'l1', 'Beta', 'beta', 1, 1);
        INSERT INTO track_participant (track_id, artist_id, library_id, role, sub_role,
                                       position, sort_name)
            VALUES ('t1', 'a1', 'l1', 'artist', '', 0, 'Alpha'),
                   ('t1', 'a2', 'l1', 'performer', 'guitar', 0, NULL);
    )");
    EXPECT_EQ(rows("SELECT track_id, library_id, role, sub_role, position, name, sort_name "
                   "FROM track_credit ORDER BY role"),
              (Rows{"t1|l1|artist||0|Alpha|Alpha", "t1|l1|performer|guitar|0|Beta|NULL"}));
}

TEST_F(CarryOverTest, Step50KeepsPlaylistAndShareOrderAndAdmitsRepeats) {
    migrate_around(50, R"(
        INSERT INTO playlist (id, owner_user_id, name, created_at, updated_at)
            VALUES ('p1', 'u1', 'Mix', 1, 1);
        INSERT INTO playlist_track VALUES ('p1', 't2', 0, 7), ('p1', 't1', 1, 8);
        INSERT INTO share (id, owner_user_id, token_hash, created_at, updated_at)
            VALUES ('s1', 'u1', zeroblob(32), 1, 1);
        INSERT INTO share_track VALUES ('s1', 't1', 0), ('s1', 't2', 1);
    )");
    EXPECT_EQ(rows("SELECT playlist_id, track_id, position, added_at FROM playlist_track "
                   "ORDER BY position"),
              (Rows{"p1|t2|0|7", "p1|t1|1|8"}));
    EXPECT_EQ(rows("SELECT share_id, track_id, position FROM share_track ORDER BY position"),
              (Rows{"s1|t1|0", "s1|t2|1"}));
    exec("INSERT INTO playlist_track VALUES ('p1', 't2', 2, 9);"
         "INSERT INTO share_track VALUES ('s1', 't1', 2)");
}

TEST_F(CarryOverTest, Step51StampsMissingTracksAndKeepsScanJobs) {
    migrate_around(51, R"(
        INSERT INTO scan_job (id, library_id, "trigger", status, added, created_at, full_scan)
            VALUES ('j1', 'l1', 'manual', 'completed', 4, 1, 1);
        INSERT INTO scan_error (scan_id, relative_path, message, created_at)
            VALUES ('j1', 'bad.mp3', 'unreadable', 2);
        UPDATE track SET last_seen_scan_id = 'j1';
    )");
    EXPECT_EQ(rows("SELECT id, unavailable_since FROM track ORDER BY id"),
              (Rows{"t1|NULL", "t2|200"}));
    EXPECT_EQ(rows("SELECT id, \"trigger\", added, full_scan, excluded, skipped_links, "
                   "scope_json FROM scan_job"),
              (Rows{"j1|manual|4|1|0|0|NULL"}));
    EXPECT_EQ(rows("SELECT follow_links, watch FROM library"), (Rows{"0|1"}));
    // Errors and tracks still reach the rebuilt table: deleting the job cascades and clears.
    exec("DELETE FROM scan_job WHERE id = 'j1'");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM scan_error"), (Rows{"0"}));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM track WHERE last_seen_scan_id IS NULL"), (Rows{"2"}));
}

TEST_F(CarryOverTest, Step64AsksEveryLibraryForOneFullScan) {
    // A library with a request pending keeps its time; every other library gets one.
    migrate_around(64, R"(
        INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at,
                             updated_at, full_scan_requested_at)
            VALUES ('l2', 'u1', 'Other', '/other', 'private', 1, 1, 5);
    )");
    EXPECT_EQ(rows("SELECT id, full_scan_requested_at = 5, full_scan_requested_at > 1700000000000 "
                   "FROM library ORDER BY id"),
              (Rows{"l1|0|1", "l2|1|0"}));
}

// The 1-based step of the migration `version`, wherever other steps put it.
std::size_t step_of(std::int64_t version) {
    const auto steps = embedded_migrations();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].version == version) {
            return i + 1;
        }
    }
    ADD_FAILURE() << "no migration " << version;
    return steps.size();
}

// The journal's events without indexes on their random ids: every row and cursor as it was, the
// feed's order unchanged, a replay still led from its operation to its event, and a new event's
// cursor after every cursor ever issued, a deleted top one included (a client may have seen it).
TEST_F(CarryOverTest, EventsLoseTheirRandomKeyIndexesKeepingEveryCursorAndTheSequence) {
    migrate_around(step_of(20261225000000), R"(
        INSERT INTO sync_operation (user_id, operation_id, created_at, applied_at, event_cursor)
            VALUES ('u1', 'o1', 1, 1, 7), ('u1', 'o2', 1, 1, 9), ('u1', 'o3', 1, 1, 12);
        INSERT INTO sync_event (cursor, event_id, user_id, operation_id, entity_type, entity_id,
                                action, payload_json, changed_at)
            VALUES (7, 'e1', 'u1', 'o1', 'scrobble', 't', 'append', '{"a":1}', 1),
                   (9, 'e2', 'u1', 'o2', 'favorite', 'f', 'upsert', '{}', 2),
                   (12, 'e3', 'u1', 'o3', 'bookmark', 'b', 'delete', '{}', 3);
        DELETE FROM sync_event WHERE cursor = 12;
    )");
    EXPECT_EQ(
        rows("SELECT cursor, event_id, user_id, operation_id, entity_type, entity_id, "
             "action, payload_json, changed_at FROM sync_event ORDER BY cursor"),
        (Rows{"7|e1|u1|o1|scrobble|t|append|{\"a\":1}|1", "9|e2|u1|o2|favorite|f|upsert|{}|2"}));
    // The feed's index alone is left.
    EXPECT_EQ(rows("SELECT name FROM pragma_index_list('sync_event')"),
              (Rows{"sync_event_user_cursor_idx"}));
    EXPECT_EQ(rows("SELECT o.operation_id, e.event_id FROM sync_operation o JOIN sync_event e ON "
                   "e.cursor = o.event_cursor AND e.user_id = o.user_id ORDER BY e.cursor"),
              (Rows{"o1|e1", "o2|e2"}));
    exec("INSERT INTO sync_operation (user_id, operation_id, created_at) VALUES ('u1', 'o4', 1);"
         "INSERT INTO sync_event (event_id, user_id, operation_id, entity_type, entity_id, "
         "action, changed_at) VALUES ('e4', 'u1', 'o4', 'rating', 'r', 'upsert', 4)");
    EXPECT_EQ(rows("SELECT cursor FROM sync_event WHERE event_id = 'e4'"), (Rows{"13"}));
}

// The credits kept in their key's order: every credit as it was, the listener's summaries as they
// were, and the first-artist triggers made again on the new table still move a track's plays to
// whichever credit is first after a write, on a database that held credits and plays before.
TEST_F(CarryOverTest, CreditsKeptInKeyOrderKeepTheirRowsAndTheFirstArtistsPlays) {
    constexpr const char* kCredits = R"(
        INSERT INTO artist (id, library_id, name, canonical_name, created_at, updated_at)
            VALUES ('a1', 'l1', 'Ann', 'ann', 1, 1), ('a2', 'l1', 'Ben', 'ben', 1, 1),
                   ('a3', 'l1', 'Cleo', 'cleo', 1, 1);
        INSERT INTO track_participant (track_id, artist_id, library_id, role, sub_role, position,
                                       sort_name)
            VALUES ('t1', 'a1', 'l1', 'artist', '', 0, 'Ann, A'), ('t1', 'a2', 'l1', 'artist', '', 1,
                    NULL), ('t1', 'a3', 'l1', 'albumartist', '', 0, NULL),
                   ('t1', 'a2', 'l1', 'performer', 'Guitar', 0, NULL);
        INSERT INTO play_summary (user_id, track_id, play_count, last_played_at)
            VALUES ('u1', 't1', 3, 500);
    )";
    const Rows credits = {"t1|a3|l1|albumartist||0|NULL", "t1|a1|l1|artist||0|Ann, A",
                          "t1|a2|l1|artist||1|NULL", "t1|a2|l1|performer|Guitar|0|NULL"};
    struct Case {
        const char* name;
        const char* write;
        Rows listened;
    };
    const std::vector<Case> cases = {
        {"nothing written", "", {"u1|a1|l1|3|500"}},
        {"a credit behind the first added",
         "INSERT INTO track_participant (track_id, artist_id, "
         "library_id, role, position) VALUES ('t1', 'a3', 'l1', 'artist', 2)",
         {"u1|a1|l1|3|500"}},
        {"the first artist removed",
         "DELETE FROM track_participant WHERE track_id = 't1' AND role = 'artist' AND position = 0",
         {"u1|a2|l1|3|500"}},
        {"the first removed, then a new first added ahead of the second",
         "DELETE FROM track_participant WHERE track_id = 't1' AND role = 'artist' AND position = 0;"
         "INSERT INTO track_participant (track_id, artist_id, library_id, role, position) VALUES "
         "('t1', 'a3', 'l1', 'artist', 0)",
         {"u1|a3|l1|3|500"}},
        {"a credit written again (its key's conflict is ignored)",
         "INSERT INTO track_participant (track_id, artist_id, library_id, role, sub_role, "
         "position) VALUES ('t1', 'a1', 'l1', 'artist', '', 5) ON CONFLICT (track_id, artist_id, "
         "role, sub_role) DO NOTHING",
         {"u1|a1|l1|3|500"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        file_ = dir_ / ("credits-" + std::to_string(i) + ".db");
        migrate_around(step_of(20270301000001), kCredits);
        EXPECT_EQ(rows("SELECT track_id, artist_id, library_id, role, sub_role, position, "
                       "sort_name FROM track_participant ORDER BY track_id, role, position"),
                  credits);
        EXPECT_EQ(rows("SELECT user_id, artist_id, library_id, plays, latest FROM "
                       "listening_artist"),
                  (Rows{"u1|a1|l1|3|500"}));
        EXPECT_EQ(rows("SELECT COUNT(*) FROM sqlite_schema WHERE type = 'trigger' AND "
                       "tbl_name = 'track_participant' AND sql LIKE '%rowid%'"),
                  (Rows{"0"}));
        exec(cases[i].write);
        EXPECT_EQ(rows("SELECT user_id, artist_id, library_id, plays, latest FROM "
                       "listening_artist ORDER BY artist_id"),
                  cases[i].listened);
    }
    // The order key stays unique: a second credit in one place of a role is refused.
    EXPECT_THROW(exec("INSERT INTO track_participant (track_id, artist_id, library_id, role, "
                      "position) VALUES ('t1', 'a3', 'l1', 'performer', 0)"),
                 Error);
}

} // namespace
} // namespace tarnwick::storage
