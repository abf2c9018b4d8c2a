#include "services/playlists/playlist_order.hpp"
#include "services/playlists/playlists.hpp"
#include "services/user_data/journalled_write.hpp"

#include "catalog/reads_fixture.hpp"
#include "catalog/remembered.hpp"
#include "storage/decode.hpp"
#include "storage/sync/sync_signals.hpp"
#include "storage/verified_cache.hpp"
#include "util/service_error.hpp"
#include "util/service_error_support.hpp"
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarnwick::services::playlists {
namespace {

using reads_test::Catalogue;
using reads_test::TrackSpec;
using util::Uuid;

using testing::failure_of;

std::vector<Uuid> song_ids(const storage::rows::PlaylistItem& item) {
    std::vector<Uuid> out;
    for (const storage::rows::SongItem& song : item.songs) {
        out.push_back(song.id);
    }
    return out;
}

// Alice owns a library with tracks a, b, c and x (x unavailable); Bob belongs to none of it
// but has a library of his own with track z.
class Playlists : public ::testing::Test {
protected:
    void SetUp() override {
        alice = cat.account("alice");
        bob = cat.account("bob");
        library = cat.library("Music", alice);
        a = cat.track(library, TrackSpec{.title = "A"});
        b = cat.track(library, TrackSpec{.title = "B"});
        c = cat.track(library, TrackSpec{.title = "C"});
        x = cat.track(library, TrackSpec{.title = "X", .available = false});
        z = cat.track(cat.library("Bob's", bob), TrackSpec{.title = "Z"});
        state.db = std::make_shared<storage::Database>(cat.db());
        state.sync_notices = std::make_shared<storage::sync::SyncNotices>();
    }

    user_data::Operation op(const Uuid& account, Uuid id = Uuid::v4()) {
        return user_data::Operation{account, id, std::nullopt};
    }

    // A playlist of Alice with exactly these stored entries (visible or not).
    Uuid stored(const std::vector<Uuid>& entries, const std::string& name = "List") {
        const storage::rows::PlaylistItem made = insert_playlist(state, op(alice), name, {});
        auto conn = cat.db().acquire();
        insert_entry(*conn, made.id, entries, 5);
        return made.id;
    }

    std::vector<Uuid> stored_ids(const Uuid& playlist) {
        auto conn = cat.db().acquire();
        return entry_track_ids(*conn, alice, playlist);
    }

    std::int64_t count(const std::string& sql) {
        auto conn = cat.db().acquire();
        return conn->prepare(sql).scalar_int().value_or(-1);
    }

    std::string last_payload() {
        auto conn = cat.db().acquire();
        return conn->prepare("SELECT payload_json FROM sync_event ORDER BY cursor DESC LIMIT 1")
            .scalar_text()
            .value_or("");
    }

    Catalogue cat;
    services::ServiceState state;
    Uuid alice, bob, library, a, b, c, x, z;
};

TEST_F(Playlists, ReadsShowTheReadersSongsAndOrderOwnFirst) {
    const Uuid mine = stored({a, x, a, b});
    const Uuid bobs_public = insert_playlist(state, op(bob), "Bob", std::vector<Uuid>{z}).id;
    const Uuid bobs_private = insert_playlist(state, op(bob), "Secret", {}).id;
    apply_playlist_update(state, op(bob), bobs_public, PlaylistUpdate{.is_public = true});

    // Repeats stand in place; the unavailable entry is left out for everyone.
    const storage::rows::PlaylistItem own = load_playlist(cat.db(), alice, mine);
    EXPECT_EQ(song_ids(own), (std::vector<Uuid>{a, a, b}));
    EXPECT_EQ(own.owner_username, "alice");
    // Bob's own playlist shows only what Alice can see of it: nothing of his library.
    EXPECT_TRUE(load_playlist(cat.db(), alice, bobs_public).songs.empty());
    EXPECT_EQ(failure_of([&] { load_playlist(cat.db(), alice, bobs_private); }),
              util::ServiceError::Kind::NotFound);

    auto conn = cat.db().acquire();
    EXPECT_EQ(failure_of([&] { read_playlist(*conn, alice, bobs_public, false); }),
              util::ServiceError::Kind::NotFound);
    // Bob's own playlists come first however old; Alice's public-less list is not his.
    const auto bob_sees = read_playlists(*conn, bob, true);
    ASSERT_EQ(bob_sees.size(), 2u);
    EXPECT_EQ(bob_sees[0].owner_id, bob);
    EXPECT_EQ(read_playlists(*conn, alice, true).size(), 2u);
    EXPECT_EQ(read_playlists(*conn, alice, false).size(), 1u);
    EXPECT_EQ(song_ids(read_playlists(*conn, alice, false)[0]), (std::vector<Uuid>{a, a, b}));

    // A disabled owner's public playlists vanish for others, not for the owner.
    cat.exec("UPDATE account SET disabled = 1 WHERE id = ?", {bob.to_string()});
    EXPECT_EQ(read_playlists(*conn, alice, true).size(), 1u);
    EXPECT_EQ(failure_of([&] { load_playlist(cat.db(), alice, bobs_public); }),
              util::ServiceError::Kind::NotFound);
    EXPECT_EQ(read_playlists(*conn, bob, false).size(), 2u);
    EXPECT_TRUE(entry_track_ids(*conn, alice, bobs_public).empty());
}

TEST_F(Playlists, ListedPlaylistsEachHoldTheirOwnEntriesWhereSongsAreShared) {
    // Alice's lists share songs with each other and with Bob's public one; x is unavailable and
    // z lies in Bob's library, so Alice sees neither.
    struct Case {
        std::vector<Uuid> stored;
        std::vector<Uuid> seen;
    };
    const std::vector<Case> cases = {
        {{a, x, b, a}, {a, b, a}},
        {{b, z, c, b, b}, {b, c, b, b}},
        {{}, {}},
        {{x, z}, {}},
        {{c}, {c}},
    };
    std::vector<Uuid> ids;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ids.push_back(stored(cases[i].stored, "List " + std::to_string(i)));
        cat.exec("UPDATE playlist SET updated_at = ? WHERE id = ?",
                 {std::to_string(100 - i), ids.back().to_string()});
    }
    const Uuid bobs = insert_playlist(state, op(bob), "Bob", {}).id;
    apply_playlist_update(state, op(bob), bobs, PlaylistUpdate{.is_public = true});
    {
        auto conn = cat.db().acquire();
        insert_entry(*conn, bobs, std::vector<Uuid>{a, z, c, a}, 5);
    }

    auto conn = cat.db().acquire();
    const auto listed = read_playlists(*conn, alice, true);
    ASSERT_EQ(listed.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(listed[i].id, ids[i]) << i;
        EXPECT_EQ(song_ids(listed[i]), cases[i].seen) << i;
    }
    EXPECT_EQ(listed.back().id, bobs);
    EXPECT_EQ(song_ids(listed.back()), (std::vector<Uuid>{a, c, a}));
    // Every listed song is whole, as the single read shows it, wherever it stands.
    for (const storage::rows::PlaylistItem& item : listed) {
        const storage::rows::PlaylistItem alone = load_playlist(cat.db(), alice, item.id);
        ASSERT_EQ(item.songs.size(), alone.songs.size());
        for (std::size_t i = 0; i < item.songs.size(); ++i) {
            EXPECT_EQ(item.songs[i].title, alone.songs[i].title);
            EXPECT_EQ(item.songs[i].relative_path, alone.songs[i].relative_path);
            EXPECT_EQ(item.songs[i].artists, alone.songs[i].artists);
        }
    }
    // The listing keeps each song once and points every entry at it.
    const PlaylistListing listing = read_playlist_listing(*conn, alice, true);
    EXPECT_EQ(listing.songs.size(), 3u);
    ASSERT_EQ(listing.entries.size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        std::vector<Uuid> pointed;
        for (const std::uint32_t song : listing.entries[i]) {
            pointed.push_back(listing.songs.at(song).id);
        }
        EXPECT_EQ(pointed, song_ids(listed[i])) << i;
        EXPECT_TRUE(listing.playlists[i].songs.empty());
    }
}

TEST_F(Playlists, ListsOtherAccountsByUpdateTimeThenId) {
    const Uuid p1 = insert_playlist(state, op(bob), "One", {}).id;
    const Uuid p2 = insert_playlist(state, op(bob), "Two", {}).id;
    cat.exec("UPDATE playlist SET public = 1, updated_at = 7");
    const auto listed = load_playlists(cat.db(), alice);
    ASSERT_EQ(listed.size(), 2u);
    const bool p1_first = p1.to_string() < p2.to_string();
    EXPECT_EQ(listed[0].id, p1_first ? p1 : p2);
}

TEST_F(Playlists, CreateReplaysByOperationIdAndJournalsOnce) {
    const Uuid id = Uuid::v4();
    const std::vector<Uuid> tracks{a, a, b};
    const storage::rows::PlaylistItem first =
        insert_playlist(state, op(alice, id), "  Mix ", tracks);
    EXPECT_EQ(first.name, "Mix");
    EXPECT_EQ(song_ids(first), tracks);
    EXPECT_EQ(last_payload(), R"({"id":")" + first.id.to_string() +
                                  R"(","name":"Mix","track_ids":[")" + a.to_string() + R"(",")" +
                                  a.to_string() + R"(",")" + b.to_string() + R"("]})");

    auto signals = state.sync_notices->subscribe();
    const storage::rows::PlaylistItem again = insert_playlist(state, op(alice, id), "Mix", tracks);
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM playlist"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event"), 1);
    EXPECT_FALSE(signals.try_recv().has_value()) << "a replay announces nothing";

    EXPECT_EQ(failure_of([&] { insert_playlist(state, op(alice, id), "Other", tracks); }),
              util::ServiceError::Kind::Conflict);
    // A track the account cannot see fails the whole create, and frees the operation id.
    const Uuid fresh = Uuid::v4();
    EXPECT_EQ(failure_of([&] {
                  insert_playlist(state, op(alice, fresh), "Y", std::vector{a, z});
              }),
              util::ServiceError::Kind::NotFound);
    EXPECT_EQ(count("SELECT COUNT(*) FROM playlist"), 1);
    EXPECT_EQ(insert_playlist(state, op(alice, fresh), "Y", {}).songs.size(), 0u);
    EXPECT_EQ(failure_of([&] { insert_playlist(state, op(alice), " \t ", {}); }),
              util::ServiceError::Kind::Invalid);

    // Deleted since: the replay of the create answers NotFound.
    remove_playlist(state, op(alice), first.id);
    EXPECT_EQ(failure_of([&] { insert_playlist(state, op(alice, id), "Mix", tracks); }),
              util::ServiceError::Kind::NotFound);
}

