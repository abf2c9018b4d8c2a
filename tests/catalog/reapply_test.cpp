#include <gtest/gtest.h>

#include "catalog/reapply.hpp"
#include "catalog_test_support.hpp"

namespace tarnwick::catalog {
namespace {

using catalog::testing::track_named;
using Lines = std::vector<std::string>;

class ReapplyTest : public catalog::testing::CatalogTest {
protected:
    ReappliedTrack reapply(const std::string& track_id, std::int64_t now = 5000) {
        auto guard = storage::write_lock(db_);
        auto tx = storage::begin_immediate(db_);
        const auto decisions = load_credit_decisions(*tx, library_);
        auto out = reapply_track_credits(*tx, library_, *util::Uuid::parse(track_id), decisions,
                                         rules_, now);
        tx.commit();
        return out;
    }
    // One album track credited to "Ann Vale, Ben Moor"; answers its id.
    std::string apply_joint_credit() {
        auto t = track_named("One", "01.flac");
        t.artist = "Ann Vale, Ben Moor";
        t.album_title = "Album";
        apply_one(t);
        return track_id_at("01.flac");
    }
    void decide_split(const std::string& key, const std::string& parts) {
        exec("INSERT INTO artist_credit_decision (id, library_id, credit_key, credit, decision, "
             "parts, decided_by, decided_at) VALUES ('" +
             util::new_uuid_v4() + "', '" + library_.to_string() + "', '" + key + "', '" + key +
             "', 'split', '" + parts + "', 'x', 0)");
    }
};

TEST_F(ReapplyTest, UnchangedParticipantsWriteNothing) {
    const std::string id = apply_joint_credit();
    exec("UPDATE artist SET name = 'Renamed'");
    const auto result = reapply(id);
    EXPECT_FALSE(result.changed);
    EXPECT_EQ(result.full_hash, track_named("One", "01.flac").full_hash);
    EXPECT_TRUE(result.album_id);
    EXPECT_EQ(rows("SELECT DISTINCT name FROM artist"), Lines{"Renamed"});
}

TEST_F(ReapplyTest, ASplitDecisionRewritesParticipantsAlbumArtistAndSearch) {
    const std::string id = apply_joint_credit();
    decide_split("ann vale, ben moor", "[\"Ann Vale\",\"Ben Moor\"]");

    const auto result = reapply(id, 7000);
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(
        rows("SELECT role, position, artist_id FROM track_participant ORDER BY role, "
             "position"),
        (Lines{"albumartist|0|" + artist_id("Ann Vale"), "albumartist|1|" + artist_id("Ben Moor"),
               "artist|0|" + artist_id("Ann Vale"), "artist|1|" + artist_id("Ben Moor")}));
    EXPECT_EQ(rows("SELECT album_artist_id, updated_at FROM album"),
              Lines{artist_id("Ann Vale") + "|7000"});
    EXPECT_EQ(text("SELECT artists FROM track_fts"), "Ann Vale Ben Moor Ann Vale, Ben Moor");
    EXPECT_FALSE(reapply(id).changed);
}

// Only the rows that change are written: the first artist's row stays the row it was (never
// deleted and written again), the joined credit's row gives way to its parts, and joining again
// restores the rows.
TEST_F(ReapplyTest, ASplitBehindAnUntouchedFirstArtistWritesOnlyItsOwnRows) {
    auto t = track_named("One", "01.flac");
    t.artist = "Cleo Dune; Ann Vale, Ben Moor";
    t.album_title = "Album";
    apply_one(t);
    const std::string id = track_id_at("01.flac");
    const auto participants = [&] {
        return rows("SELECT role, position, artist_id FROM track_participant ORDER BY role, "
                    "position");
    };
    const Lines joined = participants();
    // The credits are kept in their key's order, without row ids: a first credit written again
    // would look the same, so each removal of one is counted.
    exec("CREATE TABLE first_credit_removals (n INTEGER NOT NULL)");
    exec("INSERT INTO first_credit_removals VALUES (0)");
    exec("CREATE TRIGGER first_credit_removed AFTER DELETE ON track_participant WHEN "
         "old.position = 0 BEGIN UPDATE first_credit_removals SET n = n + 1; END");
    const std::string first_rowid_sql = "SELECT n FROM first_credit_removals";
    const Lines first_rowid = rows(first_rowid_sql);
    const auto credited = [&](const std::string& role, const Lines& names) {
        Lines out;
        for (std::size_t i = 0; i < names.size(); ++i) {
            out.push_back(role + "|" + std::to_string(i) + "|" + artist_id(names[i]));
        }
        return out;
    };
    Lines both = credited("albumartist", {"Cleo Dune", "Ann Vale, Ben Moor"});
    for (auto& line : credited("artist", {"Cleo Dune", "Ann Vale, Ben Moor"})) {
        both.push_back(line);
    }
    ASSERT_EQ(joined, both);

    decide_split("ann vale, ben moor", "[\"Ann Vale\",\"Ben Moor\"]");
    EXPECT_TRUE(reapply(id).changed);
    Lines split = credited("albumartist", {"Cleo Dune", "Ann Vale", "Ben Moor"});
    for (auto& line : credited("artist", {"Cleo Dune", "Ann Vale", "Ben Moor"})) {
        split.push_back(line);
    }
    EXPECT_EQ(participants(), split);
    EXPECT_EQ(rows(first_rowid_sql), first_rowid);
    EXPECT_EQ(text("SELECT artists FROM track_fts"),
              "Ann Vale Ben Moor Cleo Dune Cleo Dune; Ann Vale, Ben Moor");

    exec("DELETE FROM artist_credit_decision");
    EXPECT_TRUE(reapply(id).changed);
    EXPECT_EQ(participants(), joined);
    EXPECT_EQ(rows(first_rowid_sql), first_rowid);
    EXPECT_FALSE(reapply(id).changed);
}

TEST_F(ReapplyTest, NoParticipantsAndNoDisplayLeaveEmptySearchArtists) {
    apply_one(track_named("One", "01.flac"));
    const std::string id = track_id_at("01.flac");
    exec("INSERT INTO track_participant (track_id, artist_id, library_id, role, sub_role, "
         "position) SELECT '" +
         id + "', id, library_id, 'artist', '', 0 FROM artist LIMIT 0");
    exec("INSERT INTO artist (id, library_id, name, canonical_name, created_at, updated_at) VALUES "
         "('" +
         artist_id("Stale") + "', '" + library_.to_string() + "', 'Stale', 'stale', 0, 0)");
    exec("INSERT INTO track_participant (track_id, artist_id, library_id, role, sub_role, "
         "position) VALUES ('" +
         id + "', '" + artist_id("Stale") + "', '" + library_.to_string() + "', 'artist', '', 0)");
    EXPECT_TRUE(reapply(id).changed);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track_participant"), 0);
    EXPECT_EQ(text("SELECT artists FROM track_fts"), "");
    EXPECT_EQ(count("SELECT COUNT(*) FROM album"), 0);
}

TEST_F(ReapplyTest, AMissingTrackFailsBeforeWriting) {
    EXPECT_THROW(reapply("99999999-9999-4999-8999-999999999999"), storage::Error);
}

} // namespace
} // namespace tarnwick::catalog
