#include "services/library/folder_store.hpp"
#include "services/library/library_folders.hpp"

#include "catalog/read_support.hpp"
#include "catalog/reads_fixture.hpp"
#include "util/service_error.hpp"
#include "util/service_error_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tarnwick::services::library {
namespace {

using reads_test::Catalogue;
using reads_test::TrackSpec;
using testing::failure_of;
using util::Uuid;
using Kind = util::ServiceError::Kind;

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// One library owned by alice, with bob a listener and carol a manager; dave belongs nowhere.
// A second library of alice's stands beside it.
class LibraryFolders : public ::testing::Test {
protected:
    void SetUp() override {
        alice = cat.account("alice");
        bob = cat.account("bob");
        carol = cat.account("carol");
        dave = cat.account("dave");
        library = cat.library("Music", alice);
        other = cat.library("Other", alice);
        cat.member(library, bob, "listener");
        cat.member(library, carol, "manager");
    }

    storage::rows::FiledFolder create(const std::string& name,
                                      std::optional<Uuid> parent = std::nullopt,
                                      const Uuid* as = nullptr, const Uuid* in = nullptr) {
        return create_folder(db(), as ? *as : alice, in ? *in : library,
                             json::CreateFolderRequest{name, parent});
    }

    // A chain of `levels` folders, the first at the root; answers them top down.
    std::vector<Uuid> chain(int levels, const std::string& prefix = "level") {
        std::vector<Uuid> ids;
        std::optional<Uuid> parent;
        for (int i = 1; i <= levels; ++i) {
            ids.push_back(create(prefix + std::to_string(i), parent).id);
            parent = ids.back();
        }
        return ids;
    }

    json::FolderPatch patch(std::optional<std::string> name,
                            std::optional<std::optional<Uuid>> parent = std::nullopt) {
        json::FolderPatch p;
        p.name = std::move(name);
        if (parent) {
            p.parent_id.state = *parent ? json::PatchValue<Uuid>::State::Value
                                        : json::PatchValue<Uuid>::State::Null;
            p.parent_id.value = parent->value_or(Uuid{});
        }
        return p;
    }

    std::int64_t place(std::vector<Uuid> ids, std::optional<Uuid> folder,
                       const Uuid* as = nullptr) {
        return place_tracks(db(), as ? *as : alice, library, ids, folder);
    }

    std::int64_t count(const std::string& sql) {
        auto conn = db().acquire();
        return conn->prepare(sql).scalar_int().value_or(-1);
    }

    std::optional<std::string> text(const std::string& sql) {
        auto conn = db().acquire();
        return conn->prepare(sql).scalar_text();
    }

    std::optional<std::string> folder_of(const Uuid& track) {
        return text("SELECT folder_id FROM track_placement WHERE track_id='" + track.to_string() +
                    "'");
    }

    const storage::Database& db() const { return cat.db(); }