TEST_F(Playlists, UpdateRemovesByVisiblePositionAndKeepsInvisibleEntries) {
    const struct {
        std::vector<std::uint64_t> remove;
        std::vector<Uuid> add;
        bool clear_tracks;
        std::optional<std::vector<Uuid>> expected; // nothing: Invalid
    } cases[] = {
        {{1}, {}, false, std::vector{a, x}},
        {{2}, {}, false, std::nullopt},
        {{1, 0, 1}, {c}, false, std::vector{x, c}},
        {{}, {c, c}, true, std::vector{c, c}},
        {{0}, {c}, true, std::nullopt},
        {{}, {}, false, std::vector{a, x, b}},
    };
    for (const auto& test : cases) {
        const Uuid playlist = stored({a, x, b});
        PlaylistUpdate update{
            .add = test.add, .remove_indexes = test.remove, .clear_tracks = test.clear_tracks};
        if (!test.expected) {
            EXPECT_EQ(
                failure_of([&] { apply_playlist_update(state, op(alice), playlist, update); }),
                util::ServiceError::Kind::Invalid);
            EXPECT_EQ(stored_ids(playlist), (std::vector<Uuid>{a, x, b}));
            continue;
        }
        apply_playlist_update(state, op(alice), playlist, update);
        EXPECT_EQ(stored_ids(playlist), *test.expected);
    }
    // The journal holds the whole new list, the invisible entry included.
    EXPECT_NE(last_payload().find(R"("track_ids":[")" + a.to_string() + R"(",")" + x.to_string()),
              std::string::npos)
        << last_payload();
}

