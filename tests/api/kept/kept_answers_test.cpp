// The kept answers of the catalogue, the playlists and the user data through the one harness
// (storage/kept_answers_harness.hpp): the starred lists' heads and their carried album values,
// the songs' texts and their marks, the playlist listing and its entries, the favourites'
// standings and the sync snapshot's kept parts, each compared byte for byte with the same
// answer read through a handle that keeps nothing, after random stars, unstars, ratings, plays,
// changes of track rows, memberships, playlists and entries.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "api/catalog/catalog_json.hpp"
#include "api/kept/kept_writes.hpp"
#include "api/playlists/kept_listing.hpp"
#include "catalog/reads_fixture.hpp"
#include "catalog/songs.hpp"
#include "catalog/subsonic_reads.hpp"
#include "services/playlists/playlists.hpp"
#include "services/user_data/favorites.hpp"
#include "services/user_data/sync_snapshot.hpp"
#include "state/app_state.hpp"
#include "storage/kept_answers_harness.hpp"
#include "storage/sqlite.hpp"
#include "storage/sync/sync_signals.hpp"

namespace tarnwick {
namespace {

using kept_test::KeptAnswers;
using kept_test::KeptKind;
using kept_test::on_one;
using kept_test::pick;
using kept_test::Write;
using reads_test::Catalogue;
using reads_test::TrackSpec;
using storage::VerifiedKind;
using util::Uuid;

class KeptAnswersTest : public ::testing::Test {
protected:
    void SetUp() override {
        me = cat.account("me");
        other = cat.account("other");
        mine = cat.library("mine", me);
        shared = cat.library("shared", other);
        cat.member(shared, me);
        for (const Uuid& library : {mine, shared}) {
            const Uuid band = cat.artist(library, "Band");
            const Uuid solo = cat.artist(library, "Solo");
            artists.insert(artists.end(), {band, solo});
            for (const char* title : {"Alpha", "Beta"}) {
                const Uuid album = cat.album(library, title, 2001, band);
                cat.album_credit(library, album, band, 0);
                albums.push_back(album);
                for (int n = 0; n < 3; ++n) {
                    const Uuid track = cat.track(
                        library, TrackSpec{.title = std::string(title) + " " + std::to_string(n),
                                           .album = album,
                                           .track_number = n + 1});
                    cat.credit(library, track, n % 2 == 0 ? band : solo, "artist", 0);
                    tracks.push_back(track);
                }
            }
        }
        for (int i = 0; i < 3; ++i) {
            playlists.push_back(playlist(i % 2 == 0 ? me : other, i != 0));
            for (int k = 0; k < 4; ++k) {
                cat.exec("INSERT INTO playlist_track (playlist_id, track_id, position, added_at) "
                         "VALUES (?, ?, ?, 1)",
                         {playlists.back().to_string(),
                          tracks[(3 * i + 2 * k) % tracks.size()].to_string(), std::to_string(k)});
            }
        }
        fresh.emplace(kept_test::fresh_handle(cat.file()));
        state.db = std::make_shared<storage::Database>(cat.db());
        state.sync_notices = std::make_shared<storage::sync::SyncNotices>();
        fresh_state.db = std::make_shared<storage::Database>(*fresh);
        fresh_state.sync_notices = std::make_shared<storage::sync::SyncNotices>();
    }

    Uuid playlist(const Uuid& owner, bool is_public) {
        const Uuid id = Uuid::v4();
        cat.exec(
            "INSERT INTO playlist (id, owner_user_id, name, public, created_at, updated_at) "
            "VALUES (?, ?, 'List', ?, 1, ?)",
            {id.to_string(), owner.to_string(), is_public ? "1" : "0", std::to_string(++clock)});
        return id;
    }

    // The starred heads: artists, albums (their catalogue values carried, their marks read) and
    // the starred songs' ids.
    static std::string heads(const storage::Database& db, const Uuid& account) {
        const auto heads = catalog::shared_starred_heads(db, account, {});
        std::string out;
        for (const auto& [artist, album_count] : *heads->artists) {
            out += "artist " + artist.id.to_string() + " " + artist.name + " " +
                   std::to_string(album_count) + " " +
                   std::to_string(artist.starred_at.value_or(-1)) + "\n";
        }
        for (const auto& album : *heads->albums) {
            api::catalog::to_json(out, album);
            out += "\n";
        }
        for (const auto& id : heads->song_ids) {
            out += "song " + id.to_string() + "\n";
        }
        return out;
    }

    std::string song_texts(const storage::Database& db) {
        auto conn = db.acquire();
        const auto texts = catalog::load_song_texts(db, *conn, tracks, me);
        std::string out;
        for (std::size_t k = 0; k < texts.size(); ++k) {
            texts.append(out, k);
            out += "\n";
        }
        return out;
    }

    static std::string listing(const storage::Database& db, const Uuid& reader,
                               bool include_public) {
        auto conn = db.acquire();
        return *api::playlists::listing_answer(db, *conn, reader, include_public)->text;
    }

