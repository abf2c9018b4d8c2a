// The lyrics lookup cache read, the artist portrait and banner fills with their change events,
// and a library's uploads switch, on a migrated database file.

#include <gtest/gtest.h>

#include "database_test_support.hpp"
#include "storage/decode.hpp"
#include "storage/libraries/library_members.hpp"
#include "storage/metadata/metadata_store.hpp"

namespace tarnwick {
namespace {

using storage::testing::migrated_database;
using storage::testing::TempDir;

const std::string kMetadataOwner = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kLibA = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
const std::string kLibB = "6ba7b811-9dad-41d1-80b4-00c04fd430c8";
const std::string kArtistA = "11111111-1111-4111-8111-111111111111";
const std::string kArtistB = "22222222-2222-4222-8222-222222222222";
const std::string kHash1(64, 'a');
const std::string kHash2(64, 'b');
const std::string kMissing(64, 'c');

class MetadataStore : public ::testing::Test {
protected:
    void SetUp() override {
        exec("INSERT INTO account (id, username, password_hash, role, created_at, updated_at)"
             " VALUES ('" +
             kMetadataOwner + "', 'owner', 'h', 'admin', 1, 1)");
        exec("INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at,"
             " updated_at) VALUES ('" +
             kLibA + "', '" + kMetadataOwner +
             "', 'A', '/a', 'private', 1, 1),"
             " ('" +
             kLibB + "', '" + kMetadataOwner + "', 'B', '/b', 'shared', 1, 1)");
        exec("INSERT INTO artwork (hash, format, source, byte_size, created_at) VALUES"
             " ('" +
             kHash1 + "', 'jpeg', 'remote', 1, 1), ('" + kHash2 + "', 'jpeg', 'remote', 1, 1)");
        exec("INSERT INTO artist (id, library_id, name, canonical_name, artwork_hash, created_at,"
             " updated_at) VALUES ('" +
             kArtistA + "', '" + kLibA +
             "', 'Band', 'band', NULL, 1, 1),"
             " ('" +
             kArtistB + "', '" + kLibB + "', 'BAND', 'band', '" + kHash2 + "', 1, 1)");
        exec("INSERT INTO metadata_artist (provider, name_canonical, outcome, fetched_at,"
             " expires_at, image_hash, fanart_hash) VALUES ('deezer', 'band', 'hit', 1, 2, '" +
             kHash1 + "', '" + kHash2 + "')");
    }
    void exec(const std::string& sql) { db.acquire()->exec(sql); }
    std::int64_t count(const std::string& sql) { return *db.acquire()->prepare(sql).scalar_int(); }

    template <class F>
    void in_transaction(F&& work) {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        work(*tx);
        tx.commit();
    }

    TempDir dir;
    storage::Database db = migrated_database(dir / "tarnwick.db");
};

TEST_F(MetadataStore, PortraitFillChangesDifferingRowsInEveryLibraryWithOneEventEach) {
    in_transaction([&](storage::Connection& tx) {
        storage::metadata::set_artist_artwork(tx, "band", kHash1, 50);
    });
    EXPECT_EQ(count("SELECT COUNT(*) FROM artist WHERE artwork_hash = '" + kHash1 +
                    "' AND updated_at = 50"),
              2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event WHERE entity_type = 'artist' AND"
                    " action = 'upsert' AND payload_json = '{}' AND changed_at = 50 AND"
                    " origin_device_id IS NULL"),
              2);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT library_id) FROM library_event"), 2);

    // The same portrait again changes nothing.
    in_transaction([&](storage::Connection& tx) {
        storage::metadata::set_artist_artwork(tx, "band", kHash1, 60);
    });
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event"), 2);
}