    Catalogue cat;
    Uuid alice, bob, carol, dave, library, other;
};

TEST_F(LibraryFolders, CreateStoresTheTrimmedNameAtTheRoot) {
    const storage::rows::FiledFolder rock = create("  Rock \t");
    EXPECT_EQ(rock.name, "Rock");
    EXPECT_FALSE(rock.parent_id);
    EXPECT_EQ(rock.track_count, 0);
    EXPECT_EQ(text("SELECT name_key || '|' || created_by || '|' || (created_at = updated_at) FROM "
                   "library_folder"),
              "rock|" + alice.to_string() + "|1");
}

TEST_F(LibraryFolders, RefusedNamesAreInvalidBeforeAnyLookup) {
    const std::string refused[] = {
        "",         "   ",    "\u00A0\u3000",   "a\tb",
        "a\u0085b", "x\x7Fy", repeat("a", 121), repeat("\u6F22", 121),
    };
    const Uuid unknown = Uuid::v4();
    for (const auto& name : refused) {
        // A library that does not exist and a caller who may not write both still get Invalid.
        EXPECT_EQ(failure_of([&] { create(name, std::nullopt, &dave, &unknown); }), Kind::Invalid)
            << name;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_folder"), 0);
    EXPECT_EQ(create(" " + repeat("\u6F22", 120) + " ").name, repeat("\u6F22", 120));
}

TEST_F(LibraryFolders, SiblingNamesCollideByTheirLowerCaseKey) {
    const Uuid rock = create("Rock").id;
    const Uuid jazz = create("Jazz").id;
    EXPECT_EQ(failure_of([&] { create("rock"); }), Kind::Conflict);
    create("\u00C9t\u00E9", rock);
    EXPECT_EQ(failure_of([&] { create("\u00C9T\u00C9", rock); }), Kind::Conflict);
    EXPECT_EQ(failure_of([&] { create("\u00E9t\u00E9", rock); }), Kind::Conflict);
    // Another parent, the root, and another library are other sibling sets.
    EXPECT_NO_THROW(create("\u00C9T\u00C9", jazz));
    EXPECT_NO_THROW(create("\u00C9t\u00E9"));
    EXPECT_NO_THROW(create("Rock", std::nullopt, nullptr, &other));
    // No normalisation: a combining accent and the sharp s keep keys of their own.
    EXPECT_NO_THROW(create("E\u0301t\u00E9", rock));
    create("Stra\u00DFe");
    EXPECT_NO_THROW(create("Strasse"));
    // The full mapping: capital I with dot above keeps its dot, a word-final sigma is final.
    create("\u0130stanbul");
    create("\u039F\u0394\u039F\u03A3");
    EXPECT_EQ(text("SELECT name_key FROM library_folder WHERE name='\u0130stanbul'"),
              "i\u0307stanbul");
    EXPECT_EQ(text("SELECT name_key FROM library_folder WHERE name='\u039F\u0394\u039F\u03A3'"),
              "\u03BF\u03B4\u03BF\u03C2");
}

TEST_F(LibraryFolders, DepthStopsAtSixteenLevels) {
    const auto ids = chain(16);
    auto conn = db().acquire();
    EXPECT_EQ(folder_depth(*conn, ids.front()), 1);
    EXPECT_EQ(folder_depth(*conn, ids.back()), 16);
    EXPECT_EQ(folder_depth(*conn, Uuid::v4()), 0);
    EXPECT_EQ(failure_of([&] { create("deeper", ids.back()); }), Kind::Invalid);
    EXPECT_NO_THROW(create("beside", ids[14]));
}

TEST_F(LibraryFolders, ALibraryHoldsAtMostFiveThousandFolders) {
    // 4,998 rows written directly, then the last two through the service.
    cat.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4998) "
             "INSERT INTO library_folder (id, library_id, parent_id, name, name_key, created_by, "
             "created_at, updated_at) SELECT lower(hex(randomblob(16))), ?, NULL, 'f' || i, "
             "'f' || i, 'x', 1, 1 FROM n",
             {library.to_string()});
    const Uuid parent = create("parent").id;
    EXPECT_NO_THROW(create("last", parent));
    EXPECT_EQ(failure_of([&] { create("one too many"); }), Kind::Invalid);
    EXPECT_EQ(failure_of([&] { create("one too many", parent); }), Kind::Invalid);
    // Renames and moves are not creates.
    EXPECT_EQ(update_folder(db(), alice, parent, patch("renamed", std::optional<Uuid>())).name,
              "renamed");
    EXPECT_NO_THROW(create("elsewhere", std::nullopt, nullptr, &other));
}

TEST_F(LibraryFolders, OnlyOwnersAndManagersWrite) {
    const Uuid rock = create("Rock").id;
    const Uuid track = cat.track(library, TrackSpec{.title = "t"});
    struct Caller {
        const Uuid* who;
        std::optional<Kind> refusal;
    };
    const Caller callers[] = {
        {&carol, std::nullopt},
        {&bob, Kind::Forbidden},
        {&dave, Kind::NotFound},
    };
    for (const auto& c : callers) {
        const auto who = *c.who;
        EXPECT_EQ(failure_of([&] { create("New", std::nullopt, &who); }), c.refusal);
        EXPECT_EQ(failure_of([&] { update_folder(db(), who, rock, patch("Rock")); }), c.refusal);
        EXPECT_EQ(failure_of([&] { place({track}, rock, &who); }), c.refusal);
        EXPECT_EQ(failure_of([&] { place({}, std::nullopt, &who); }), c.refusal);
    }
    // Reads are open to every member, closed to strangers, administrators included.
    EXPECT_EQ(folder_tree(db(), bob, library).folders.size(), 2u);
    EXPECT_EQ(folder_tracks(db(), bob, library, rock, {}, {}).size(), 1u);
    cat.exec("UPDATE account SET role='admin' WHERE id=?", {dave.to_string()});
    EXPECT_EQ(failure_of([&] { folder_tree(db(), dave, library); }), Kind::NotFound);
    EXPECT_EQ(failure_of([&] { folder_tracks(db(), dave, library, std::nullopt, {}, {}); }),
              Kind::NotFound);
    EXPECT_EQ(failure_of([&] { delete_folder(db(), bob, rock); }), Kind::Forbidden);
    EXPECT_EQ(failure_of([&] { delete_folder(db(), dave, rock); }), Kind::NotFound);
    EXPECT_EQ(failure_of([&] { folder_tree(db(), alice, Uuid::v4()); }), Kind::NotFound);
}

