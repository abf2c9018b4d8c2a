#include <gtest/gtest.h>

#include "catalog/apply.hpp"
#include "catalog_test_support.hpp"

namespace tarnwick::catalog {
namespace {

using testing::track_named;
using Lines = std::vector<std::string>;

class ApplyTest : public testing::CatalogTest {
protected:
    Lines events() {
        return rows("SELECT entity_type, action, payload_json FROM library_event ORDER BY cursor");
    }
    ExtractedTrack album_track(std::string title, std::string path, std::int64_t number) {
        auto t = track_named(std::move(title), std::move(path));
        t.album_title = "Two Hearts";
        t.artist = "Ann Vale / Ben Moor";
        t.track_number = number;
        t.genre = "Rock; Pop";
        return t;
    }
};

TEST_F(ApplyTest, NewFileWritesTheTrackItsRowsAndTwoEvents) {
    auto t = album_track("One", "A/01.flac", 1);
    t.full_hash = testing::hash_of('d');
    t.lyrics = {{"xxx", "la la", "embedded", false}, {"xxx", "[00:01.00]la", "sidecar_lrc", true}};
    t.artwork = ExtractedArtwork{testing::hash_of('e'), "jpg", "embedded", 42};
    t.role_credits = {{storage::catalog::CreditRole::Composer, {"Cy Lee"}}};
    EXPECT_EQ(apply_one(t), ApplyOutcome::Added);

    const std::string id = track_id_at("A/01.flac");
    EXPECT_EQ(util::Uuid::parse(id)->bytes[6] >> 4, 4); // a random version 4 id
    EXPECT_EQ(rows("SELECT is_available, album_title, artist_display, genre_display, "
                   "artwork_hash IS NOT NULL, pid IS NOT NULL FROM track"),
              Lines{"1|Two Hearts|Ann Vale / Ben Moor|Rock; Pop|1|1"});
    EXPECT_EQ(events(), (Lines{"album|upsert|{}",
                               "track|upsert|{\"full_hash\":\"" + testing::hash_of('d') + "\"}"}));
    EXPECT_EQ(rows("SELECT position, source, synced FROM track_lyrics ORDER BY position"),
              (Lines{"0|embedded|0", "1|sidecar_lrc|1"}));
    EXPECT_EQ(rows("SELECT role, position, name FROM track_participant p JOIN artist a ON "
                   "a.id = p.artist_id ORDER BY role, position"),
              (Lines{"albumartist|0|Ann Vale", "albumartist|1|Ben Moor", "artist|0|Ann Vale",
                     "artist|1|Ben Moor", "composer|0|Cy Lee"}));
    EXPECT_EQ(rows("SELECT album_artist_id, album_artist_name FROM album"),
              Lines{artist_id("Ann Vale") + "|Ann Vale; Ben Moor"});
    EXPECT_EQ(rows("SELECT name FROM genre ORDER BY name"), (Lines{"Pop", "Rock"}));
    EXPECT_EQ(rows("SELECT title, album, artists, genres FROM track_fts"),
              Lines{"One|Two Hearts|Ann Vale Ben Moor Cy Lee Ann Vale / Ben Moor|Rock; Pop"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM track t JOIN track_fts f ON f.rowid = t.rowid AND "
                    "f.track_id = t.id"),
              1);
}

TEST_F(ApplyTest, ReapplyingRewritesTheTrackWithoutAnAlbumEvent) {
    apply_one(album_track("One", "A/01.flac", 1), std::nullopt, false, 1000);
    const auto id = *util::Uuid::parse(track_id_at("A/01.flac"));
    EXPECT_EQ(apply_one(album_track("One", "A/01.flac", 1), id, false, 2000),
              ApplyOutcome::Updated);
    EXPECT_EQ(rows("SELECT entity_type FROM library_event ORDER BY cursor"),
              (Lines{"album", "track", "track"}));
    EXPECT_EQ(text("SELECT updated_at FROM track"), "2000");
    EXPECT_EQ(text("SELECT updated_at FROM album"), "1000");
    EXPECT_EQ(count("SELECT COUNT(*) FROM track_fts"), 1);

    // A moved file keeps its id and takes the new path.
    auto moved = album_track("One", "B/01.flac", 1);
    EXPECT_EQ(apply_one(moved, id, true, 3000), ApplyOutcome::Moved);
    EXPECT_EQ(rows("SELECT id, relative_path FROM track"), Lines{id.to_string() + "|B/01.flac"});
}

TEST_F(ApplyTest, AlbumValuesCoalesceAndOnlyRealChangesWrite) {
    auto first = album_track("One", "A/01.flac", 1);
    first.year = 1999;
    auto second = album_track("Two", "A/02.flac", 2);
    auto third = album_track("Three", "A/03.flac", 3);
    third.year = 2001;
    apply({{first, {}, false, {}}, {second, {}, false, {}}});
    EXPECT_EQ(text("SELECT year FROM album"), "1999");
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event WHERE entity_type = 'album'"), 1);
    apply({{third, {}, false, {}}});
    EXPECT_EQ(text("SELECT year FROM album"), "2001");
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event WHERE entity_type = 'album'"), 2);
}

TEST_F(ApplyTest, BlankOrMissingAlbumTagWritesNoAlbum) {
    auto blank = track_named("One", "01.flac");
    blank.album_title = "   ";
    apply({{blank, {}, false, {}}, {track_named("Two", "02.flac"), {}, false, {}}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM album"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track WHERE album_id IS NULL"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event WHERE entity_type = 'album'"), 0);
}

TEST_F(ApplyTest, NamesMergeByCanonicalFormAndTheLastWrittenFormWins) {
    auto first = track_named("One", "01.flac");
    first.genre = "Hip Hop";
    first.artist = "ann vale";
    auto second = track_named("Two", "02.flac");
    second.genre = "hip-hop ";
    second.artist = "Ann Vale";
    apply({{first, {}, false, {}}, {second, {}, false, {}}});
    EXPECT_EQ(rows("SELECT name, canonical_name FROM genre"), Lines{"hip-hop|hip hop"});
    EXPECT_EQ(rows("SELECT name FROM artist"), Lines{"Ann Vale"});
    EXPECT_EQ(count("SELECT COUNT(DISTINCT genre_id) FROM track_genre"), 1);
}

TEST_F(ApplyTest, PunctuationOnlyNamesAreStoredNotRefused) {
    auto t = track_named("One", "01.flac");
    t.artist = "!!!";
    t.genre = "-";
    t.album_title = "...";
    apply_one(t);
    EXPECT_EQ(rows("SELECT name, canonical_name FROM artist"), Lines{"!!!|!!!"});
    EXPECT_EQ(rows("SELECT canonical_name FROM genre"), Lines{"-"});
    EXPECT_EQ(rows("SELECT canonical_title FROM album"), Lines{"..."});
    // A capital sigma lower-cased on its own never becomes final.
    auto greek = track_named("Two", "02.flac");
    greek.artist = "ΟΔΥΣΣΕΑΣ!";
    apply_one(greek);
    EXPECT_EQ(text("SELECT canonical_name FROM artist WHERE name = 'ΟΔΥΣΣΕΑΣ!'"), "οδυσσεασ");
}

TEST_F(ApplyTest, CorrectionsShapeParticipantsDisplaysAndSearchButNotTheTitle) {
    auto t = track_named("One", "01.flac");
    t.artist = "Ann Vale";
    t.genre = "Rock";
    apply_one(t);
    const std::string id = track_id_at("01.flac");
    exec("INSERT INTO track_override (track_id, library_id, title, artists, genres, updated_at) "
         "VALUES ('" +
         id + "', '" + library_.to_string() + "', 'Better', '[]', '[\"Jazz\", \"Blues\"]', 0)");
    apply_one(t, util::Uuid::parse(id));
    EXPECT_EQ(rows("SELECT title, artist_display, genre_display FROM track"),
              Lines{"One|-|Jazz; Blues"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM track_participant WHERE role = 'artist'"), 0);
    EXPECT_EQ(rows("SELECT g.name FROM track_genre tg JOIN genre g ON g.id = tg.genre_id ORDER "
                   "BY g.name"),
              (Lines{"Blues", "Jazz"}));
    // The album artists still come from the file.
    EXPECT_EQ(rows("SELECT title, artists FROM track_fts"), Lines{"Better|Ann Vale"});
}

TEST_F(ApplyTest, DetailRowsShrinkWithTheFile) {
    auto t = track_named("One", "01.flac");
    t.lyrics = {{"xxx", "a", "embedded", false},
                {"xxx", "b", "sidecar_lrc", false},
                {"xxx", "c", "sidecar_text", false}};
    t.artist = "Ann";
    t.genre = "Rock";
    apply_one(t);
    const auto id = util::Uuid::parse(track_id_at("01.flac"));
    t.lyrics.erase(t.lyrics.begin() + 1);
    apply_one(t, id);
    EXPECT_EQ(rows("SELECT position, source FROM track_lyrics ORDER BY position"),
              (Lines{"0|embedded", "1|sidecar_text"}));
    auto bare = track_named("One", "01.flac");
    apply_one(bare, id);
    EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM track_lyrics) + (SELECT COUNT(*) FROM "
                    "track_credit) + (SELECT COUNT(*) FROM track_participant) + (SELECT "
                    "COUNT(*) FROM track_genre)"),
              0);
}

TEST_F(ApplyTest, FullTextArtistsSortBytewiseOnceEach) {
    auto t = track_named("One", "01.flac");
    t.artists = {"ann", "Ann", "Ben"};
    t.role_credits = {{storage::catalog::CreditRole::Composer, {"Ben"}}};
    apply_one(t);
    // "ann" and "Ann" are one artist: the first written form is the participant.
    EXPECT_EQ(text("SELECT artists FROM track_fts"), "Ben ann");
}

// Full-text rows held to the end of a transaction (as a scan batch holds them) are the rows a
// write per track leaves, for text that needs escaping on the way, absent albums and genres,
// and a track written twice in the batch (its last form stays).
TEST_F(ApplyTest, HeldFullTextRowsAreTheRowsWrittenOneByOne) {
    std::vector<ExtractedTrack> tracks;
    const std::pair<const char*, const char*> titles[] = {
        {"Plain", "01.flac"},
        {"Quote \" and \\ back", "02.flac"},
        {"Line\nbreak\ttab", "03.flac"},
        {"Ünïcødé 日本 🎵", "04.flac"},
        {"Ctrl\x01"
         "char",
         "05.flac"},
    };
    for (const auto& [title, path] : titles) {
        auto t = track_named(title, path);
        tracks.push_back(t);
    }
    tracks[0].album_title = "An \"Album\"";
    tracks[0].artist = "Ann Vale";
    tracks[1].genre = "Rock; Pop";
    tracks[3].artist = "Zoë";
    std::vector<ApplyItem> items;
    for (const auto& t : tracks) {
        items.push_back({t, std::nullopt, false, std::nullopt});
    }
    apply(items);
    const std::string dump = "SELECT rowid, track_id, library_id, title, quote(album), artists, "
                             "quote(genres) FROM track_fts ORDER BY rowid";
    const Lines written = rows(dump);
    ASSERT_EQ(written.size(), tracks.size());
    const Lines found = rows("SELECT rowid FROM track_fts WHERE track_fts MATCH 'album OR rock OR "
                             "zoe OR break' ORDER BY rowid");

    exec("DELETE FROM track_fts");
    {
        auto guard = storage::write_lock(db_);
        auto tx = storage::begin_immediate(db_);
        std::vector<FtsRow> held;
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const auto id = util::Uuid::parse(track_id_at(tracks[i].relative_path));
            // The first track goes in twice, first in another form: the later one counts.
            if (i == 0) {
                auto earlier = tracks[0];
                earlier.title = "Earlier";
                apply_catalog_track_in_transaction(*tx, {.library_id = library_,
                                                         .rules = rules_,
                                                         .decisions = {},
                                                         .now = 1000,
                                                         .item = {earlier, id, false, std::nullopt},
                                                         .held_fts = &held});
            }
            apply_catalog_track_in_transaction(*tx, {.library_id = library_,
                                                     .rules = rules_,
                                                     .decisions = {},
                                                     .now = 1000,
                                                     .item = {tracks[i], id, false, std::nullopt},
                                                     .held_fts = &held});
        }
        EXPECT_EQ(held.size(), tracks.size() + 1);
        EXPECT_EQ((*tx).prepare("SELECT COUNT(*) FROM track_fts").scalar_int(), 0); // held back
        write_fts_rows(*tx, held);
        EXPECT_TRUE(held.empty());
        tx.commit();
    }
    EXPECT_EQ(rows(dump), written);
    EXPECT_EQ(rows("SELECT rowid FROM track_fts WHERE track_fts MATCH 'album OR rock OR zoe OR "
                   "break' ORDER BY rowid"),
              found);
    EXPECT_EQ(found.size(), 4u);
}

TEST_F(ApplyTest,
       RunsThatSkipRepeatedWritesAndHoldTheirEventsAndCreditsLeaveTheRowsOfWritingEveryFile) {
    // The same files go to two libraries in one transaction each, one library remembering its
    // run's writes and holding its events, lyrics, raw credits and participants to the end:
    // every artist, album, genre, artwork, event, lyrics, credit and participant row and the
    // attention counts come out the same, the events in the same order.
    // Written forms that come back after another one must still be written again. The files
    // come at a few times, two by two, as a batch's chunks do: a write its run remembers from
    // before the time moved on (the last file repeats the one before) must leave the rows, their
    // times included, as writing it again does.
    struct File {
        const char* artist;
        const char* genre;
        std::optional<std::int64_t> year;
        char artwork;
    };
    const File files[] = {
        {"Ann Vale", "Rock", 1999, 'e'},
        {"ann vale", "rock", std::nullopt, 'e'},
        {"Ann Vale", "Rock", 2001, 'f'},
        {"Ann Vale", "Rock", 2001, 'f'},
        {"ann vale", "rock", std::nullopt, 'e'},
        {"Ann Vale / Cy Lee", "Pop; rock", 1999, 'e'},
        {"Ann Vale / Cy Lee", "Pop; rock", 1999, 'e'},
    };
    const auto now_of = [](std::size_t index) {
        return 1000 + static_cast<std::int64_t>(index / 2);
    };
    std::vector<ApplyItem> items;
    int number = 0;
    for (const auto& file : files) {
        ++number;
        auto t = album_track("Song", "A/" + std::to_string(number) + ".flac", number);
        t.artist = file.artist;
        t.genre = file.genre;
        t.year = file.year;
        t.artwork = ExtractedArtwork{testing::hash_of(file.artwork), "jpg", "embedded", 42};
        t.role_credits = {{storage::catalog::CreditRole::Composer, {file.artist}}};
        // None, one, or two entries (a synced one in a stated language first, with text that
        // needs escaping), so that positions count per track.
        if (number % 3 != 0) {
            t.lyrics.push_back({"xxx", "Line \"one\"\n\tline two \xc3\xa9", "embedded", false});
        }
        if (number % 3 == 2) {
            t.lyrics.insert(t.lyrics.begin(), {"eng", "[00:01.00]Sung", "sidecar_lrc", true});
        }
        items.push_back({t, std::nullopt, false, std::nullopt});
    }
    const auto other = *util::Uuid::parse("22222222-2222-4222-8222-222222222222");
    add_library(other, "/music/two");
    for (std::size_t index = 0; index < items.size(); ++index) {
        apply_in(other, {items[index]}, now_of(index));
    }
    {
        auto guard = storage::write_lock(db_);
        auto tx = storage::begin_immediate(db_);
        WrittenRows written;
        HeldEvents events;
        HeldDetails details;
        for (std::size_t index = 0; index < items.size(); ++index) {
            const auto& item = items[index];
            apply_catalog_track_in_transaction(*tx, {.library_id = library_,
                                                     .rules = rules_,
                                                     .decisions = {},
                                                     .now = now_of(index),
                                                     .item = item,
                                                     .written = &written,
                                                     .held_events = &events,
                                                     .held_details = &details});
        }
        for (const char* table : {"library_event", "track", "track_genre", "track_lyrics",
                                  "track_credit", "track_participant"}) {
            const std::string held = "SELECT COUNT(*) FROM " + std::string(table) +
                                     " WHERE library_id = '" + library_.to_string() + "'";
            EXPECT_EQ((*tx).prepare(held).scalar_int(), 0) << table; // held back
        }
        write_held_details(*tx, details);
        EXPECT_TRUE(details.tracks.empty() && details.genres.empty() && details.lyrics.empty() &&
                    details.credits.empty() && details.participants.empty());
        write_held_events(*tx, events);
        EXPECT_TRUE(events.rows.empty());
        tx.commit();
    }
    const auto of = [&](const std::string& sql, const util::Uuid& library) {
        auto connection = db_.acquire();
        auto stmt = connection->prepare(sql);
        stmt.bind(1, library.to_string());
        Lines out;
        while (stmt.step()) {
            std::string line;
            for (int column = 0; column < stmt.row().column_count(); ++column) {
                line += stmt.row().is_null(column) ? "-" : std::string(stmt.row().text(column));
                line += '|';
            }
            out.push_back(line);
        }
        return out;
    };
    const std::string dumps[] = {
        "SELECT name, canonical_name, created_at, updated_at FROM artist WHERE library_id = ? "
        "ORDER BY canonical_name",
        "SELECT title, canonical_title, album_artist_name, is_compilation, year, artwork_hash, "
        "created_at, updated_at FROM album WHERE library_id = ? ORDER BY canonical_title",
        "SELECT name, canonical_name FROM genre WHERE library_id = ? ORDER BY canonical_name",
        "SELECT entity_type, action, payload_json, changed_at, origin_device_id, length(event_id) "
        "FROM library_event WHERE library_id = ? ORDER BY cursor",
        "SELECT t.relative_path, t.artwork_hash, t.artist_display, t.genre_display, g.name FROM "
        "track t JOIN track_genre tg ON tg.track_id = t.id JOIN genre g ON g.id = tg.genre_id "
        "WHERE t.library_id = ? ORDER BY t.relative_path, g.canonical_name",
        "SELECT t.relative_path, p.role, p.sub_role, p.position, p.sort_name, a.name FROM track t "
        "JOIN track_participant p ON p.track_id = t.id JOIN artist a ON a.id = p.artist_id WHERE "
        "t.library_id = ? ORDER BY t.relative_path, p.role, p.position",
        "SELECT t.relative_path, l.position, l.source, l.lang, l.synced, l.content, "
        "typeof(l.position) || typeof(l.synced) FROM track t JOIN track_lyrics l ON l.track_id = "
        "t.id WHERE t.library_id = ? ORDER BY t.relative_path, l.position",
        "SELECT t.relative_path, c.role, c.sub_role, c.position, c.name, c.sort_name FROM track t "
        "JOIN track_credit c ON c.track_id = t.id WHERE t.library_id = ? ORDER BY "
        "t.relative_path, c.role, c.position, c.name",
        "SELECT missing_artist, missing_album, missing_year, missing_cover FROM attention_count "
        "WHERE library_id = ?",
        "SELECT relative_path, title, album_title, year, track_number, duration_ms, is_available, "
        "last_seen_scan_id, created_at, updated_at, typeof(year) FROM track WHERE library_id = ? "
        "ORDER BY relative_path",
        "SELECT t.relative_path, f.title, f.album, f.artists, f.genres FROM track t JOIN "
        "track_fts f ON f.rowid = t.rowid AND f.track_id = t.id WHERE t.library_id = ? ORDER BY "
        "t.relative_path",
    };
    for (const auto& sql : dumps) {
        const Lines remembered = of(sql, library_);
        EXPECT_FALSE(remembered.empty()) << sql;
        EXPECT_EQ(remembered, of(sql, other)) << sql;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM artwork"), 2);
}

// A batch of new files whose attention shares its writes kept, counted once before it commits,
// leaves the counts the triggers give the same files written one by one: tracks without artist,
// album, year, number or cover, an album whose cover a later file of the batch brings, and a
// compilation without album artist.
TEST_F(ApplyTest, ABatchCountedFromItsWritesLeavesTheCountsOfWritingEachFile) {
    struct File {
        std::optional<std::string> artist;
        std::optional<std::string> album;
        char cover;
        std::optional<std::int64_t> year;
        std::optional<std::int64_t> number;
        bool compilation;
    };
    const File files[] = {
        {"Ann Vale", "Alpha", 'e', 1999, 1, false},
        {std::nullopt, "Alpha", 0, 0, 0, false},
        {"Ann Vale", "Beta", 0, std::nullopt, std::nullopt, false},
        {"Ann Vale", "Beta", 'f', 2001, 2, false},
        {"Dee Rao", std::nullopt, 0, 2000, -1, false},
        {std::nullopt, std::nullopt, 'e', std::nullopt, 4, false},
        {std::nullopt, "Hits", 0, 2000, 1, true},
        {"Eve Orr", "Hits", 0, 2000, 2, true},
    };
    std::vector<ApplyItem> items;
    int number = 0;
    for (const auto& file : files) {
        ++number;
        auto t =
            track_named("Song " + std::to_string(number), "A/" + std::to_string(number) + ".flac");
        t.artist = file.artist;
        t.album_title = file.album;
        t.year = file.year;
        t.track_number = file.number;
        t.is_compilation = file.compilation;
        if (file.cover != 0) {
            t.artwork = ExtractedArtwork{testing::hash_of(file.cover), "jpg", "embedded", 42};
        }
        items.push_back({t, std::nullopt, false, std::nullopt});
    }
    const auto other = *util::Uuid::parse("22222222-2222-4222-8222-222222222222");
    add_library(other, "/music/two");
    apply_in(other, items);
    {
        auto guard = storage::write_lock(db_);
        auto tx = storage::begin_immediate(db_);
        DeferredAttention attention;
        std::vector<util::Uuid> fresh;
        for (auto& item : items) {
            fresh.push_back(item.new_track_id.emplace(util::Uuid::v4()));
        }
        defer_attention(*tx, attention, fresh);
        for (const auto& item : items) {
            apply_catalog_track_in_transaction(*tx, {.library_id = library_,
                                                     .rules = rules_,
                                                     .decisions = {},
                                                     .now = 1000,
                                                     .item = item,
                                                     .shares = &attention});
        }
        count_deferred_attention(*tx, attention);
        tx.commit();
    }
    const auto counts = [&](const util::Uuid& library) {
        return rows("SELECT missing_artist, missing_album, missing_year, missing_track_number, "
                    "missing_cover, album_year_conflict, compilation_no_album_artist, "
                    "duplicate_track_number, track_number_gap, probable_fake_lossless FROM "
                    "attention_count WHERE library_id = '" +
                    library.to_string() + "'");
    };
    EXPECT_EQ(counts(other), Lines{"3|2|3|3|4|0|2|0|0|0"});
    EXPECT_EQ(counts(library_), counts(other));
}

// A new track held for its batch takes the table's next rowid. A track written at once in the
// same batch (a matched track whose row is gone is inserted again) first writes the ones held
// before it, so that no two rows are given the same rowid, and every search row sits under its
// track's rowid.
TEST_F(ApplyTest, HeldNewTracksAndOnesWrittenAtOnceTakeRowidsOfTheirOwn) {
    apply_one(track_named("Before", "00.flac"));
    const auto gone = *util::Uuid::parse("33333333-3333-4333-8333-333333333333");
    {
        auto guard = storage::write_lock(db_);
        auto tx = storage::begin_immediate(db_);
        HeldDetails details;
        const auto write = [&](ExtractedTrack t, std::optional<util::Uuid> matched) {
            apply_catalog_track_in_transaction(*tx, {.library_id = library_,
                                                     .rules = rules_,
                                                     .decisions = {},
                                                     .now = 5,
                                                     .item = {std::move(t), matched, false, {}},
                                                     .held_details = &details});
        };
        write(track_named("Held one", "01.flac"), std::nullopt);
        write(track_named("Back again", "02.flac"), gone);
        write(track_named("Held two", "03.flac"), std::nullopt);
        write_held_details(*tx, details);
        tx.commit();
    }
    EXPECT_EQ(rows("SELECT relative_path FROM track ORDER BY rowid"),
              (Lines{"00.flac", "01.flac", "02.flac", "03.flac"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM track t JOIN track_fts f ON f.rowid = t.rowid AND "
                    "f.track_id = t.id"),
              4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track_fts"), 4);
}

TEST_F(ApplyTest, ARollbackLeavesNothing) {
    {
        auto guard = storage::write_lock(db_);
        auto tx = storage::begin_immediate(db_);
        apply_catalog_track_in_transaction(
            *tx, {.library_id = library_,
                  .rules = rules_,
                  .decisions = {},
                  .now = 1,
                  .item = {track_named("One", "01.flac"), {}, false, {}}});
    }
    EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM track) + (SELECT COUNT(*) FROM track_fts) + "
                    "(SELECT COUNT(*) FROM library_event)"),
              0);
}

} // namespace
} // namespace tarnwick::catalog
