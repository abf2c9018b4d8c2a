// Libraries, memberships, settings, media sources and the artwork access check.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

#include "catalog/access.hpp"
#include "catalog/libraries.hpp"
#include "catalog/media_sources.hpp"
#include "reads_fixture.hpp"

namespace tarnwick {
namespace {

using reads_test::Catalogue;
using reads_test::hash_of;
using reads_test::ids_of;
using util::Uuid;

class LibraryReads : public ::testing::Test {
protected:
    Catalogue cat;
    Uuid alice = cat.account("alice");
    Uuid bob = cat.account("bob");
    Uuid zeta = cat.library("zeta", alice, 1);
    Uuid alpha = cat.library("Alpha", alice, 2);
    Uuid beta = cat.library("beta", bob, 3);
};

TEST_F(LibraryReads, VisibleLibrariesByNameAndFilter) {
    EXPECT_EQ(ids_of(catalog::visible_libraries(cat.db(), alice, {})),
              (std::vector<Uuid>{alpha, zeta}));
    const std::vector<Uuid> just_zeta = {zeta};
    EXPECT_EQ(ids_of(catalog::visible_libraries(cat.db(), alice, just_zeta)), just_zeta);
    const std::vector<Uuid> bobs = {beta};
    EXPECT_TRUE(catalog::visible_libraries(cat.db(), alice, bobs).empty());
}

TEST_F(LibraryReads, LibraryListsAndMembership) {
    EXPECT_EQ(ids_of(catalog::all_libraries(cat.db())), (std::vector<Uuid>{zeta, alpha, beta}));
    EXPECT_TRUE(catalog::member_library(cat.db(), alice, zeta));
    EXPECT_FALSE(catalog::member_library(cat.db(), alice, beta));
    EXPECT_FALSE(catalog::member_library(cat.db(), alice, Uuid::v4()));

    cat.member(zeta, bob, "manager");
    const auto bobs = catalog::libraries_for_member(cat.db(), bob);
    ASSERT_EQ(bobs.size(), 2u);
    EXPECT_EQ(bobs[0].id, beta);
    EXPECT_EQ(bobs[0].role, storage::rows::LibraryRole::Owner);
    EXPECT_EQ(bobs[1].id, zeta);
    EXPECT_EQ(bobs[1].role, storage::rows::LibraryRole::Manager);
}

TEST_F(LibraryReads, EventsCursorIsTheFeedHead) {
    // Trimmed to nothing at 120; events up to 57 without trimming; a new library.
    cat.exec("UPDATE library SET events_purged_through = 120 WHERE id = ?", {zeta.to_string()});
    cat.exec("INSERT INTO sqlite_sequence (name, seq) VALUES ('library_event', 56)");
    cat.exec("INSERT INTO library_event (event_id, library_id, entity_type, entity_id, action, "
             "changed_at) VALUES (?, ?, 'track', 'x', 'upsert', 1)",
             {Uuid::v4().to_string(), alpha.to_string()});
    std::map<std::string, std::int64_t> cursor;
    for (const auto& access : catalog::libraries_for_member(cat.db(), alice)) {
        cursor[access.name] = access.events_cursor;
    }
    EXPECT_EQ(cursor["zeta"], 120);
    EXPECT_EQ(cursor["Alpha"], 57);
    cat.member(beta, alice);
    EXPECT_EQ(catalog::libraries_for_member(cat.db(), alice).at(1).events_cursor, 0);
}

TEST_F(LibraryReads, SettingsOnThePoolOrACallersConnection) {
    cat.exec("UPDATE library SET follow_links = 1, watch = 0, accepts_uploads = 1 WHERE id = ?",
             {alpha.to_string()});
    const auto settings = catalog::library_settings(cat.db(), alpha);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->library.name, "Alpha");
    EXPECT_EQ(settings->library.root_path, "/music/" + alpha.to_string());
    EXPECT_TRUE(settings->follow_links);
    EXPECT_FALSE(settings->watch);
    EXPECT_TRUE(settings->accepts_uploads);
    auto conn = cat.db().acquire();
    conn->exec("BEGIN");
    EXPECT_TRUE(catalog::library_settings(*conn, zeta)->watch);
    EXPECT_FALSE(catalog::library_settings(*conn, Uuid::v4()));
    conn->exec("ROLLBACK");
}

TEST_F(LibraryReads, MediaSourceThroughAnEnabledMembership) {
    const Uuid track = cat.track(zeta, {.title = "t", .path = "a/b.flac", .available = false});
    const auto source = catalog::media_source(cat.db(), alice, track);
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->is_available);
    EXPECT_EQ(source->relative_path, "a/b.flac");
    EXPECT_EQ(source->root_path, "/music/" + zeta.to_string());
    EXPECT_EQ(source->other_roots,
              (std::vector<std::filesystem::path>{"/music/" + alpha.to_string(),
                                                  "/music/" + beta.to_string()}));
    EXPECT_FALSE(catalog::media_source(cat.db(), bob, track));
    cat.member(zeta, bob);
    EXPECT_TRUE(catalog::media_source(cat.db(), bob, track));
    cat.exec("UPDATE account SET disabled = 1 WHERE id = ?", {bob.to_string()});
    EXPECT_FALSE(catalog::media_source(cat.db(), bob, track));
}

