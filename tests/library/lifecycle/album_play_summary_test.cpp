// The per-(account, album) play summary against the rows it sums, on a generated catalogue after
// random play reports, rescans that move played tracks to other albums (and retitle them), purges
// of tracks, an account's deletion and the rebuild its migration makes: the summary's rows, every
// album row's play count and last play, and the frequent album list all equal what the play log,
// the track rows and the album rows give.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "catalog/albums.hpp"
#include "catalog/apply.hpp"
#include "catalog/credits.hpp"
#include "catalog/identity.hpp"
#include "library/lifecycle/library_purge.hpp"
#include "library/lifecycle/lifecycle_support.hpp"
#include "services/accounts/accounts.hpp"
#include "services/scrobbling/scrobble_enqueue.hpp"
#include "storage/database.hpp"
#include "storage/migrations.hpp"

namespace tarnwick::lifecycle_test {
namespace {

namespace purge = library::lifecycle;
using purge::PurgeSelection;

constexpr std::int64_t kT = 1'797'502'000'000;

class AlbumPlaySummaryTest : public LifecycleTest {
protected:
    std::vector<std::string> lines(const std::string& sql) {
        std::vector<std::string> out;
        auto conn = cat_.db().acquire();
        auto stmt = conn->prepare(sql);
        for (storage::Row row : stmt.rows()) {
            out.emplace_back(row.text(0));
        }
        return out;
    }

    // The summary's rows, and the same sums made from the log and the tracks' albums.
    std::vector<std::string> summary() {
        return lines("SELECT user_id || ' ' || album_id || ' ' || play_count || ' ' || "
                     "last_played_at || ' ' || title FROM album_play_summary ORDER BY user_id, "
                     "album_id");
    }
    std::vector<std::string> from_log() {
        return lines("SELECT e.user_id || ' ' || t.album_id || ' ' || COUNT(*) || ' ' || "
                     "MAX(e.played_at) || ' ' || al.title FROM play_event e JOIN track t ON t.id = "
                     "e.track_id JOIN album al ON al.id = t.album_id WHERE e.submission = 1 GROUP "
                     "BY e.user_id, t.album_id ORDER BY e.user_id, t.album_id");
    }

    // The frequent list as the account reads it, and the list made from the log: every album
    // it sees with an available track and a play, by plays (descending), title, id.
    std::vector<std::string> frequent_read(const Uuid& account) {
        catalog::AlbumListQuery query;
        query.list_type = catalog::AlbumListType::Frequent;
        query.limit = -1;
        std::vector<std::string> out;
        for (const auto& album : catalog::list_albums(cat_.db(), account, query)) {
            out.push_back(album.id.to_string() + " " + std::to_string(album.play_count) + " " +
                          std::to_string(album.last_played_at.value_or(-1)));
        }
        return out;
    }
    std::vector<std::string> frequent_from_log(const Uuid& account) {
        return lines(
            "SELECT al.id || ' ' || COUNT(*) || ' ' || MAX(e.played_at) FROM play_event e JOIN "
            "track t ON t.id = e.track_id JOIN album al ON al.id = t.album_id JOIN "
            "library_member m ON m.library_id = al.library_id AND m.user_id = e.user_id WHERE "
            "e.user_id = '" +
            account.to_string() +
            "' AND e.submission = 1 AND EXISTS (SELECT 1 FROM track ta WHERE ta.album_id = al.id "
            "AND ta.is_available = 1) GROUP BY al.id ORDER BY COUNT(*) DESC, al.title COLLATE "
            "NOCASE, al.id");
    }

    void expect_in_step(const std::vector<Uuid>& accounts, const std::string& when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(summary(), from_log());
        for (const auto& account : accounts) {
            EXPECT_EQ(frequent_read(account), frequent_from_log(account));
        }
    }

    void report(const Uuid& account, const std::vector<std::pair<Uuid, std::int64_t>>& plays,
                bool submission) {
        auto guard = storage::write_lock(cat_.db());
        auto tx = storage::begin_immediate(cat_.db());
        for (const auto& [track, at] : plays) {
            services::scrobbling::record_play(*tx, account, track, submission, at, Uuid::v4(),
                                              std::nullopt);
        }
        tx.commit();
    }