TEST_F(Playlists, UpdateChangesFieldsRewritesEntriesAndRefusesOthers) {
    const Uuid playlist = stored({a, b});
    auto updated =
        apply_playlist_update(state, op(alice), playlist,
                              PlaylistUpdate{.name = " New ", .comment = "", .is_public = true});
    EXPECT_EQ(updated.name, "New");
    EXPECT_EQ(updated.comment, std::optional<std::string>(""));
    EXPECT_TRUE(updated.is_public);
    EXPECT_EQ(count("SELECT COUNT(*) FROM playlist_track WHERE added_at = " +
                    std::to_string(updated.updated_at)),
              2);
    updated = apply_playlist_update(state, op(alice), playlist,
                                    PlaylistUpdate{.comment = "kept?", .clear_comment = true});
    EXPECT_FALSE(updated.comment);
    EXPECT_EQ(updated.name, "New");

    const struct {
        Uuid account;
        PlaylistUpdate update;
        util::ServiceError::Kind kind;
    } refusals[] = {
        {bob, PlaylistUpdate{}, util::ServiceError::Kind::NotFound},
        {alice, PlaylistUpdate{.name = "   "}, util::ServiceError::Kind::Invalid},
        {alice, PlaylistUpdate{.add = {z}}, util::ServiceError::Kind::NotFound},
        {alice, PlaylistUpdate{.add = std::vector<Uuid>(kMaxEntries + 1, a)},
         util::ServiceError::Kind::Invalid},
    };
    const auto events = count("SELECT COUNT(*) FROM sync_event");
    for (const auto& refusal : refusals) {
        EXPECT_EQ(failure_of([&] {
                      apply_playlist_update(state, op(refusal.account), playlist, refusal.update);
                  }),
                  refusal.kind);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event"), events);
}

TEST_F(Playlists, UpdateMayEndWithTenThousandEntriesButNoMore) {
    const Uuid playlist = stored({});
    cat.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9998) "
             "INSERT INTO playlist_track (playlist_id, track_id, position, added_at) SELECT ?, ?, "
             "i, 1 FROM n",
             {playlist.to_string(), a.to_string()});
    EXPECT_EQ(
        apply_playlist_update(state, op(alice), playlist, PlaylistUpdate{.add = {b}}).songs.size(),
        kMaxEntries);
    EXPECT_EQ(failure_of([&] {
                  apply_playlist_update(state, op(alice), playlist, PlaylistUpdate{.add = {b}});
              }),
              util::ServiceError::Kind::Invalid);
}

