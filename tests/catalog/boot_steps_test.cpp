#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "catalog/rule_changes.hpp"
#include "catalog/scan_jobs.hpp"
#include "catalog/search_index.hpp"
#include "catalog/server_properties.hpp"
#include "catalog_test_support.hpp"
#include "util/logging.hpp"

namespace tarnwick::catalog {
namespace {

using testing::track_named;
using Lines = std::vector<std::string>;

// The WARN messages logged while it lives, as JSON lines.
struct CapturedLog {
    std::vector<std::string> lines;
    CapturedLog() { util::install_logging({"warn", true, false}, &CapturedLog::sink, this); }
    ~CapturedLog() { util::install_logging(util::LogSettings{}, nullptr, nullptr); }
    static void sink(std::string_view line, void* context) {
        static_cast<CapturedLog*>(context)->lines.emplace_back(line);
    }
    std::size_t count(std::string_view text) const {
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(),
                          [&](const auto& l) { return l.find(text) != std::string::npos; }));
    }
};

class BootStepsTest : public testing::CatalogTest {
protected:
    void remember(const std::string& key, const std::string& value) {
        exec("INSERT INTO server_property (key, value, updated_at) VALUES ('" + key + "', '" +
             value + "', 0)");
    }
    void remember_active_rules() {
        remember("pid.album", std::string(testing::default_album_rule));
        remember("pid.track", std::string(testing::default_track_rule));
        remember("pid.artist", std::string(testing::default_artist_rule));
    }
    void star(const std::string& user, const std::string& entity) {
        exec("INSERT INTO user_star (user_id, entity_type, entity_id, starred_at) VALUES ('" +
             user + "', 'artist', '" + entity + "', 0)");
    }
    void seed_tracks() {
        auto a = track_named("One", "A/1.flac");
        a.artist = "Ann Vale";
        auto b = track_named("Two", "B/2.flac");
        b.artist = "Ben Moor";
        apply({{a, {}, false, {}}, {b, {}, false, {}}});
    }
};

TEST_F(BootStepsTest, NoRememberedRulesChangeNothing) {
    seed_tracks();
    CapturedLog log;
    apply_rule_changes(db_, rules_);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM track WHERE pid IS NULL"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library WHERE full_scan_requested_at IS NOT NULL"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM server_property"), 0);
}

TEST_F(BootStepsTest, ATrackRuleChangeOnlyClearsTheHints) {
    seed_tracks();
    remember_active_rules();
    exec("UPDATE server_property SET value = 'x' WHERE key = 'pid.track'");
    CapturedLog log;
    apply_rule_changes(db_, rules_);
    EXPECT_EQ(log.count("track spec changed; dropping the relocation hints"), 1u);
    EXPECT_EQ(log.count("relocation hints dropped; the next scan writes them again"), 1u);
    EXPECT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track WHERE pid IS NOT NULL"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library WHERE full_scan_requested_at IS NOT NULL"), 0);
    EXPECT_EQ(text("SELECT value FROM server_property WHERE key = 'pid.track'"), "x");
}

TEST_F(BootStepsTest, RuleTextsCompareByteForByte) {
    remember_active_rules();
    exec("UPDATE server_property SET value = value || ' ' WHERE key = 'pid.album'");
    CapturedLog log;
    apply_rule_changes(db_, rules_);
    EXPECT_EQ(log.count("catalogue identity setting changed since the last scan"), 1u);
    EXPECT_EQ(log.count("every library will be rescanned in full"), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library WHERE full_scan_requested_at IS NOT NULL"), 1);
    EXPECT_EQ(log.count("favourites and ratings moved"), 0u);
}

TEST_F(BootStepsTest, AnArtistRuleChangeMovesStarsAndRatingsThroughTemporaryIds) {
    seed_tracks();
    remember_active_rules();
    remember("unrelated", "kept");
    const std::string ann_old = artist_id("Ann Vale");
    const std::string ben_old = artist_id("Ben Moor");
    const std::string user = "00000000-0000-4000-8000-000000000001";
    exec("INSERT INTO account (id, username, password_hash, role, created_at, updated_at) VALUES "
         "('00000000-0000-4000-8000-000000000002', 'bob', 'x', 'user', 0, 0)");
    const std::string bob = "00000000-0000-4000-8000-000000000002";

    auto db = make_database(dir_.path() / "tarnwick.db", "albumartistid,folder");
    const auto rules = PidRules::of(db);
    const std::string ann_new = artist_pid(rules, library_, "Ann Vale").to_string();
    const std::string ben_new = artist_pid(rules, library_, "Ben Moor").to_string();
    ASSERT_NE(ann_new, ann_old);
    star(user, ann_old);
    star(user, ben_old);
    star(bob, ann_old);
    star(bob, ann_new); // already on the new id: stays, the old one goes uncounted
    exec("INSERT INTO user_rating (user_id, entity_type, entity_id, rating, updated_at) VALUES ('" +
         user + "', 'artist', '" + ben_old + "', 4, 0)");

    CapturedLog log;
    apply_rule_changes(db, rules);
    EXPECT_EQ(rows("SELECT user_id, entity_id FROM user_star ORDER BY user_id, entity_id"),
              (Lines{user + "|" + std::min(ann_new, ben_new),
                     user + "|" + std::max(ann_new, ben_new), bob + "|" + ann_new}));
    EXPECT_EQ(rows("SELECT entity_id, rating FROM user_rating"), Lines{ben_new + "|4"});
    EXPECT_EQ(log.count("\"rows\":3"), 1u);
    EXPECT_EQ(log.count("every library will be rescanned in full"), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library WHERE full_scan_requested_at IS NOT NULL"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM server_property"), 4);
    // Artist rows keep their ids until a scan rewrites them: the next boot moves nothing more.
    CapturedLog again;
    apply_rule_changes(db, rules);
    EXPECT_EQ(again.count("favourites and ratings moved"), 0u);
    EXPECT_EQ(again.count("\"libraries\":0"), 1u);
}

