// The constraints of the final schema on real rows, with foreign keys enforced as on every
// pooled connection.

#include "database_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::storage {
namespace {

using testing::TempDir;

constexpr const char* kFixture = R"(
INSERT INTO account (id, username, password_hash, role, created_at, updated_at)
    VALUES ('u1', 'alice', 'h', 'admin', 1, 1), ('u2', 'bob', 'h', 'user', 1, 1);
INSERT INTO device (id, user_id, name, created_at, last_seen_at) VALUES ('d2', 'u2', 'phone', 1, 1);
INSERT INTO session (id, user_id, device_id, access_token_hash, refresh_token_hash,
                     access_expires_at, refresh_expires_at, created_at, last_used_at)
    VALUES ('s2', 'u2', 'd2', randomblob(32), randomblob(32), 10, 20, 1, 1);
INSERT INTO audit_event (actor_user_id, kind, subject_id, occurred_at)
    VALUES ('u2', 'account.created', 'u2', 1);
INSERT INTO account_oidc_invitation (user_id, token_hash, issued_by, created_at, expires_at)
    VALUES ('u1', randomblob(32), 'u2', 1, 2);
INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, updated_at)
    VALUES ('l1', 'u1', 'Music', '/music', 'private', 1, 1),
           ('l2', 'u1', 'Other', '/other', 'shared', 1, 1);
INSERT INTO library_member (library_id, user_id, role, created_at) VALUES ('l1', 'u2', 'listener', 1);
INSERT INTO artist (id, library_id, name, canonical_name, created_at, updated_at)
    VALUES ('a1', 'l1', 'Alpha', 'alpha', 1, 1);
INSERT INTO album (id, library_id, title, canonical_title, album_artist_id, created_at, updated_at)
    VALUES ('al1', 'l1', 'Record', 'record', 'a1', 1, 1),
           ('al2', 'l2', 'Elsewhere', 'elsewhere', NULL, 1, 1);
INSERT INTO genre (id, library_id, name, canonical_name, created_at) VALUES ('g1', 'l1', 'Rock', 'rock', 1);
INSERT INTO track (id, library_id, album_id, relative_path, file_size, file_modified_at,
                   quick_hash, full_hash, title, duration_ms, created_at, updated_at)
    VALUES ('t1', 'l1', 'al1', 'a.flac', 1, 1, printf('%064d', 1), printf('%064d', 1), 'A', 1,
            1, 1);
INSERT INTO track_participant (track_id, artist_id, library_id, role, position)
    VALUES ('t1', 'a1', 'l1', 'artist', 0);
INSERT INTO track_genre VALUES ('t1', 'g1', 'l1');
INSERT INTO artwork (hash, format, source, byte_size, created_at)
    VALUES (printf('%064d', 7), 'jpg', 'upload', 3, 1);
)";

class SchemaConstraintTest : public ::testing::Test {
protected:
    void SetUp() override {
        { Database db = testing::migrated_database(dir_ / "tarnwick.db"); }
        conn_ = std::make_unique<Connection>((dir_ / "tarnwick.db").string());
        conn_->exec("PRAGMA foreign_keys = ON");
        conn_->exec(kFixture);
    }

    // Whether the statements succeed; their effect is always undone.
    bool accepted(const std::string& sql) {
        bool ok = true;
        conn_->exec("SAVEPOINT probe");
        try {
            conn_->exec(sql);
        } catch (const Error&) {
            ok = false;
        }
        conn_->exec("ROLLBACK TO probe; RELEASE probe");
        return ok;
    }

    std::int64_t count(const std::string& sql) { return conn_->prepare(sql).scalar_int().value(); }

    TempDir dir_;
    std::unique_ptr<Connection> conn_;
};