// A media source read once is answered from memory until the next commit, whoever makes it (this
// process or another one, sqlite3): every change of membership, account, track or library counts
// from the very next request.
TEST_F(LibraryReads, RememberedMediaSourcesEndWithTheNextCommitOfAnyWriter) {
    using Check = std::function<void(const std::optional<storage::rows::TrackMediaSource>&)>;
    const struct {
        const char* change;
        std::string sql; // ACCOUNT, LIBRARY and TRACK stand for the ids of the case
        Check after;
    } cases[] = {
        {"membership removed", "DELETE FROM library_member WHERE user_id = 'ACCOUNT'",
         [](const auto& s) { EXPECT_FALSE(s); }},
        {"account disabled", "UPDATE account SET disabled = 1 WHERE id = 'ACCOUNT'",
         [](const auto& s) { EXPECT_FALSE(s); }},
        {"track deleted", "DELETE FROM track WHERE id = 'TRACK'",
         [](const auto& s) { EXPECT_FALSE(s); }},
        {"track unavailable", "UPDATE track SET is_available = 0 WHERE id = 'TRACK'",
         [](const auto& s) {
             ASSERT_TRUE(s);
             EXPECT_FALSE(s->is_available);
         }},
        {"track moved", "UPDATE track SET relative_path = 'moved/x.flac' WHERE id = 'TRACK'",
         [](const auto& s) {
             ASSERT_TRUE(s);
             EXPECT_EQ(s->relative_path, "moved/x.flac");
         }},
        {"library root moved",
         "UPDATE library SET root_path = '/elsewhere/LIBRARY' WHERE id = 'LIBRARY'",
         [](const auto& s) {
             ASSERT_TRUE(s);
             EXPECT_EQ(s->root_path, "/elsewhere/" + s->library_id.to_string());
         }},
        {"links followed", "UPDATE library SET follow_links = 1 WHERE id = 'LIBRARY'",
         [](const auto& s) {
             ASSERT_TRUE(s);
             EXPECT_TRUE(s->follow_links);
         }},
        {"another library",
         "INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, "
         "updated_at) VALUES ('next LIBRARY', 'ACCOUNT', 'n', '/other/LIBRARY', 'private', 1, 1)",
         [](const auto& s) {
             ASSERT_TRUE(s);
             const std::filesystem::path other = "/other/" + s->library_id.to_string();
             EXPECT_NE(std::find(s->other_roots.begin(), s->other_roots.end(), other),
                       s->other_roots.end());
         }},
    };
    const std::string file = cat.file().string();
    const std::string script = (cat.file().parent_path() / "change.sql").string();
    const auto writers = storage::testing::both_writers(
        [&](const std::string& sql) { cat.exec(sql); }, file, script);
    int number = 0;
    for (const auto& writer : writers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(writer.name) + ": " + c.change);
            const std::string name = "listener" + std::to_string(++number);
            const Uuid account = cat.account(name);
            const Uuid library = cat.library(name, account);
            const Uuid track = cat.track(library, {.title = "t", .path = "a/b.flac"});
            ASSERT_TRUE(catalog::media_source(cat.db(), account, track));
            const auto remembered = catalog::remembered_media_source(cat.db(), account, track);
            ASSERT_TRUE(remembered);
            EXPECT_EQ(remembered->relative_path, "a/b.flac");
            EXPECT_FALSE(catalog::remembered_media_source(cat.db(), bob, track)); // not bob's

            std::string sql = c.sql;
            for (const auto& [token, id] :
                 {std::pair{"ACCOUNT", account}, std::pair{"LIBRARY", library},
                  std::pair{"TRACK", track}}) {
                for (auto at = sql.find(token); at != std::string::npos; at = sql.find(token)) {
                    sql.replace(at, std::string_view(token).size(), id.to_string());
                }
            }
            writer.commit(sql);
            EXPECT_FALSE(catalog::remembered_media_source(cat.db(), account, track));
            c.after(catalog::media_source(cat.db(), account, track));
        }
    }
}