    // The snapshot's parts kept beside the playlists' text: favourites, ratings, history, shares.
    static std::string snapshot(const state::AppState& state, const Uuid& account) {
        const auto snap = services::user_data::load_snapshot(
            state, account, false,
            [](storage::Connection&,
               const std::shared_ptr<const storage::VerifiedCache::Counters>&) {});
        std::string out;
        for (const auto& star : snap.favorites) {
            out += "star " + star.entity_type + " " + star.entity_id.to_string() + " " +
                   std::to_string(star.starred_at) + "\n";
        }
        for (const auto& rating : snap.ratings) {
            out += "rating " + rating.entity_type + " " + rating.entity_id.to_string() + " " +
                   std::to_string(rating.rating) + " " + std::to_string(rating.updated_at) + "\n";
        }
        for (const auto& play : snap.history) {
            out += "play " + play.track_id.to_string() + " " + std::to_string(play.played_at) +
                   (play.submission ? " listen\n" : " now\n");
        }
        out += "shares " + std::to_string(snap.shares.size()) + "\n";
        return out;
    }

    std::vector<KeptKind> kinds() {
        return {
            {"starred heads",
             {VerifiedKind::StarredAlbumValues, VerifiedKind::StarredAlbumList,
              VerifiedKind::StarredArtistList, VerifiedKind::StarredSongIds},
             [&] { return heads(cat.db(), me); },
             [&] { return heads(*fresh, me); }},
            {"song texts",
             {VerifiedKind::SongValues, VerifiedKind::SongMarks},
             [&] { return song_texts(cat.db()); },
             [&] { return song_texts(*fresh); }},
            {"playlist listing",
             {VerifiedKind::PlaylistListing, VerifiedKind::PlaylistEntries},
             [&] { return listing(cat.db(), me, true) + listing(cat.db(), me, false); },
             [&] { return listing(*fresh, me, true) + listing(*fresh, me, false); }},
            {"sync snapshot",
             {VerifiedKind::FavoritesStanding, VerifiedKind::SyncSnapshotPart},
             [&] { return snapshot(state, me); },
             [&] { return snapshot(fresh_state, me); }},
        };
    }

    // The marks (stars, ratings, plays) come three times as often as the other writes: the
    // kept answers that outlive them are the ones that compare what they read again.
    std::vector<Write> writes() {
        auto all = structure_and_marks();
        for (std::size_t i = 0; i < 4; ++i) {
            all.push_back(all[i]);
            all.push_back(all[i]);
        }
        return all;
    }

    std::vector<Write> structure_and_marks() {
        const kept_test::Marks marks{cat, me, tracks, albums, artists, clock};
        return {
            marks.star(),
            marks.unstar(),
            marks.rate(),
            [&](std::mt19937& random) {
                cat.play(random() % 4 == 0 ? other : me, pick(random, tracks), ++clock * 1000);
                return std::string("play");
            },
            on_one(cat, "UPDATE track SET is_available = 1 - is_available WHERE id = ?", tracks,
                   "flip a track's availability"),
            on_one(cat, "UPDATE track SET title = title || 'x' WHERE id = ?", tracks,
                   "retitle a track"),
            on_one(cat, "UPDATE album SET title = title || 'y' WHERE id = ?", albums,
                   "retitle an album"),
            kept_test::flip_membership(cat, shared, me, member),
            kept_test::add_entry(cat, playlists, tracks, clock),
            on_one(cat,
                   "DELETE FROM playlist_track WHERE rowid IN (SELECT rowid FROM "
                   "playlist_track WHERE playlist_id = ? LIMIT 1)",
                   playlists, "remove an entry"),
            on_one(cat, "UPDATE playlist SET public = 1 - public WHERE id = ?", playlists,
                   "flip a playlist's visibility"),
        };
    }

    Catalogue cat;
    std::optional<storage::Database> fresh;
    state::AppState state;
    state::AppState fresh_state;
    Uuid me, other, mine, shared;
    std::vector<Uuid> artists, albums, tracks, playlists;
    bool member = true;
    std::int64_t clock = 100;
};

TEST_F(KeptAnswersTest, EveryKindEqualsItsFreshAnswerThroughRandomWrites) {
    KeptAnswers harness(cat.db(), kinds());
    harness.run(120, writes());
}

// One budget for every kind: past it the answers used longest ago go, and the store counts them.
TEST_F(KeptAnswersTest, TheBudgetLetsGoOfTheOldestAnswersOfAnyKind) {
    auto* cache = storage::verified_cache(cat.db());
    ASSERT_NE(cache, nullptr);
    for (const auto& kind : kinds()) {
        kind.kept();
    }
    std::size_t held = 0;
    for (const auto& of : cache->lasting_stats()) {
        held += of.bytes;
    }
    ASSERT_GT(held, 0u);
    cache->set_lasting_budget(held / 2);
    std::size_t after = 0;
    std::uint64_t evictions = 0;
    for (const auto& of : cache->lasting_stats()) {
        after += of.bytes;
        evictions += of.evictions;
    }
    EXPECT_LE(after, held / 2);
    EXPECT_GT(evictions, 0u);
    // What was let go is read again, the same.
    KeptAnswers(cat.db(), kinds()).expect_kept_equal_fresh("the budget halved");
}

} // namespace
} // namespace tarnwick