TEST_F(LibraryFolders, AStoredRoleOutsideTheThreeIsInvalid) {
    const Uuid rock = create("Rock").id;
    {
        auto conn = db().acquire();
        conn->exec("PRAGMA ignore_check_constraints = ON");
        conn->exec("UPDATE library_member SET role='boss' WHERE user_id='" + carol.to_string() +
                   "'");
        conn->exec("PRAGMA ignore_check_constraints = OFF");
    }
    EXPECT_EQ(failure_of([&] { delete_folder(db(), carol, rock); }), Kind::Invalid);
    EXPECT_EQ(failure_of([&] { create("New", std::nullopt, &carol); }), Kind::Invalid);
}

TEST_F(LibraryFolders, AParentMustBeAFolderOfTheSameLibrary) {
    const Uuid foreign = create("Foreign", std::nullopt, nullptr, &other).id;
    EXPECT_EQ(failure_of([&] { create("child", foreign); }), Kind::NotFound);
    EXPECT_EQ(failure_of([&] { create("child", Uuid::v4()); }), Kind::NotFound);
    const Uuid mine = create("Mine").id;
    EXPECT_EQ(failure_of([&] { update_folder(db(), alice, mine, patch({}, foreign)); }),
              Kind::NotFound);
}

TEST_F(LibraryFolders, MovesKeepTheTreeAcyclicAndWithinSixteenLevels) {
    const Uuid rock = create("Rock").id;
    const Uuid child = create("Child", rock).id;
    const Uuid grandchild = create("Grandchild", child).id; // Rock's subtree is 3 high
    EXPECT_EQ(failure_of([&] { update_folder(db(), alice, rock, patch({}, rock)); }),
              Kind::Invalid);
    EXPECT_EQ(failure_of([&] { update_folder(db(), alice, rock, patch({}, grandchild)); }),
              Kind::Invalid);

    const auto deep = chain(14, "deep");
    EXPECT_EQ(failure_of([&] { update_folder(db(), alice, rock, patch({}, deep[13])); }),
              Kind::Invalid);
    const storage::rows::FiledFolder moved = update_folder(db(), alice, rock, patch({}, deep[12]));
    EXPECT_EQ(moved.parent_id, deep[12]);
    auto conn = db().acquire();
    EXPECT_EQ(folder_depth(*conn, grandchild), 16);
    // Absent keeps the parent; null goes to the root.
    EXPECT_EQ(update_folder(db(), alice, child, patch("Renamed")).parent_id, rock);
    EXPECT_FALSE(update_folder(db(), alice, child, patch({}, std::optional<Uuid>())).parent_id);
    EXPECT_EQ(folder_depth(*conn, grandchild), 2);
}

TEST_F(LibraryFolders, AMoveToTheRootRefusesASubtreeOverSixteenHigh) {
    // A tree no write through the service can make: 17 levels stored directly.
    const auto ids = chain(16);
    const Uuid tail = Uuid::v4();
    cat.exec("INSERT INTO library_folder (id, library_id, parent_id, name, name_key, created_by, "
             "created_at, updated_at) VALUES (?, ?, ?, 'tail', 'tail', 'x', 1, 1)",
             {tail.to_string(), library.to_string(), ids.back().to_string()});
    const Uuid top = ids.front();
    EXPECT_EQ(
        failure_of([&] { update_folder(db(), alice, top, patch({}, std::optional<Uuid>())); }),
        Kind::Invalid);
    EXPECT_NO_THROW(update_folder(db(), alice, ids[1], patch({}, std::optional<Uuid>())));
}