TEST_F(LibraryReads, RememberedArtworkEndsWithTheNextCommitOfAnyWriter) {
    // Each case has its own account, library, track (cover OLD) and album (cover ALBUM); NEW is
    // stored but named by nothing until a change names it. KEY is what the client asks by.
    using Check = std::function<void(const std::optional<catalog::ResolvedArtwork>&,
                                     const std::string& new_hash)>;
    const auto nothing = [](const auto& a, const auto&) { EXPECT_FALSE(a); };
    const struct {
        const char* change;
        bool by_album;   // the key is the album's id, else the track's cover hash
        std::string sql; // ACCOUNT, TRACK, ALBUM, OLD and NEW stand for the case's values
        Check after;
    } cases[] = {
        {"membership removed", false, "DELETE FROM library_member WHERE user_id = 'ACCOUNT'",
         nothing},
        {"track deleted", false, "DELETE FROM track WHERE id = 'TRACK'", nothing},
        {"track's cover replaced", false,
         "UPDATE track SET artwork_hash = 'NEW' WHERE id = 'TRACK'", nothing},
        {"album's cover replaced", true, "UPDATE album SET artwork_hash = 'NEW' WHERE id = 'ALBUM'",
         [](const auto& a, const auto& new_hash) {
             ASSERT_TRUE(a);
             EXPECT_EQ(a->hash, new_hash);
         }},
        {"stored format changed", false, "UPDATE artwork SET format = 'png' WHERE hash = 'OLD'",
         [](const auto& a, const auto&) {
             ASSERT_TRUE(a);
             EXPECT_EQ(a->format, "png");
         }},
    };
    const std::string file = cat.file().string();
    const std::string script = (cat.file().parent_path() / "artwork.sql").string();
    const auto writers = storage::testing::both_writers(
        [&](const std::string& sql) { cat.exec(sql); }, file, script);
    int number = 0;
    for (const auto& writer : writers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(writer.name) + ": " + c.change);
            ++number;
            const std::string name = "viewer" + std::to_string(number);
            const auto numbered = [&](char kind) {
                std::string hash = std::string(1, kind) + std::to_string(number);
                hash.resize(64, '0');
                return hash;
            };
            const std::string old_hash = numbered('a');
            const std::string album_hash = numbered('b');
            const std::string new_hash = numbered('c');
            const Uuid account = cat.account(name);
            const Uuid library = cat.library(name, account);
            const Uuid album = cat.album(library, "Record " + name);
            const Uuid track =
                cat.track(library, {.title = "t", .album = album, .artwork = old_hash});
            cat.artwork(album_hash);
            cat.artwork(new_hash);
            cat.exec("UPDATE album SET artwork_hash = ? WHERE id = ?",
                     {album_hash, album.to_string()});
            const std::string key = c.by_album ? album.to_string() : old_hash;
            const auto first = catalog::resolve_artwork(cat.db(), account, key);
            ASSERT_TRUE(first);
            EXPECT_EQ(first->hash, c.by_album ? album_hash : old_hash);
            const auto remembered = catalog::remembered_artwork(cat.db(), account, key);
            ASSERT_TRUE(remembered);
            EXPECT_EQ(*remembered, *first);
            EXPECT_FALSE(catalog::remembered_artwork(cat.db(), bob, key));           // not bob's
            EXPECT_FALSE(catalog::remembered_artwork(cat.db(), account, key + "0")); // not this id

            std::string sql = c.sql;
            for (const auto& [token, value] :
                 {std::pair{"ACCOUNT", account.to_string()}, std::pair{"TRACK", track.to_string()},
                  std::pair{"ALBUM", album.to_string()}, std::pair{"OLD", old_hash},
                  std::pair{"NEW", new_hash}}) {
                for (auto at = sql.find(token); at != std::string::npos; at = sql.find(token)) {
                    sql.replace(at, std::string_view(token).size(), value);
                }
            }
            writer.commit(sql);
            EXPECT_FALSE(catalog::remembered_artwork(cat.db(), account, key));
            c.after(catalog::resolve_artwork(cat.db(), account, key), new_hash);
        }
    }
}