TEST_F(SchemaConstraintTest, RowsAreAcceptedOrRefusedAsTheRulesSay) {
    struct Case {
        const char* sql;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"INSERT INTO account (id, username, password_hash, role, created_at, updated_at) "
         "VALUES ('u3', 'ALICE', 'h', 'user', 1, 1)",
         false},
        {"INSERT INTO account (id, username, password_hash, role, created_at, updated_at) "
         "VALUES ('u3', '\xC3\x89mile', 'h', 'user', 1, 1);"
         "INSERT INTO account (id, username, password_hash, role, created_at, updated_at) "
         "VALUES ('u4', '\xC3\xA9mile', 'h', 'user', 1, 1)",
         true},
        {"INSERT INTO account (id, username, password_hash, role, created_at, updated_at) "
         "VALUES ('u3', 'carol', 'h', 'root', 1, 1)",
         false},
        {"INSERT INTO session (id, user_id, device_id, access_token_hash, refresh_token_hash, "
         "access_expires_at, refresh_expires_at, created_at, last_used_at) VALUES ('s3', 'u2', "
         "'d2', randomblob(32), randomblob(32), 20, 20, 1, 1)",
         false},
        {"INSERT INTO instance_metadata VALUES (1, randomblob(32), 1);"
         "INSERT INTO instance_metadata VALUES (2, randomblob(32), 1)",
         false},
        {"INSERT INTO instance_metadata VALUES (1, randomblob(31), 1)", false},
        {"INSERT INTO instance_update_check VALUES (1, 1, 'u1', 1);"
         "INSERT INTO instance_update_check VALUES (1, 0, 'u1', 2)",
         false},
        {"INSERT INTO device (id, user_id, name, created_at, last_seen_at) "
         "VALUES ('d3', 'u2', '   ', 1, 1)",
         false},
        {"INSERT INTO track (id, library_id, album_id, relative_path, file_size, "
         "file_modified_at, quick_hash, full_hash, title, duration_ms, created_at, updated_at) "
         "VALUES ('t9', 'l1', 'al2', 'x.flac', 1, 1, printf('%064d', 1), printf('%064d', 1), "
         "'X', 1, 1, 1)",
         false}, // album of another library
        {"INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, "
         "quick_hash, full_hash, title, duration_ms, created_at, updated_at) VALUES ('t9', 'l1', "
         "'a.flac', 1, 1, printf('%064d', 1), printf('%064d', 1), 'X', 1, 1, 1)",
         false}, // same relative path
        {"INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, "
         "updated_at) VALUES ('l3', 'u1', 'Dup', '/music', 'private', 1, 1)",
         false},
        {"INSERT INTO track_participant (track_id, artist_id, library_id, role, position) "
         "VALUES ('t1', 'a1', 'l1', 'artist', 1)",
         false},
        {"INSERT INTO track_participant (track_id, artist_id, library_id, role, sub_role, "
         "position) VALUES ('t1', 'a1', 'l1', 'performer', 'guitar', 0), "
         "('t1', 'a1', 'l1', 'performer', 'bass', 1)",
         true},
        {"INSERT INTO user_rating VALUES ('u1', 'track', 't1', 6, 1)", false},
        {"INSERT INTO user_rating VALUES ('u1', 'track', 't1', 0, 1)", true},
        {"INSERT INTO share (id, owner_user_id, token_hash, created_at, updated_at, max_visits) "
         "VALUES ('sh', 'u1', randomblob(32), 1, 1, 0)",
         false},
        {"INSERT INTO transcoding_profile VALUES ('u1', '', 'mp3', NULL, 1)", false},
        {"INSERT INTO transcoding_profile VALUES ('u1', '', 'mp3', 31, 1)", false},
        {"INSERT INTO transcoding_profile VALUES ('u1', '', 'mp3', 513, 1)", false},
        {"INSERT INTO transcoding_profile VALUES ('u1', '', 'raw', 128, 1)", false},
        {"INSERT INTO transcoding_profile VALUES ('u1', '', 'mp3', 32, 1);"
         "INSERT INTO transcoding_profile VALUES ('u1', 'DSub', 'opus', 512, 1)",
         true},
        {"INSERT INTO transcoding_profile VALUES ('u1', 'dsub', 'mp3', 64, 1);"
         "INSERT INTO transcoding_profile VALUES ('u1', 'DSUB', 'mp3', 64, 1)",
         false},
        {"INSERT INTO lyrics_lookup VALUES ('lrclib', printf('%064d', 1), 'hit', NULL, NULL, 1, 2)",
         false},
        {"INSERT INTO lyrics_lookup VALUES ('lrclib', printf('%064d', 1), 'miss', NULL, 'la', 1, "
         "2)",
         false},
        {"INSERT INTO lyrics_lookup VALUES ('lrclib', printf('%064d', 1), 'hit', NULL, 'la', 1, 2)",
         true},
        {"INSERT INTO artist_credit_decision VALUES ('c1', 'l1', 'a, b', 'A, B', 'split', NULL, "
         "'u1', 1)",
         false},
        {"INSERT INTO artist_credit_decision VALUES ('c1', 'l1', 'a, b', 'A, B', 'keep', '[]', "
         "'u1', 1)",
         false},
        {"INSERT INTO artist_credit_decision VALUES ('c1', 'l1', 'a, b', 'A, B', 'split', "
         "'[\"A\",\"B\"]', 'u1', 1)",
         true},
        {"INSERT INTO track_quality (track_id, full_hash, version, decoder, outcome, analyzed_at) "
         "VALUES ('t1', 'h', 1, printf('%064d', 1), 'measured', 1)",
         false},
        {"INSERT INTO track_quality (track_id, full_hash, version, decoder, outcome, analyzed_at) "
         "VALUES ('t1', 'h', 1, printf('%064d', 1), 'unreadable', 1)",
         false},
        {"INSERT INTO podcast_channel (id, feed_url, title, status, created_at, updated_at) "
         "VALUES ('pc', 'https://x', 'P', 'completed', 1, 1);"
         "INSERT INTO podcast_episode (id, channel_id, guid, title, enclosure_url, status, "
         "created_at, updated_at) VALUES ('pe', 'pc', 'g', 'E', 'https://x/e', 'completed', 1, 1)",
         false},
        {"INSERT INTO library_folder VALUES ('f1', 'l1', NULL, 'Jazz', 'jazz', 'u1', 1, 1);"
         "INSERT INTO library_folder VALUES ('f2', 'l1', NULL, 'JAZZ', 'jazz', 'u1', 1, 1)",
         false},
        {"INSERT INTO library_folder VALUES ('f1', 'l1', NULL, 'Jazz', 'jazz', 'u1', 1, 1);"
         "INSERT INTO library_folder VALUES ('f2', 'l1', 'f1', 'Jazz', 'jazz', 'u1', 1, 1)",
         true},
        {"INSERT INTO upload_session VALUES ('up1', 'l1', 'u1', printf('%064d', 1), 5, 'flac', 0, "
         "0, 1, 2);"
         "INSERT INTO upload_session VALUES ('up2', 'l1', 'u1', printf('%064d', 1), 5, 'flac', 0, "
         "0, 1, 2)",
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accepted(c.sql), c.ok) << c.sql;
    }
}