TEST_F(LibraryFolders, RenamesAndMovesCheckTheNameTheFolderWillHave) {
    const Uuid rock = create("Rock").id;
    const Uuid jazz = create("Jazz").id;
    const Uuid blues = create("Blues", rock).id;
    create("Blues", jazz);
    create("Soul", jazz);
    // Its own name in another case is no conflict with itself.
    const storage::rows::FiledFolder upper = update_folder(db(), alice, rock, patch("ROCK"));
    EXPECT_EQ(upper.name, "ROCK");
    EXPECT_EQ(text("SELECT name_key FROM library_folder WHERE id='" + rock.to_string() + "'"),
              "rock");
    EXPECT_EQ(failure_of([&] { update_folder(db(), alice, rock, patch("jazz")); }), Kind::Conflict);
    EXPECT_EQ(failure_of([&] { update_folder(db(), alice, blues, patch({}, jazz)); }),
              Kind::Conflict);
    EXPECT_EQ(failure_of([&] { update_folder(db(), alice, blues, patch("soul", jazz)); }),
              Kind::Conflict);
    const storage::rows::FiledFolder moved =
        update_folder(db(), alice, blues, patch("Delta Blues", jazz));
    EXPECT_EQ(moved.parent_id, jazz);
    EXPECT_EQ(moved.name, "Delta Blues");
    EXPECT_EQ(failure_of([&] { update_folder(db(), alice, Uuid::v4(), patch("x")); }),
              Kind::NotFound);
    EXPECT_EQ(failure_of([&] { update_folder(db(), dave, Uuid::v4(), patch("\t")); }),
              Kind::Invalid);
}

TEST_F(LibraryFolders, AnEmptyPatchStillRewritesUpdatedAt) {
    const Uuid rock = create("Rock").id;
    cat.exec("UPDATE library_folder SET updated_at=5");
    const storage::rows::FiledFolder same = update_folder(db(), alice, rock, json::FolderPatch{});
    EXPECT_EQ(same.name, "Rock");
    EXPECT_GT(count("SELECT updated_at FROM library_folder"), 5);
}

TEST_F(LibraryFolders, DeleteUnfilesTheWholeSubtree) {
    const auto ids = chain(16);
    const Uuid kept = create("Kept").id;
    const Uuid top_track = cat.track(library, TrackSpec{.title = "top"});
    const Uuid deep_track = cat.track(library, TrackSpec{.title = "deep"});
    const Uuid gone_track = cat.track(library, TrackSpec{.title = "gone"});
    const Uuid kept_track = cat.track(library, TrackSpec{.title = "kept"});
    place({top_track}, ids.front());
    place({deep_track, gone_track}, ids.back());
    place({kept_track}, kept);
    cat.set_available(gone_track, false); // unavailable tracks are unfiled too

    EXPECT_EQ(delete_folder(db(), carol, ids.front()), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_folder"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track_placement"), 1);
    EXPECT_EQ(folder_tree(db(), alice, library).unfiled_track_count, 2);
    EXPECT_EQ(failure_of([&] { delete_folder(db(), alice, ids.front()); }), Kind::NotFound);
    EXPECT_EQ(delete_folder(db(), alice, kept), 1);
}

TEST_F(LibraryFolders, PlacementIsAllOrNothing) {
    const Uuid a = create("A").id;
    const Uuid b = create("B").id;
    const Uuid one = cat.track(library, TrackSpec{.title = "one"});
    const Uuid two = cat.track(library, TrackSpec{.title = "two"});
    const Uuid missing = cat.track(library, TrackSpec{.title = "missing", .available = false});
    const Uuid foreign = cat.track(other, TrackSpec{.title = "foreign"});

    EXPECT_EQ(place({two, one, two}, a), 2);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT placed_at) FROM track_placement"), 1);
    // One bad id anywhere in the batch changes nothing, for filing and unfiling alike.
    for (const Uuid& bad : {missing, foreign, Uuid::v4()}) {
        EXPECT_EQ(failure_of([&] { place({one, bad}, b); }), Kind::NotFound);
        EXPECT_EQ(failure_of([&] { place({one, bad}, std::nullopt); }), Kind::NotFound);
        EXPECT_EQ(folder_of(one), a.to_string());
    }
    const Uuid foreign_folder = create("F", std::nullopt, nullptr, &other).id;
    EXPECT_EQ(failure_of([&] { place({one}, foreign_folder); }), Kind::NotFound);
    EXPECT_EQ(failure_of([&] { place({}, foreign_folder); }), Kind::NotFound);

    // Filing a filed track moves it and refreshes who filed it.
    EXPECT_EQ(place({one}, b, &carol), 1);
    EXPECT_EQ(folder_of(one), b.to_string());
    EXPECT_EQ(
        text("SELECT placed_by FROM track_placement WHERE track_id='" + one.to_string() + "'"),
        carol.to_string());
    // Unfiling counts every distinct id, filed or not.
    const Uuid loose = cat.track(library, TrackSpec{.title = "loose"});
    EXPECT_EQ(place({one, loose}, std::nullopt), 2);
    EXPECT_FALSE(folder_of(one));
    EXPECT_EQ(folder_of(two), a.to_string());
    EXPECT_EQ(place({}, a), 0);
}