TEST_F(LibraryReads, ResolveArtworkFollowsTheAccessRule) {
    const Uuid carol = cat.account("carol"); // a listener of zeta
    const Uuid dave = cat.account("dave");   // a member of nothing
    cat.member(zeta, carol);
    cat.member(zeta, bob, "manager");
    const Uuid album = cat.album(zeta, "Record");
    const Uuid track = cat.track(
        zeta, {.title = "t", .album = album, .artwork = hash_of('1'), .available = false});
    cat.artwork(hash_of('2'));
    cat.exec("UPDATE album SET artwork_hash = ? WHERE id = ?", {hash_of('2'), album.to_string()});
    const Uuid artist = cat.artist(zeta, "Singer");
    cat.artwork(hash_of('3'));
    cat.artwork(hash_of('4'));
    cat.exec("UPDATE artist SET artwork_hash = ? WHERE id = ?", {hash_of('3'), artist.to_string()});
    cat.exec("INSERT INTO artist_image_choice (artist_id, kind, artwork_hash, source, set_by, "
             "set_at) VALUES (?, 'portrait', ?, 'upload', ?, 1)",
             {artist.to_string(), hash_of('4'), alice.to_string()});
    cat.artwork(hash_of('5'), "png");
    cat.exec("INSERT INTO podcast_channel (id, feed_url, title, status, created_at, updated_at, "
             "artwork_hash) VALUES ('p', 'https://feed.example/x', 'Pod', 'completed', 1, 1, ?)",
             {hash_of('5')});
    cat.artwork(hash_of('6'));
    cat.exec("INSERT INTO radio_station (id, user_id, name, stream_url, created_at, updated_at, "
             "artwork_hash) VALUES ('r', ?, 'Radio', 'https://radio.example/', 1, 1, ?)",
             {alice.to_string(), hash_of('6')});
    cat.artwork(hash_of('7'));
    cat.exec("INSERT INTO artist_image_search (id, artist_id, query_key, searched_by, "
             "searched_at) VALUES ('s', ?, 'singer', ?, 1)",
             {artist.to_string(), alice.to_string()});
    cat.exec("INSERT INTO artist_image_candidate (search_id, position, deezer_id, name, "
             "artwork_hash) VALUES ('s', 0, 42, 'Singer', ?)",
             {hash_of('7')});
    cat.artwork(hash_of('8')); // named by nothing

    const std::string upper_track = [&] {
        std::string s = track.to_string();
        for (char& c : s) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return s;
    }();
    struct Case {
        std::string key;
        Uuid account;
        std::optional<std::string> hash;
        const char* what;
    };
    const std::vector<Case> cases = {
        {track.to_string(), carol, hash_of('1'), "track id (unavailable track)"},
        {track.to_string(), dave, std::nullopt, "track id, not a member"},
        {upper_track, carol, std::nullopt, "track id in upper case"},
        {album.to_string(), carol, hash_of('2'), "album id"},
        {artist.to_string(), carol, hash_of('4'), "artist id: chosen portrait"},
        {hash_of('3'), carol, hash_of('3'), "artist's own artwork hash"},
        {hash_of('5'), dave, hash_of('5'), "podcast channel, any account"},
        {hash_of('6'), alice, hash_of('6'), "own radio station"},
        {hash_of('6'), carol, std::nullopt, "another account's radio station"},
        {hash_of('7'), bob, hash_of('7'), "search candidate, manager"},
        {hash_of('7'), carol, std::nullopt, "search candidate, listener"},
        {hash_of('8'), alice, std::nullopt, "hash named by nothing"},
        {"nonsense", alice, std::nullopt, "neither hash nor id"},
    };
    for (const auto& c : cases) {
        const auto found = catalog::resolve_artwork(cat.db(), c.account, c.key);
        EXPECT_EQ(found ? std::optional(found->hash) : std::nullopt, c.hash) << c.what;
    }
    EXPECT_EQ(catalog::resolve_artwork(cat.db(), alice, hash_of('5'))->format, "png");
}

} // namespace
} // namespace tarnwick