TEST_F(SchemaConstraintTest, DeletingAnAccountCascadesAndClearsReferences) {
    conn_->exec("DELETE FROM account WHERE id = 'u2'");
    EXPECT_EQ(count("SELECT COUNT(*) FROM device"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM session"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_member"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_event WHERE actor_user_id IS NULL"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM account_oidc_invitation WHERE issued_by IS NULL"), 1);
    // An account that owns a library cannot go.
    EXPECT_FALSE(accepted("DELETE FROM account WHERE id = 'u1'"));
}

TEST_F(SchemaConstraintTest, LibraryDeletionInTheCatalogueOrderRemovesEverything) {
    // The album a track names holds the library back (RESTRICT); tracks go first.
    EXPECT_FALSE(accepted("DELETE FROM library WHERE id = 'l1'"));
    EXPECT_FALSE(accepted("DELETE FROM album WHERE id = 'al1'"));
    EXPECT_FALSE(accepted("DELETE FROM artist WHERE id = 'a1'"));
    conn_->exec("DELETE FROM track WHERE library_id = 'l1'");
    conn_->exec("DELETE FROM library WHERE id = 'l1'");
    for (const char* table : {"library_member", "artist", "album", "genre", "track",
                              "track_participant", "track_genre"}) {
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE library_id = 'l1'"),
                  0)
            << table;
    }
}

TEST_F(SchemaConstraintTest, ArtworkReferencesRefuseOrClearAsDeclared) {
    conn_->exec("INSERT INTO radio_station (id, user_id, name, stream_url, created_at, "
                "updated_at, artwork_hash) VALUES ('r1', 'u1', 'R', 'http://r', 1, 1, "
                "printf('%064d', 7))");
    conn_->exec("INSERT INTO artist_image_choice VALUES ('a1', 'portrait', printf('%064d', 7), "
                "'upload', 'u1', 1)");
    EXPECT_FALSE(accepted("DELETE FROM artwork"));
    conn_->exec("DELETE FROM artist_image_choice");
    conn_->exec("DELETE FROM artwork");
    EXPECT_EQ(count("SELECT COUNT(*) FROM radio_station WHERE artwork_hash IS NULL"), 1);
}

} // namespace
} // namespace tarnwick::storage