TEST_F(LibraryFolders, PlacementTakesAtMostFiveHundredIdsCountedAsSent) {
    const Uuid folder = create("A").id;
    std::vector<Uuid> tracks;
    for (int i = 0; i < 500; ++i) {
        tracks.push_back(Uuid::v4());
    }
    cat.exec("INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, "
             "quick_hash, full_hash, title, duration_ms, is_available, created_at, updated_at) "
             "SELECT value, ?, value, 1, 1, ?, ?, value, 1, 1, 1, 1 FROM json_each(?)",
             {library.to_string(), reads_test::hash_of('a'), reads_test::hash_of('b'),
              catalog::id_array(tracks)});
    EXPECT_EQ(place(tracks, folder), 500);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track_placement"), 500);
    const std::vector<Uuid> copies(501, tracks.front());
    // The limit comes before anything else: a stranger is told Invalid too.
    EXPECT_EQ(failure_of([&] { place_tracks(db(), dave, Uuid::v4(), copies, folder); }),
              Kind::Invalid);
}

TEST_F(LibraryFolders, TheTreeIsOneFlatListInNaturalOrderWithAvailableCounts) {
    const Uuid disc10 = create("Disc 10").id;
    const Uuid disc2 = create("disc 2").id;
    const Uuid first_live = create("Live", disc10).id;
    const Uuid second_live = create("Live", disc2).id;
    const Uuid up = cat.track(library, TrackSpec{.title = "up"});
    const Uuid down = cat.track(library, TrackSpec{.title = "down"});
    cat.track(library, TrackSpec{.title = "loose"});
    cat.track(library, TrackSpec{.title = "lost", .available = false});
    place({up, down}, disc2);
    cat.set_available(down, false);

    const storage::rows::FiledTree tree = folder_tree(db(), bob, library);
    std::vector<std::string> names;
    for (const auto& f : tree.folders) {
        names.push_back(f.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"disc 2", "Disc 10", "Live", "Live"}));
    // Equal names stand in id order.
    EXPECT_LT(tree.folders[2].id.to_string(), tree.folders[3].id.to_string());
    EXPECT_TRUE(tree.folders[2].id == first_live || tree.folders[2].id == second_live);
    EXPECT_EQ(tree.folders[0].id, disc2);
    EXPECT_EQ(tree.folders[0].track_count, 1);
    EXPECT_FALSE(tree.folders[0].parent_id);
    EXPECT_EQ(tree.unfiled_track_count, 1);
    EXPECT_TRUE(folder_tree(db(), alice, other).folders.empty());
}

// The unfiled count is the library's own available tracks without a placement: filed tracks,
// unavailable ones (filed or not) and the other library's tracks (filed there or not) stay out.
TEST_F(LibraryFolders, TheUnfiledCountIsTheLibrarysOwnAvailableTracksWithoutAFolder) {
    const Uuid rock = create("Rock").id;
    const Uuid elsewhere = create("Elsewhere", std::nullopt, nullptr, &other).id;
    const Uuid filed = cat.track(library, TrackSpec{.title = "filed"});
    const Uuid filed_gone = cat.track(library, TrackSpec{.title = "filed gone"});
    cat.track(library, TrackSpec{.title = "loose"});
    cat.track(library, TrackSpec{.title = "loose gone", .available = false});
    const Uuid there = cat.track(other, TrackSpec{.title = "there"});
    cat.track(other, TrackSpec{.title = "there loose"});
    cat.track(other, TrackSpec{.title = "there too"});
    place({filed, filed_gone}, rock);
    place_tracks(db(), alice, other, std::vector<Uuid>{there}, elsewhere);
    cat.set_available(filed_gone, false);

    EXPECT_EQ(folder_tree(db(), alice, library).unfiled_track_count, 1);
    EXPECT_EQ(folder_tree(db(), alice, other).unfiled_track_count, 2);
}

TEST_F(LibraryFolders, ACorruptStoredIdIsInvalid) {
    create("Rock");
    cat.exec("UPDATE library_folder SET id='not-a-uuid'");
    EXPECT_EQ(failure_of([&] { folder_tree(db(), alice, library); }), Kind::Invalid);
}