TEST_F(BootStepsTest, TwoArtistsExchangingIdsKeepEveryStar) {
    remember_active_rules();
    const std::string user = "00000000-0000-4000-8000-000000000001";
    const std::string lib = library_.to_string();
    auto db = make_database(dir_.path() / "tarnwick.db", "albumartistid,folder");
    const auto rules = PidRules::of(db);
    // Two rows whose stored ids are each other's new ids.
    const std::string a_new = artist_pid(rules, library_, "A").to_string();
    const std::string b_new = artist_pid(rules, library_, "B").to_string();
    exec("INSERT INTO artist (id, library_id, name, canonical_name, created_at, updated_at) VALUES "
         "('" +
         b_new + "', '" + lib + "', 'A', 'a', 0, 0), ('" + a_new + "', '" + lib +
         "', 'B', 'b', 0, 0)");
    star(user, b_new); // starred A under its old id
    exec("INSERT INTO user_rating (user_id, entity_type, entity_id, rating, updated_at) VALUES ('" +
         user + "', 'artist', '" + a_new + "', 2, 0)"); // rated B under its old id
    apply_rule_changes(db, rules);
    EXPECT_EQ(rows("SELECT entity_id FROM user_star"), Lines{a_new});
    EXPECT_EQ(rows("SELECT entity_id FROM user_rating"), Lines{b_new});
}

TEST_F(BootStepsTest, FullRescanRequestAndServerProperty) {
    EXPECT_EQ(server_property(db_, "pid.album"), std::nullopt);
    remember("pid.album", "x");
    EXPECT_EQ(server_property(db_, "pid.album"), "x");
    add_library(*util::Uuid::parse("22222222-2222-4222-8222-222222222222"), "/music/two");
    EXPECT_EQ(request_full_rescan(db_), 2);
    const auto first = text("SELECT group_concat(full_scan_requested_at) FROM library");
    EXPECT_EQ(request_full_rescan(db_), 0);
    EXPECT_EQ(text("SELECT group_concat(full_scan_requested_at) FROM library"), first);
}

TEST_F(BootStepsTest, ScanErrorsAreRecordedTogetherAndAnEmptyListTakesNoLock) {
    const std::string scan = util::new_uuid_v4();
    exec("INSERT INTO scan_job (id, library_id, trigger, status, created_at) VALUES ('" + scan +
         "', '" + library_.to_string() + "', 'manual', 'queued', 0)");
    const auto scan_id = *util::Uuid::parse(scan);
    std::vector<ScanErrorEntry> entries;
    for (int i = 0; i < 10; ++i) {
        entries.emplace_back("f" + std::to_string(i), "unreadable");
    }
    record_scan_error(db_, scan_id, entries);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT created_at) FROM scan_error"), 1);
    EXPECT_EQ(text("SELECT group_concat(relative_path, ',') FROM (SELECT relative_path FROM "
                   "scan_error ORDER BY id)"),
              "f0,f1,f2,f3,f4,f5,f6,f7,f8,f9");

    // A failing entry leaves none of its list behind.
    const auto missing = *util::Uuid::parse("99999999-9999-4999-8999-999999999999");
    EXPECT_THROW(record_scan_error(db_, missing, entries), storage::Error);
    EXPECT_EQ(count("SELECT COUNT(*) FROM scan_error"), 10);

    auto guard = storage::write_lock(db_);
    auto done = std::async(std::launch::async, [&] { record_scan_error(db_, scan_id, {}); });
    EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST_F(BootStepsTest, ScanForMemberOnlyAnswersMembers) {
    const std::string scan = util::new_uuid_v4();
    exec("INSERT INTO scan_job (id, library_id, trigger, status, created_at) VALUES ('" + scan +
         "', '" + library_.to_string() + "', 'manual', 'queued', 0)");
    const auto scan_id = *util::Uuid::parse(scan);
    const auto member = *util::Uuid::parse("00000000-0000-4000-8000-000000000001");
    const auto record = scan_for_member(db_, scan_id, member);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, "queued");
    EXPECT_EQ(record->processed_files, 0);
    EXPECT_FALSE(record->current_path);
    const auto stranger = *util::Uuid::parse("00000000-0000-4000-8000-000000000009");
    EXPECT_FALSE(scan_for_member(db_, scan_id, stranger));
    EXPECT_FALSE(scan_for_member(db_, *util::Uuid::parse(util::new_uuid_v4()), member));
}