TEST_F(MetadataStore, FillNeedsTheArtworkAndAProviderRowNamingIt) {
    in_transaction([&](storage::Connection& tx) {
        storage::metadata::set_artist_artwork(tx, "band", kMissing, 50); // no artwork row
        storage::metadata::set_artist_artwork(tx, "band", kHash2, 50);   // no provider names it
        storage::metadata::set_artist_fanart(tx, "band", std::nullopt, 50);
    });
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM artist WHERE fanart_hash IS NOT NULL"), 0);

    in_transaction([&](storage::Connection& tx) {
        storage::metadata::set_artist_fanart(tx, "band", kHash2, 70);
    });
    EXPECT_EQ(count("SELECT COUNT(*) FROM artist WHERE fanart_hash = '" + kHash2 + "'"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event"), 2);
}

TEST_F(MetadataStore, ABadArtistIdEndsTheEventsAndTheCallerRollsBack) {
    {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        EXPECT_THROW(
            storage::metadata::record_artist_events(*tx, {{kArtistA, kLibA}, {"bad", kLibA}}, 1),
            storage::DecodeError);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event"), 0);
}

TEST_F(MetadataStore, UploadsSwitchAuditsOnlyChanges) {
    const util::Uuid owner = *util::Uuid::parse(kMetadataOwner);
    const util::Uuid lib = *util::Uuid::parse(kLibA);
    storage::libraries::FlagChange result{};
    in_transaction([&](storage::Connection& tx) {
        result = storage::libraries::set_accepts_uploads(tx, owner, lib, true, 9);
    });
    EXPECT_EQ(result, storage::libraries::FlagChange::Changed);
    in_transaction([&](storage::Connection& tx) {
        result = storage::libraries::set_accepts_uploads(tx, owner, lib, true, 10);
    });
    EXPECT_EQ(result, storage::libraries::FlagChange::Unchanged);
    in_transaction([&](storage::Connection& tx) {
        result = storage::libraries::set_accepts_uploads(tx, owner, util::Uuid::v4(), true, 10);
    });
    EXPECT_EQ(result, storage::libraries::FlagChange::NoSuchLibrary);
    in_transaction([&](storage::Connection& tx) {
        result = storage::libraries::set_accepts_uploads(tx, owner, lib, false, 11);
    });
    EXPECT_EQ(result, storage::libraries::FlagChange::Changed);
    EXPECT_EQ(db.acquire()
                  ->prepare("SELECT group_concat(kind || ':' || subject_id || ':' ||"
                            " actor_user_id, ',') FROM (SELECT * FROM audit_event ORDER BY id)")
                  .scalar_text(),
              "library.uploads_opened:" + kLibA + ":" + kMetadataOwner +
                  ",library.uploads_closed:" + kLibA + ":" + kMetadataOwner);
    EXPECT_EQ(count("SELECT accepts_uploads FROM library WHERE id = '" + kLibA + "'"), 0);
}

TEST_F(MetadataStore, LyricsLookupReadsTheCachedRowAndRefusesUnknownOutcomes) {
    const std::string key(64, '1');
    EXPECT_FALSE(storage::metadata::read_lyrics_lookup(db, "lrclib", key));
    exec("INSERT INTO lyrics_lookup (provider, lookup_key, outcome, synced_lyrics, plain_lyrics,"
         " fetched_at, expires_at) VALUES ('lrclib', '" +
         key + "', 'hit', NULL, 'words', 3, 4)");
    const auto row = storage::metadata::read_lyrics_lookup(db, "lrclib", key);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->outcome, storage::metadata::LyricsLookupOutcome::Hit);
    EXPECT_FALSE(row->synced_lyrics);
    EXPECT_EQ(row->plain_lyrics, "words");
    EXPECT_EQ(row->expires_at, 4);

    // The table's CHECK keeps other outcomes out; switching it off shows the read refusing one.
    exec("PRAGMA ignore_check_constraints = ON;"
         " UPDATE lyrics_lookup SET outcome = 'maybe', plain_lyrics = NULL;"
         " PRAGMA ignore_check_constraints = OFF;");
    try {
        storage::metadata::read_lyrics_lookup(db, "lrclib", key);
        FAIL();
    } catch (const storage::DecodeError& e) {
        EXPECT_EQ(e.reason(), "unknown lyrics outcome maybe");
    }
}

} // namespace
} // namespace tarnwick