// Tracks in album order: by album artist (a track without album by its own artist), album
// title, album, disc, number, title, then id.
TEST_F(LibraryFolders, AFolderPageListsItsOwnAvailableTracksInAlbumOrder) {
    const Uuid shelf = create("Shelf").id;
    const Uuid inner = create("Inner", shelf).id;
    const Uuid artist_b = cat.artist(library, "B Band");
    const Uuid album_b = cat.album(library, "Same", std::nullopt, artist_b);
    const Uuid album_b2 = cat.album(library, "Same", std::nullopt, artist_b);
    const Uuid b2_1 = cat.track(library, {.title = "z", .album = album_b2, .track_number = 1});
    const Uuid b_d2 =
        cat.track(library, {.title = "a", .album = album_b, .track_number = 1, .disc_number = 2});
    const Uuid b_10 =
        cat.track(library, {.title = "a", .album = album_b, .track_number = 10, .disc_number = 1});
    const Uuid b_2 =
        cat.track(library, {.title = "b", .album = album_b, .track_number = 2, .disc_number = 1});
    const Uuid loose = cat.track(library, {.title = "loose"});
    cat.exec("UPDATE track SET artist_display='A Artist' WHERE id=?", {loose.to_string()});
    const Uuid hidden = cat.track(library, {.title = "hidden", .album = album_b});
    const Uuid nested = cat.track(library, {.title = "nested"});
    const Uuid unfiled = cat.track(library, {.title = "unfiled"});
    place({b2_1, b_d2, b_10, b_2, loose, hidden}, shelf);
    place({nested}, inner);
    cat.set_available(hidden, false);

    const auto page = folder_tracks(db(), bob, library, shelf, {}, {});
    // Two albums of one title and artist stay apart, in id order.
    std::vector<Uuid> expected{loose};
    if (album_b.to_string() < album_b2.to_string()) {
        expected.insert(expected.end(), {b_2, b_10, b_d2, b2_1});
    } else {
        expected.insert(expected.end(), {b2_1, b_2, b_10, b_d2});
    }
    EXPECT_EQ(reads_test::ids_of(page), expected);
    EXPECT_EQ(reads_test::ids_of(folder_tracks(db(), bob, library, shelf, 1, 2)),
              std::vector<Uuid>(expected.begin() + 1, expected.begin() + 3));
    EXPECT_TRUE(folder_tracks(db(), bob, library, shelf, 5, {}).empty());
    EXPECT_EQ(reads_test::ids_of(folder_tracks(db(), bob, library, std::nullopt, {}, {})),
              std::vector<Uuid>{unfiled});
    EXPECT_TRUE(folder_tracks(db(), bob, library, create("Empty").id, {}, {}).empty());
    // A folder of another library is no folder of this one.
    const Uuid foreign = create("F", std::nullopt, nullptr, &other).id;
    EXPECT_EQ(failure_of([&] { folder_tracks(db(), alice, library, foreign, {}, {}); }),
              Kind::NotFound);
    EXPECT_EQ(failure_of([&] { folder_tracks(db(), alice, library, Uuid::v4(), {}, {}); }),
              Kind::NotFound);
}

TEST_F(LibraryFolders, PagingIsCheckedBeforeAccess) {
    const struct {
        std::optional<std::int64_t> offset;
        std::optional<std::int64_t> limit;
    } refused[] = {{{}, 0}, {{}, 501}, {{}, -1}, {-1, {}}};
    for (const auto& page : refused) {
        EXPECT_EQ(failure_of([&] {
                      folder_tracks(db(), dave, Uuid::v4(), Uuid::v4(), page.offset, page.limit);
                  }),
                  Kind::Invalid);
    }
    EXPECT_NO_THROW(folder_tracks(db(), alice, library, std::nullopt, 0, 500));
}

TEST_F(LibraryFolders, DeletingALibraryOrATrackLeavesNoOrphans) {
    const Uuid rock = create("Rock").id;
    create("Child", rock);
    const Uuid one = cat.track(library, TrackSpec{.title = "one"});
    const Uuid two = cat.track(library, TrackSpec{.title = "two"});
    place({one, two}, rock);
    cat.exec("DELETE FROM track WHERE id=?", {one.to_string()});
    EXPECT_EQ(count("SELECT COUNT(*) FROM track_placement"), 1);
    cat.exec("DELETE FROM library WHERE id=?", {library.to_string()});
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_folder"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track_placement"), 0);
}

} // namespace
} // namespace tarnwick::services::library