TEST_F(BootStepsTest, TheSearchIndexCheckRebuildsWhatTheWritesWouldWrite) {
    auto a = track_named("One", "A/1.flac");
    a.artist = "Ann Vale";
    a.album_title = "Album";
    a.genre = "Rock";
    auto b = track_named("Two", "B/2.flac");
    b.artist = "Ben Moor";
    apply(
        {{a, {}, false, {}}, {b, {}, false, {}}, {track_named("Three", "3.flac"), {}, false, {}}});
    const std::string id = track_id_at("A/1.flac");
    exec("INSERT INTO track_override (track_id, library_id, title, updated_at) VALUES ('" + id +
         "', '" + library_.to_string() + "', 'Better', 0)");
    const std::string snapshot = "SELECT rowid, track_id, library_id, title, album, artists, "
                                 "genres FROM track_fts ORDER BY rowid";
    exec("UPDATE track_fts SET title = 'Better' WHERE track_id = '" + id + "'");
    const auto expected = rows(snapshot);

    {
        CapturedLog log;
        ensure_track_fts(db_, rules_);
        EXPECT_TRUE(log.lines.empty());
    }
    // Rows lost, and a row carried under another track's rowid.
    exec("DELETE FROM track_fts WHERE track_id = '" + id + "'");
    exec("UPDATE track_fts SET rowid = rowid + 100");
    {
        auto connection = db_.acquire();
        EXPECT_FALSE(track_fts_agrees(*connection));
    }
    CapturedLog log;
    ensure_track_fts(db_, rules_);
    EXPECT_EQ(log.count("\"rows\":3"), 1u);
    EXPECT_EQ(rows(snapshot), expected);
    auto connection = db_.acquire();
    EXPECT_TRUE(track_fts_agrees(*connection));
}

// The artists' rows of the index are numbered as the artists are; boot writes them again when a
// restore or a table rebuild renumbered the artists, and leaves them when they agree.
TEST_F(BootStepsTest, TheArtistSearchRowsAreRenumberedWithTheirArtists) {
    auto a = track_named("One", "A/1.flac");
    a.artist = "Ann Vale";
    auto b = track_named("Two", "B/2.flac");
    b.artist = "Ben Moor";
    apply({{a, {}, false, {}}, {b, {}, false, {}}});
    exec("DELETE FROM artist_fts");
    exec("INSERT INTO artist_fts (rowid, artist_id, library_id, name, sort_name) SELECT rowid, "
         "id, library_id, name, COALESCE(sort_name, '') FROM artist");
    const std::string snapshot =
        "SELECT a.id, f.name FROM artist_fts f JOIN artist a ON a.rowid = f.rowid AND a.id = "
        "f.artist_id ORDER BY a.id";
    const auto expected = rows(snapshot);
    ASSERT_EQ(expected.size(), 2u);
    {
        CapturedLog log;
        ensure_artist_fts(db_);
        EXPECT_TRUE(log.lines.empty());
    }
    exec("UPDATE artist SET rowid = rowid + 100");
    {
        auto connection = db_.acquire();
        EXPECT_FALSE(artist_fts_agrees(*connection));
    }
    CapturedLog log;
    ensure_artist_fts(db_);
    EXPECT_EQ(log.count("\"rows\":2"), 1u);
    EXPECT_EQ(rows(snapshot), expected);
    auto connection = db_.acquire();
    EXPECT_TRUE(artist_fts_agrees(*connection));
}

} // namespace
} // namespace tarnwick::catalog
