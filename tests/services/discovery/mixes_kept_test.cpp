// The mixes read through their remembered answers against the mixes selected afresh: after random
// plays (the account's, another's, now-playing reports), deleted plays, stars and unstars,
// tracks made unavailable and available, arriving, re-credited, re-tagged and re-dated, a
// membership removed and given back, and the clock moved (by hours, past a local midnight, and
// onto the very moments at which a window's cut-off passes a stored time), the listing and every
// mix equal the fresh ones, for several options; and a remembered mix is really the one kept,
// until a write to what it read or the moment its window moves on.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "catalog/reads_fixture.hpp"
#include "services/discovery/mixes.hpp"
#include "storage/plays/play_rollups.hpp"
#include "storage/plays/play_summary.hpp"
#include "util/service_error.hpp"

namespace tarnwick::services::discovery {
namespace {

using reads_test::TrackSpec;
using util::Uuid;

constexpr std::int64_t kOneDay = 86'400'000;
constexpr std::int64_t kHour = 3'600'000;
// 2026-12-15 12:00 UTC.
constexpr std::int64_t kKeptNow = 20'802LL * kOneDay + 12 * kHour;

// A listing as text: each mix's id, kind, genre, decade, count and covers.
std::string describe(const std::vector<storage::mixes::MixSummary>& listed) {
    std::string out;
    for (const auto& m : listed) {
        out += m.id + " " + m.kind + " " + m.genre.value_or("-") + " " +
               (m.decade ? std::to_string(*m.decade) : "-") + " " + std::to_string(m.track_count);
        for (const auto& hash : m.artwork_hashes) {
            out += " " + hash.substr(0, 4);
        }
        out += "\n";
    }
    return out;
}

// One mix as text: its summary and its songs in order, or "not found".
std::string describe_mix(const storage::Database& db, const Uuid& account, const std::string& id,
                         const MixOptions& options, std::int64_t now, Source source) {
    try {
        const Mix mix = load_mix(db, account, id, options, now, source);
        std::string out = describe({mix.summary});
        for (const auto& song : mix.songs) {
            out += song.id.to_string().substr(24) + " ";
        }
        return out;
    } catch (const util::ServiceError& e) {
        if (e.kind() != util::ServiceError::Kind::NotFound) {
            throw;
        }
        return "not found";
    }
}

class KeptMixes : public ::testing::Test {
protected:
    void SetUp() override {
        me = cat.account("me");
        other = cat.account("other");
        mine = cat.library("mine", me);
        shared = cat.library("shared", other);
        cat.member(shared, me);
        closed = cat.library("closed", other); // never the account's
        for (const Uuid& library : {mine, shared, closed}) {
            Library l{library, {}, {}};
            for (const char* name : {"Band", "Solo", "Duo"}) {
                l.artists.push_back(cat.artist(library, name));
            }
            for (const char* genre : {"Rock", "Jazz", "Pop", "Folk"}) {
                std::string canonical = genre;
                canonical[0] = static_cast<char>(canonical[0] - 'A' + 'a');
                l.genres.push_back(cat.genre(library, genre, canonical));
            }
            libs.push_back(std::move(l));
        }
        for (int i = 0; i < 45; ++i) {
            add_track(static_cast<std::size_t>(i) % libs.size());
        }
        for (int i = 0; i < 60; ++i) {
            play();
        }
        for (int i = 0; i < 40; ++i) {
            star();
        }
    }

    struct Library {
        Uuid id;
        std::vector<Uuid> artists;
        std::vector<Uuid> genres;
    };
    struct Track {
        Uuid id;
        std::size_t lib;
    };

    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    }
    bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

    // A moment near one of the windows' edges as seen from `now` (30 and 90 days back), or
    // within the last days.
    std::int64_t some_time() {
        const std::int64_t jitter = static_cast<std::int64_t>(pick(12 * 60)) * 60'000 - 6 * kHour;
        switch (pick(3)) {
        case 0:
            return now - 90 * kOneDay + jitter;
        case 1:
            return now - 30 * kOneDay + jitter;
        default:
            return now - static_cast<std::int64_t>(pick(20 * 24)) * kHour;
        }
    }