TEST_F(Playlists, DeleteReplaysAndOtherAccountsCannotDelete) {
    const Uuid playlist = stored({a});
    EXPECT_EQ(failure_of([&] { remove_playlist(state, op(bob), playlist); }),
              util::ServiceError::Kind::NotFound);
    const Uuid id = Uuid::v4();
    remove_playlist(state, op(alice, id), playlist);
    remove_playlist(state, op(alice, id), playlist);
    EXPECT_EQ(failure_of([&] { remove_playlist(state, op(alice), playlist); }),
              util::ServiceError::Kind::NotFound);
    EXPECT_EQ(count("SELECT COUNT(*) FROM playlist_track"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_event WHERE action = 'delete'"), 1);
    // An operation id journalled for another entity type is no playlist replay.
    const Uuid other = Uuid::v4();
    user_data::write(state, op(alice, other),
                     storage::sync::intent_hash("delete", "playlist:" + playlist.to_string(),
                                                boost::json::object()),
                     "favorite", [&](storage::Connection&) {
                         return user_data::Event{playlist, "delete", boost::json::object()};
                     });
    EXPECT_EQ(failure_of([&] { remove_playlist(state, op(alice, other), playlist); }),
              util::ServiceError::Kind::Conflict);
}

// The listing's counts are kept per reader until a commit writes a table they read: after each
// write below, what the listing answers (kept or read again) is what the rows say, in the
// listing's order, for the reader's own list and the one with others' public playlists.
TEST_F(Playlists, KeptSummariesAreTheRowsAfterEveryWrite) {
    const Uuid mine = stored({a, x, a, b});
    const Uuid bobs = insert_playlist(state, op(bob), "Bob", std::vector<Uuid>{z}).id;
    Uuid bob_library;
    {
        auto conn = cat.db().acquire();
        bob_library =
            storage::decode_uuid(conn->prepare("SELECT library_id FROM track WHERE id = ?")
                                     .bind(1, z.to_string())
                                     .scalar_text()
                                     .value());
    }
    auto from_rows = [&](bool include_public) {
        auto conn = cat.db().acquire();
        auto stmt = conn->prepare(
            "SELECT p.id, p.name, p.public, p.updated_at, "
            "(SELECT COUNT(*) FROM playlist_track pt JOIN track t ON t.id = pt.track_id "
            " JOIN library_member m ON m.library_id = t.library_id AND m.user_id = ?1 "
            " WHERE pt.playlist_id = p.id AND t.is_available = 1), "
            "(SELECT COALESCE(SUM(t.duration_ms / 1000), 0) FROM playlist_track pt "
            " JOIN track t ON t.id = pt.track_id JOIN library_member m "
            " ON m.library_id = t.library_id AND m.user_id = ?1 "
            " WHERE pt.playlist_id = p.id AND t.is_available = 1) "
            "FROM playlist p JOIN account o ON o.id = p.owner_user_id "
            "WHERE p.owner_user_id = ?1 OR (?2 = 1 AND p.public = 1 AND o.disabled = 0) "
            "ORDER BY p.owner_user_id <> ?1, p.updated_at DESC, p.id");
        stmt.bind(1, alice.to_string()).bind(2, include_public ? 1 : 0);
        std::string out;
        while (stmt.step()) {
            for (int column = 0; column < 6; ++column) {
                out += std::string(stmt.row().text(column)) + " ";
            }
            out += "\n";
        }
        return out;
    };
    auto listed = [&](bool include_public) {
        std::string out;
        for (const auto& s : load_playlist_summaries(cat.db(), alice, include_public)) {
            out += s.playlist.id.to_string() + " " + s.playlist.name + " " +
                   (s.playlist.is_public ? "1" : "0") + " " +
                   std::to_string(s.playlist.updated_at) + " " + std::to_string(s.song_count) +
                   " " + std::to_string(s.duration_seconds) + " \n";
        }
        return out;
    };
    const std::vector<std::pair<std::string, std::function<void()>>> writes = {
        {"nothing", [] {}},
        {"an entry added",
         [&] {
             cat.exec("INSERT INTO playlist_track (playlist_id, track_id, position, added_at) "
                      "VALUES (?, ?, 4, 9)",
                      {mine.to_string(), c.to_string()});
         }},
        {"a track gone", [&] { cat.set_available(a, false); }},
        {"a track back", [&] { cat.set_available(a, true); }},
        {"a track longer",
         [&] {
             cat.exec("UPDATE track SET duration_ms = duration_ms + 61000 WHERE id = ?",
                      {b.to_string()});
         }},
        {"Bob's made public",
         [&] { apply_playlist_update(state, op(bob), bobs, PlaylistUpdate{.is_public = true}); }},
        {"Alice joins Bob's library", [&] { cat.member(bob_library, alice); }},
        {"Alice leaves it",
         [&] {
             cat.exec("DELETE FROM library_member WHERE library_id = ? AND user_id = ?",
                      {bob_library.to_string(), alice.to_string()});
         }},
        {"a new playlist", [&] { stored({c}, "Second"); }},
        {"a rename",
         [&] { apply_playlist_update(state, op(alice), mine, PlaylistUpdate{.name = "Renamed"}); }},
        {"Bob disabled",
         [&] { cat.exec("UPDATE account SET disabled = 1 WHERE id = ?", {bob.to_string()}); }},
    };
    for (const auto& [what, write] : writes) {
        write();
        for (const bool include_public : {true, false}) {
            const std::string rows = from_rows(include_public);
            EXPECT_EQ(listed(include_public), rows) << "after " << what;
            EXPECT_EQ(listed(include_public), rows) << "kept, after " << what;
        }
    }
    // The second read of each step was the kept one.
    EXPECT_NE(catalog::kept<std::vector<storage::rows::PlaylistSummary>>(
                  cat.db(), storage::VerifiedKind::Playlist, alice, "summaries with public"),
              nullptr);
}

TEST(PlaylistOrder, MovesAndRemovalsCountVisibleEntriesOnly) {
    const Uuid A = Uuid::v4(), B = Uuid::v4(), C = Uuid::v4(), X = Uuid::v4();
    const VisibleSet visible{A, B, C};
    using List = std::vector<Uuid>;
    const struct {
        List ids;
        std::uint64_t from, to;
        std::optional<List> expected;
    } moves[] = {
        {{A, X, B}, 1, 1, List{A, B, X}},
        {{A, X, B}, 0, 1, List{X, B, A}},
        {{A, X, B, C}, 0, 2, List{X, B, C, A}},
        {{A, X, B, C}, 2, 0, List{C, A, X, B}},
        {{A, B}, 0, 2, std::nullopt},
        {{X, X}, 0, 0, std::nullopt},
        {{}, 0, 0, std::nullopt},
    };
    for (const auto& m : moves) {
        EXPECT_EQ(move_visible_entry(m.ids, visible, m.from, m.to), m.expected)
            << m.from << "->" << m.to;
    }
    EXPECT_EQ(remove_visible_entry({A, X, B}, visible, 1), (List{A, X}));
    EXPECT_EQ(remove_visible_entry({X, A}, visible, 0), (List{X}));
    EXPECT_EQ(remove_visible_entry({A, X}, visible, 1), std::nullopt);
}

TEST_F(Playlists, GuardedMovesChangeNothingOnAFailedCheck) {
    const Uuid playlist = stored({a, x, b, c});
    const auto change = [](std::uint64_t from, std::uint64_t to) {
        return OrderChange{Move{from, to}, std::nullopt};
    };
    const auto run = [&](const OrderChange& order, std::optional<Uuid> guard, const Uuid& account) {
        return rewrite_order(state, op(account), playlist, order, guard,
                             intent(playlist, order, guard));
    };
    EXPECT_EQ(failure_of([&] { run(change(0, 1), b, alice); }), util::ServiceError::Kind::Conflict);
    EXPECT_EQ(failure_of([&] { run(change(0, 3), std::nullopt, alice); }),
              util::ServiceError::Kind::Invalid);
    EXPECT_EQ(failure_of([&] { run(change(0, 0), std::nullopt, bob); }),
              util::ServiceError::Kind::NotFound);
    EXPECT_EQ(stored_ids(playlist), (std::vector<Uuid>{a, x, b, c}));

    const storage::rows::PlaylistItem moved = run(change(0, 2), a, alice);
    EXPECT_EQ(song_ids(moved), (std::vector<Uuid>{b, c, a}));
    EXPECT_EQ(stored_ids(playlist), (std::vector<Uuid>{x, b, c, a}));
    const OrderChange removal{std::nullopt, Remove{1}};
    EXPECT_EQ(song_ids(run(removal, c, alice)), (std::vector<Uuid>{b, a}));
    // The create, the move and the removal; the refused changes journalled nothing.
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM sync_event WHERE entity_id = '" + playlist.to_string() + "'"),
        3);
}

TEST(PlaylistNames, TrimmedCharactersAreCounted) {
    const std::string four_byte = "\xF0\x9F\x8E\xB5";
    std::string two_hundred;
    for (int i = 0; i < 200; ++i) {
        two_hundred += four_byte;
    }
    const std::pair<std::string, bool> cases[] = {
        {"  word  ", true},
        {"", false},
        {"   ", false},
        {"\t\t", false},
        {two_hundred, true},
        {two_hundred + "a", false},
        {std::string(200, 'x'), true},
        {"\xE3\x80\x80x\xE3\x80\x80", true},
    };
    for (const auto& [name, accepted] : cases) {
        EXPECT_EQ(failure_of([&] { validate_name(name); }),
                  accepted ? std::nullopt : std::optional(util::ServiceError::Kind::Invalid))
            << name;
    }
}

TEST(PrintableLabels, BytesAreCountedAndControlsRefused) {
    const std::string e_acute = "\xC3\xA9";
    std::string two_byte_127, two_byte_128;
    for (int i = 0; i < 127; ++i) {
        two_byte_127 += e_acute;
    }
    two_byte_128 = two_byte_127 + e_acute;
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
        {two_byte_127, true},
        {two_byte_128, false},
        {"a\tb", false},
        {"a\x7F", false},
        {"a\xC2\x85", false},
        {" inner space ", true},
        {"nb\xC2\xA0sp", true},
    };
    for (const auto& [label, ok] : cases) {
        EXPECT_EQ(util::is_printable_label(label), ok) << label;
    }
}

} // namespace
} // namespace tarnwick::services::playlists