    // A rescan of the track's file that finds it tagged with another album (made by the scan's
    // own writer when it is new).
    void retag(const Uuid& track, const std::string& album_title) {
        catalog::ExtractedTrack file;
        file.relative_path =
            text("SELECT relative_path FROM track WHERE id = ?", {track.to_string()})
                .value_or("x.flac");
        file.file_size = 100;
        file.file_modified_at = 2;
        file.quick_hash = std::string(64, 'a');
        file.full_hash = std::string(64, 'b');
        file.title = "retagged";
        file.duration_ms = 1000;
        file.lyrics_hash = std::string(64, 'c');
        file.album_title = album_title;
        file.album_artist = "Someone";
        const auto rules = catalog::PidRules::of(cat_.db());
        auto guard = storage::write_lock(cat_.db());
        auto tx = storage::begin_immediate(cat_.db());
        const auto decisions = catalog::load_credit_decisions(*tx, library_);
        const catalog::ApplyItem item{file, track, false, std::nullopt};
        catalog::apply_catalog_track_in_transaction(*tx, {.library_id = library_,
                                                          .rules = rules,
                                                          .decisions = decisions,
                                                          .now = 5,
                                                          .item = item});
        tx.commit();
    }
};

TEST_F(AlbumPlaySummaryTest, EqualsTheLogThroughReportsRescansPurgesDeletionsAndTheRebuild) {
    std::mt19937 random(20261224);
    const Uuid fan = cat_.account("fan");
    const Uuid other = cat_.account("other");
    const Uuid leaving = cat_.account("leaving");
    for (const auto& account : {fan, other, leaving}) {
        cat_.member(library_, account);
    }
    const Uuid elsewhere = cat_.library("Two", owner_);
    cat_.member(elsewhere, fan);
    // Six albums in two libraries (two share a title; the last one's tracks go missing after
    // they were played), 48 tracks, a few without an album.
    std::vector<Uuid> albums;
    for (int i = 0; i < 6; ++i) {
        albums.push_back(
            cat_.album(i % 3 == 2 ? elsewhere : library_, i == 1   ? "Shared"
                                                          : i == 4 ? "shared"
                                                                   : "Album " + std::to_string(i)));
    }
    std::vector<Uuid> tracks;
    for (int i = 0; i < 48; ++i) {
        const std::size_t a = static_cast<std::size_t>(i) % albums.size();
        const Uuid& library = a % 3 == 2 ? elsewhere : library_;
        tracks.push_back(
            cat_.track(library, {.title = "t" + std::to_string(i),
                                 .album = i % 11 == 10 ? std::nullopt : std::optional(albums[a])}));
    }
    const std::vector<Uuid> accounts = {fan, other, leaving};
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };

    std::set<std::string> purged;
    for (int round = 0; round < 12; ++round) {
        // Play reports: submissions (ties on time and on counts included) and now-playing ones.
        for (const auto& account : accounts) {
            std::vector<std::pair<Uuid, std::int64_t>> plays;
            const std::size_t many = 1 + pick(20);
            for (std::size_t i = 0; i < many; ++i) {
                const Uuid& track = tracks[pick(tracks.size())];
                if (!purged.contains(track.to_string())) {
                    const bool seen =
                        count(
                            "SELECT COUNT(*) FROM track t JOIN library_member m ON "
                            "m.library_id = t.library_id WHERE t.id = ? AND t.is_available = 1 AND "
                            "m.user_id = ?",
                            {track.to_string(), account.to_string()}) > 0;
                    if (seen) {
                        plays.emplace_back(track, kT + static_cast<std::int64_t>(pick(500)));
                    }
                }
            }
            report(account, plays, pick(4) != 0);
        }
        // A rescan moves a track (played or not) to another album, a new one or none.
        for (int i = 0; i < 2; ++i) {
            const Uuid& track = tracks[pick(tracks.size())];
            if (!purged.contains(track.to_string()) &&
                text("SELECT library_id FROM track WHERE id = ?", {track.to_string()}) ==
                    library_.to_string()) {
                // The same album in another written form takes that title.
                retag(track, (pick(2) == 0 ? "Retagged " : "RETAGGED ") + std::to_string(pick(3)));
            }
        }
        if (round == 4) {
            for (std::size_t i = 5; i < tracks.size(); i += albums.size()) {
                cat_.set_available(tracks[i], false);
            }
        }
        if (round % 4 == 3) {
            // A purge of two missing tracks of the first library.
            std::vector<Uuid> doomed;
            for (int i = 0; i < 2; ++i) {
                const Uuid& track = tracks[pick(tracks.size())];
                if (!purged.contains(track.to_string()) &&
                    text("SELECT library_id FROM track WHERE id = ?", {track.to_string()}) ==
                        library_.to_string()) {
                    cat_.exec("UPDATE track SET is_available = 0 WHERE id = ?",
                              {track.to_string()});
                    doomed.push_back(track);
                }
            }
            if (doomed.size() == 2 && doomed[0] == doomed[1]) {
                doomed.pop_back();
            }
            if (!doomed.empty()) {
                purge::purge_tracks(state_, owner_, false, library_, PurgeSelection::listed(doomed),
                                    services::Millis{0});
                for (const auto& track : doomed) {
                    purged.insert(track.to_string());
                }
            }
        }
        expect_in_step({fan, other}, "round " + std::to_string(round));
    }
    ASSERT_GT(count("SELECT COUNT(*) FROM album_play_summary"), 5);

    // An account's deletion takes its plays in batches (each recounting what it played), then
    // its rows.
    services::accounts::delete_account(cat_.db(), admin_, "leaving");
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM album_play_summary WHERE user_id = ?", {leaving.to_string()}),
        0);
    expect_in_step({fan, other}, "after the account's deletion");

    // The migration's rebuild from the per-track summary gives the same rows.
    const auto before = summary();
    const auto migrations = storage::embedded_migrations();
    const auto step = std::find_if(migrations.begin(), migrations.end(),
                                   [](const auto& m) { return m.version == 20261224000000; });
    ASSERT_NE(step, migrations.end());
    {
        auto conn = cat_.db().acquire();
        conn->exec("DROP TABLE album_play_summary");
        conn->exec(std::string(step->sql));
    }
    EXPECT_EQ(summary(), before);
    expect_in_step({fan, other}, "after the rebuild");
}

} // namespace
} // namespace tarnwick::lifecycle_test