    void add_track(std::size_t lib) {
        static const std::optional<std::int64_t> years[] = {std::nullopt, 1975, 1979,
                                                            1984,         1998, 2003};
        TrackSpec spec;
        spec.title = "t" + std::to_string(tracks.size());
        spec.year = years[pick(std::size(years))];
        spec.available = chance(85);
        spec.created_at = chance(50) ? some_time() : now - 400 * kOneDay;
        spec.artwork = reads_test::hash_of("0123456789abcdef"[pick(16)]);
        const Uuid t = cat.track(libs[lib].id, spec);
        if (chance(80)) {
            cat.credit(libs[lib].id, t, libs[lib].artists[pick(libs[lib].artists.size())], "artist",
                       0);
        }
        for (const Uuid& genre : libs[lib].genres) {
            if (chance(35)) {
                cat.tag(libs[lib].id, t, genre);
            }
        }
        tracks.push_back({t, lib});
    }

    Track& any_track() { return tracks[pick(tracks.size())]; }

    void play() { cat.play(chance(80) ? me : other, any_track().id, some_time(), chance(85)); }

    // A star of a track now, long ago or near the 30 days' edge.
    void star() {
        const Uuid t = any_track().id;
        const std::int64_t at = chance(30) ? now - 200 * kOneDay : some_time();
        cat.exec("INSERT INTO user_star (user_id, entity_type, entity_id, starred_at) VALUES (?, "
                 "'track', ?, ?) ON CONFLICT DO UPDATE SET starred_at = excluded.starred_at",
                 {me.to_string(), t.to_string(), std::to_string(at)});
    }

    void recount(const Uuid& user, const Uuid& track) {
        auto conn = cat.db().acquire();
        storage::plays::recount_track_plays(*conn, user.to_string(), track.to_string());
        storage::plays::recount_album_plays(*conn, user.to_string(), track.to_string());
    }

    // The moments at which a mix or the offers may change with the clock alone, from the rows,
    // of each kind of edge: the first moment a stored time is past its window (a listen, a
    // track's latest listen, a star, an arrival), then the day's (the UTC day's second
    // millisecond, when the offers' day sums start a day later, and each listener's midnight);
    // each sorted.
    static constexpr std::size_t kEdgeKinds = 5;
    static constexpr const char* kEdgeNames[kEdgeKinds] = {"listen", "latest listen", "star",
                                                           "arrival", "day"};
    std::vector<std::int64_t> edges(std::size_t kind) {
        std::vector<std::int64_t> out;
        const std::string who = me.to_string();
        const auto past = [&](const std::string& sql, std::int64_t length) {
            auto conn = cat.db().acquire();
            auto stmt = conn->prepare(sql);
            while (stmt.step()) {
                out.push_back(stmt.row().integer(0) + length + 1);
            }
        };
        switch (kind) {
        case 0:
            past("SELECT played_at FROM play_event WHERE submission = 1 AND user_id = '" + who +
                     "'",
                 90 * kOneDay);
            break;
        case 1:
            past("SELECT last_played_at FROM play_summary WHERE user_id = '" + who + "'",
                 90 * kOneDay);
            break;
        case 2:
            past("SELECT starred_at FROM user_star WHERE user_id = '" + who + "'", 30 * kOneDay);
            break;
        case 3:
            past("SELECT created_at FROM track WHERE is_available = 1", 30 * kOneDay);
            break;
        default:
            for (std::int64_t day = now / kOneDay - 3; day <= now / kOneDay + 3; ++day) {
                out.push_back(day * kOneDay + 1);
                for (const auto& options : option_sets) {
                    out.push_back(day * kOneDay -
                                  std::int64_t{options.utc_offset_minutes} * 60'000);
                }
            }
            break;
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The fresh mixes of the first options, as one text.
    std::string fresh_mixes() {
        std::string out = describe(list_mixes(cat.db(), me, option_sets[0], now, Source::Fresh));
        for (const char* id :
             {"most-played", "never-played", "forgotten-favourites", "recently-added"}) {
            out += describe_mix(cat.db(), me, id, option_sets[0], now, Source::Fresh);
        }
        return out;
    }

    // Every option's listing and mixes through the kept answers equal the fresh ones; asked
    // twice, so that the second is a kept one.
    void expect_kept_equal_fresh(const std::string& when) {
        SCOPED_TRACE(when);
        for (const auto& options : option_sets) {
            SCOPED_TRACE(options.limit);
            const std::string fresh =
                describe(list_mixes(cat.db(), me, options, now, Source::Fresh));
            for (int ask = 0; ask < 2; ++ask) {
                EXPECT_EQ(describe(list_mixes(cat.db(), me, options, now)), fresh);
            }
            std::set<std::string> ids = {"most-played",    "never-played", "forgotten-favourites",
                                         "recently-added", "genre:rock",   "decade:1970"};
            for (const auto& m : list_mixes(cat.db(), me, options, now, Source::Fresh)) {
                ids.insert(m.id);
            }
            for (const auto& id : ids) {
                SCOPED_TRACE(id);
                const std::string one = describe_mix(cat.db(), me, id, options, now, Source::Fresh);
                for (int ask = 0; ask < 2; ++ask) {
                    EXPECT_EQ(describe_mix(cat.db(), me, id, options, now, Source::Kept), one);
                }
                seen_songs += one.size() > 40 ? 1 : 0;
            }
        }
    }

    static inline const storage::mixes::MixKind kKinds[] = {
        storage::mixes::MixKind::most_played(),          storage::mixes::MixKind::never_played(),
        storage::mixes::MixKind::forgotten_favourites(), storage::mixes::MixKind::recently_added(),
        storage::mixes::MixKind::of_genre("rock"),       storage::mixes::MixKind::of_decade(1970),
    };

    reads_test::Catalogue cat;
    std::mt19937 rng{20261220};
    std::int64_t now = kKeptNow;
    Uuid me;
    Uuid other;
    Uuid mine;
    Uuid shared;
    Uuid closed;
    std::vector<Library> libs;
    std::vector<Track> tracks;
    std::vector<MixOptions> option_sets;
    std::size_t seen_songs = 0;
    std::size_t changed_at_edge[kEdgeKinds] = {};
};

TEST_F(KeptMixes, EqualTheFreshMixesThroughRandomWritesAndTime) {
    MixOptions small;
    small.limit = 4;
    small.utc_offset_minutes = 600;
    MixOptions only_shared;
    only_shared.libraries = {shared};
    only_shared.utc_offset_minutes = -300;
    option_sets = {MixOptions{}, small, only_shared};
    expect_kept_equal_fresh("as made");

    for (int round = 0; round < 40; ++round) {
        std::string done;
        for (int step = 0; step < 3; ++step) {
            Track& t = any_track();
            const std::string id = t.id.to_string();
            switch (pick(14)) {
            case 0:
            case 1:
                done += " play";
                play();
                break;
            case 2: {
                done += " plays deleted";
                const Uuid& who = chance(80) ? me : other;
                cat.exec("DELETE FROM play_event WHERE user_id = ? AND track_id = ?",
                         {who.to_string(), id});
                recount(who, t.id);
                break;
            }
            case 3:
                done += " star";
                star();
                break;
            case 4:
                done += " unstar";
                cat.exec("DELETE FROM user_star WHERE user_id = ? AND entity_id = ?",
                         {me.to_string(), id});
                break;
            case 5:
                done += " availability";
                cat.exec("UPDATE track SET is_available = 1 - is_available WHERE id = ?", {id});
                break;
            case 6:
                done += " membership";
                cat.set_member(shared, me, !chance(50));
                break;
            case 7:
                done += " arrival";
                add_track(pick(libs.size()));
                break;
            case 8:
                done += " credits";
                cat.exec("DELETE FROM track_participant WHERE track_id = ?", {id});
                cat.credit(libs[t.lib].id, t.id,
                           libs[t.lib].artists[pick(libs[t.lib].artists.size())], "artist", 0);
                break;
            case 9:
                done += " genre links";
                if (chance(50)) {
                    cat.exec("INSERT INTO track_genre (track_id, genre_id, library_id) VALUES (?, "
                             "?, ?) ON CONFLICT DO NOTHING",
                             {id, libs[t.lib].genres[pick(libs[t.lib].genres.size())].to_string(),
                              libs[t.lib].id.to_string()});
                } else {
                    cat.exec("DELETE FROM track_genre WHERE track_id = ?", {id});
                }
                break;
            case 10:
                done += " year";
                cat.exec(
                    "UPDATE track SET year = ? WHERE id = ?",
                    {chance(20) ? std::nullopt : std::optional(std::to_string(1970 + pick(40))),
                     id});
                break;
            case 11:
            case 12: {
                // The clock alone moves, onto the next moments at which an edge of one kind
                // comes (or just before them), or back to just before the last one; what was
                // kept stays kept but for the answers those moments end.
                const std::size_t kind = pick(kEdgeKinds);
                for (int move = 0; move < 4; ++move) {
                    const auto at = edges(kind);
                    const auto next = std::upper_bound(at.begin(), at.end(), now);
                    const std::string before = fresh_mixes();
                    if (chance(25) && next != at.begin() && *(next - 1) > now - 200 * kOneDay) {
                        now = *(next - 1) - 1;
                        done += " back";
                    } else if (next != at.end() && *next < now + 200 * kOneDay) {
                        now = *next - (chance(25) ? 1 : 0);
                        done += " on";
                    } else {
                        continue;
                    }
                    done += std::string(" to a ") + kEdgeNames[kind] + " edge";
                    changed_at_edge[kind] += fresh_mixes() != before ? 1 : 0;
                    expect_kept_equal_fresh("round " + std::to_string(round) + ":" + done);
                }
                break;
            }
            default:
                done += " later";
                now += static_cast<std::int64_t>(pick(30)) * kHour +
                       static_cast<std::int64_t>(pick(60)) * 60'000;
                break;
            }
        }
        expect_kept_equal_fresh("round " + std::to_string(round) + ":" + done);
    }
    for (std::size_t kind = 0; kind < kEdgeKinds; ++kind) {
        EXPECT_GT(changed_at_edge[kind], 0u)
            << "no mix changed at an edge of a " << kEdgeNames[kind];
    }
    EXPECT_GT(seen_songs, 100u) << "the mixes were mostly empty";
}

// A remembered mix is the one kept: a write that moves no counter leaves it as it was, a
// counted write to a table only another mix read leaves it too, and at the moment its window's
// cut-off passes a stored time (an arrival leaving the last 30 days) it is selected again.
TEST_F(KeptMixes, AreKeptUntilAWriteToWhatTheyReadOrTheirWindowMovesOn) {
    cat.exec("DELETE FROM track");
    tracks.clear();
    TrackSpec spec;
    spec.title = "arrived 30 days ago less 5 s";
    spec.created_at = kKeptNow - 30 * kOneDay + 5000;
    const Uuid edge = cat.track(mine, spec);
    spec.title = "arrived long ago";
    spec.created_at = kKeptNow - 400 * kOneDay;
    const Uuid old_one = cat.track(mine, spec);
    const MixOptions options;
    const auto recent = [&](std::int64_t at, Source source) {
        return describe_mix(cat.db(), me, "recently-added", options, at, source);
    };
    const std::string first = recent(kKeptNow, Source::Kept);
    EXPECT_NE(first.find(edge.to_string().substr(24)), std::string::npos);

    cat.exec_uncounted("UPDATE track SET created_at = " + std::to_string(kKeptNow - 1000) +
                       " WHERE id = '" + old_one.to_string() + "'");
    EXPECT_NE(recent(kKeptNow, Source::Fresh), first);
    EXPECT_EQ(recent(kKeptNow + 5000, Source::Kept), first) << "not kept";
    cat.star(me, "track", old_one,
             kKeptNow - 40 * kOneDay); // read by the forgotten favourites only
    EXPECT_EQ(recent(kKeptNow + 5000, Source::Kept), first) << "voided by a star";

    // The edge track leaves the window; the next answer is selected again, and holds the moved
    // track.
    const std::string later = recent(kKeptNow + 5001, Source::Kept);
    EXPECT_EQ(later, recent(kKeptNow + 5001, Source::Fresh));
    EXPECT_EQ(later.find(edge.to_string().substr(24)), std::string::npos);
    EXPECT_NE(later.find(old_one.to_string().substr(24)), std::string::npos);
}

} // namespace
} // namespace tarnwick::services::discovery
