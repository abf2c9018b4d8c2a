// Similar songs: the seed's artist, provider neighbours or local scores, and the draw in which
// the related artists take turns.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "api/catalog/artist_enrichment.hpp"
#include "catalog/derivations.hpp"
#include "catalog/random_writes.hpp"
#include "catalog/reads_fixture.hpp"
#include "library/scan/scan_job.hpp"
#include "remote/enrichment/providers.hpp"
#include "remote/enrichment/similar_songs.hpp"
#include "storage/deferred_indexes.hpp"
#include "storage/migrations.hpp"
#include "storage/rows_test_support.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"

namespace tarnwick {
namespace {

using reads_test::Catalogue;
using rows_test::service_kind_of;
using util::Uuid;

class SimilarSongs : public ::testing::Test {
protected:
    SimilarSongs() {
        state.db = std::make_shared<storage::Database>(cat.db());
        state.config = std::make_shared<config::Config>();
        state.services = services::build_domain_services(*state.config);
    }

    // Last.fm as the only provider (no lookup lanes: reads start nothing).
    void enable_lastfm() {
        config::MetadataSettings settings;
        settings.providers = {config::MetadataProvider::LastFm};
        settings.lastfm_key = "k";
        settings.lastfm_url = "http://127.0.0.1:9";
        remote::set_metadata_providers(
            *state.remote,
            remote::enrichment::metadata_providers_from_config(*state.db, settings, dir.path()));
    }

    void cache_neighbours(const std::string& provider, const std::string& name,
                          const std::string& outcome, const std::vector<std::string>& neighbours) {
        const std::string later = std::to_string(util::now_millis() + 3600000);
        cat.exec("INSERT INTO metadata_artist (provider, name_canonical, outcome, fetched_at, "
                 "expires_at) VALUES (?, ?, ?, 5, ?)",
                 {provider, name, outcome, later});
        for (std::size_t i = 0; i < neighbours.size(); ++i) {
            cat.exec("INSERT INTO metadata_artist_similar (provider, name_canonical, rank, "
                     "similar_name, similar_canonical, score) VALUES (?, ?, ?, ?, lower(?), 0.5)",
                     {provider, name, std::to_string(i), neighbours[i], neighbours[i]});
        }
    }

    // A song of the artist as track artist (on no album).
    Uuid song(const Uuid& artist, std::optional<std::int64_t> year = std::nullopt) {
        const Uuid t = cat.track(lib, {.title = "t", .year = year});
        cat.credit(lib, t, artist, "artist", 0);
        return t;
    }

    // How many drawn songs each artist (first track artist) has.
    static std::map<std::string, int>
    per_artist(const std::vector<storage::rows::SongItem>& songs) {
        std::map<std::string, int> out;
        for (const auto& s : songs) {
            ++out[s.artist_id->to_string()];
        }
        return out;
    }

    Catalogue cat;
    storage::testing::TempDir dir;
    state::AppState state;
    Uuid user = cat.account("user");
    Uuid lib = cat.library("Music", user);
    Uuid seed = cat.artist(lib, "Seed");
};

TEST_F(SimilarSongs, SeedsAndCounts) {
    const Uuid bare_album = cat.album(lib, "No artist");
    const Uuid bare_track = cat.track(lib, {.title = "uncredited"});
    const Uuid seed_album = cat.album(lib, "Seed album", std::nullopt, seed);
    const Uuid on_album = cat.track(lib, {.title = "a", .album = seed_album});
    cat.album_credit(lib, seed_album, seed, 0);
    const Uuid credited = song(seed);
    const Uuid stranger = cat.account("stranger");
    const auto kind = [&](const Uuid& who, const Uuid& id, std::uint64_t count) {
        return service_kind_of([&] { remote::enrichment::similar_songs(state, who, id, count); });
    };
    EXPECT_EQ(kind(user, Uuid::v4(), 501), util::ServiceError::Kind::Invalid);
    EXPECT_EQ(kind(user, Uuid::v4(), 1), util::ServiceError::Kind::NotFound);
    EXPECT_EQ(kind(stranger, seed, 0), util::ServiceError::Kind::NotFound);
    EXPECT_TRUE(remote::enrichment::similar_songs(state, user, seed, 0).empty());
    EXPECT_TRUE(remote::enrichment::similar_songs(state, user, bare_album, 5).empty());
    EXPECT_TRUE(remote::enrichment::similar_songs(state, user, bare_track, 5).empty());
    EXPECT_EQ(remote::enrichment::similar_songs(state, user, seed, 500).size(), 2u);
    // An album or a track stands for its artist: the seed's two songs, nothing else. A
    // track credited only through its album artist names no artist.
    EXPECT_TRUE(remote::enrichment::similar_songs(state, user, on_album, 5).empty());
    for (const Uuid& id : {seed_album, credited}) {
        const auto songs = remote::enrichment::similar_songs(state, user, id, 10);
        std::set<std::string> got;
        for (const auto& s : songs) {
            got.insert(s.id.to_string());
        }
        EXPECT_EQ(got, (std::set<std::string>{on_album.to_string(), credited.to_string()}))
            << id.to_string();
    }
}

TEST_F(SimilarSongs, LocalScores) {
    const std::int64_t hour = 3600000;
    const Uuid rock = cat.genre(lib, "Rock", "rock");
    const Uuid jazz = cat.genre(lib, "Jazz", "jazz");
    const Uuid pop = cat.genre(lib, "Pop", "pop");
    // Seed tracks: 2000 and 2010 (mean 2005), genres rock and jazz.
    const Uuid s1 = song(seed, 2000);
    const Uuid s2 = song(seed, 2010);
    cat.tag(lib, s1, rock);
    cat.tag(lib, s2, jazz);
    // Duo, credited on both seed tracks: co-credits 2 (6), both genres (4), heard within
    // 30 minutes after the first seed play through the second (1), mean year 2005 (2).
    const Uuid duo = cat.artist(lib, "Duo");
    cat.credit(lib, s1, duo, "artist", 1);
    cat.credit(lib, s2, duo, "artist", 1);
    // Genre shares rock and jazz, not pop (4); mean year 2003 (2).
    const Uuid genre = cat.artist(lib, "Genre");
    for (const Uuid& g : {rock, jazz, pop}) {
        const Uuid t = song(genre, 2003);
        cat.tag(lib, t, g);
    }
    // Later is heard after both seed plays twice (4 counts, capped at 5) and its year 2013
    // is 8 years off (1). Late comes 1 ms after both windows, or unsubmitted: no candidate.
    const Uuid later = cat.artist(lib, "Later");
    const Uuid late = cat.artist(lib, "Late");
    const Uuid later_song = song(later, 2013);
    const Uuid late_song = song(late);
    cat.play(user, s1, 10 * hour);
    cat.play(user, s2, 10 * hour + 60000);
    cat.play(user, later_song, 10 * hour + 120000);
    cat.play(user, later_song, 10 * hour + 1800000);
    cat.play(user, late_song, 10 * hour + 60000 + 1800001);
    cat.play(user, late_song, 10 * hour + 1000, false);
    // A composer credit and an unavailable track give nothing.
    const Uuid gone = cat.artist(lib, "Gone");
    const Uuid gone_song = song(gone, 2005);
    cat.credit(lib, s1, gone, "composer", 2);
    cat.tag(lib, gone_song, rock);
    cat.set_available(gone_song, false);
    auto conn = state.db->acquire();
    const auto ranked = remote::enrichment::local_neighbours(*conn, user, "seed");
    using Ranked = std::vector<std::pair<std::string, std::int64_t>>;
    EXPECT_EQ(ranked, (Ranked{{"duo", 13}, {"genre", 6}, {"later", 5}}));
}

TEST_F(SimilarSongs, NoGenresNoYears) {
    // Seed tracks without genre or year: only co-credits count, whatever the others carry.
    const Uuid s = song(seed);
    const Uuid rock = cat.genre(lib, "Rock", "rock");
    const Uuid other = cat.artist(lib, "Other");
    cat.credit(lib, s, other, "artist", 1);
    cat.tag(lib, song(other, 2000), rock);
    auto conn = state.db->acquire();
    using Ranked = std::vector<std::pair<std::string, std::int64_t>>;
    EXPECT_EQ(remote::enrichment::local_neighbours(*conn, user, "seed"), (Ranked{{"other", 3}}));
}

TEST_F(SimilarSongs, OnlyTheSeedsLatestPlaysLookForward) {
    const std::int64_t hour = 3600000;
    const Uuid s1 = song(seed);
    const Uuid s2 = song(seed);
    const Uuid early = song(cat.artist(lib, "Early"));
    const Uuid later = song(cat.artist(lib, "Later"));
    const Uuid unsent = song(cat.artist(lib, "Unsent"));
    // The seed's 501st latest play is followed by Early; its 500 latest alternate between its
    // two tracks an hour apart, the last followed by Later; a now-playing report of the seed
    // after them all, followed by Unsent, is no play.
    cat.play(user, s1, hour);
    cat.play(user, early, hour + 60000);
    cat.exec("WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 499) "
             "INSERT INTO play_event (user_id, track_id, submission, played_at) SELECT ?1, CASE "
             "WHEN n % 2 = 0 THEN ?2 ELSE ?3 END, 1, ?4 + n * ?5 FROM s",
             {user.to_string(), s1.to_string(), s2.to_string(), std::to_string(100 * hour),
              std::to_string(hour)});
    cat.play(user, later, 100 * hour + 499 * hour + 60000);
    cat.play(user, s1, 1000 * hour, false);
    cat.play(user, unsent, 1000 * hour + 60000);
    auto conn = state.db->acquire();
    using Ranked = std::vector<std::pair<std::string, std::int64_t>>;
    EXPECT_EQ(remote::enrichment::local_neighbours(*conn, user, "seed"), (Ranked{{"later", 1}}));
}

TEST_F(SimilarSongs, TiesByNameAndOnlyTwenty) {
    const Uuid s = song(seed);
    for (int i = 0; i < 25; ++i) {
        const std::string name = "N" + std::string(1, static_cast<char>('y' - i));
        cat.credit(lib, s, cat.artist(lib, name), "artist", i + 1);
    }
    auto conn = state.db->acquire();
    const auto ranked = remote::enrichment::local_neighbours(*conn, user, "seed");
    ASSERT_EQ(ranked.size(), 20u);
    EXPECT_EQ(ranked.front(), (std::pair<std::string, std::int64_t>{"na", 3}));
    EXPECT_EQ(ranked.back().first, "nt");
}

TEST_F(SimilarSongs, YearPointsDecideTheTwentiethPlaceAtTheScoreBoundary) {
    // Seed tracks of 2000 without genres. Nineteen artists credited on all three lead (9, and 2
    // for their year); M1 and M2, credited on two and otherwise heard of in 1900, score 6. B1
    // and C1 are only heard after the seed (four and three times) and are of the seed's year:
    // B1 reaches 6 with its year points and passes the Ms by its name; C1's 5 stays below.
    const std::int64_t hour = 3600000;
    const Uuid s1 = song(seed, 2000);
    const Uuid s2 = song(seed, 2000);
    const Uuid s3 = song(seed, 2000);
    std::vector<std::string> leaders;
    for (int i = 0; i < 19; ++i) {
        const std::string name = "A" + std::to_string(10 + i);
        const Uuid a = cat.artist(lib, name);
        for (const Uuid& s : {s1, s2, s3}) {
            cat.credit(lib, s, a, "artist", i + 1);
        }
        leaders.push_back("a" + std::to_string(10 + i));
    }
    for (const std::string name : {"M1", "M2"}) {
        const Uuid m = cat.artist(lib, name);
        cat.credit(lib, s1, m, "artist", name == "M1" ? 30 : 31);
        cat.credit(lib, s2, m, "artist", name == "M1" ? 30 : 31);
        for (int i = 0; i < 3; ++i) {
            song(m, 1900);
        }
    }
    const Uuid b_song = song(cat.artist(lib, "B1"), 2000);
    const Uuid c_song = song(cat.artist(lib, "C1"), 2000);
    cat.play(user, s1, 10 * hour);
    for (int i = 1; i <= 4; ++i) {
        cat.play(user, b_song, 10 * hour + i * 60000);
    }
    for (int i = 1; i <= 3; ++i) {
        cat.play(user, c_song, 10 * hour + i * 60000 + 1000);
    }
    auto conn = state.db->acquire();
    using Ranked = std::vector<std::pair<std::string, std::int64_t>>;
    Ranked expected;
    for (const auto& name : leaders) {
        expected.emplace_back(name, 11);
    }
    expected.emplace_back("b1", 6);
    EXPECT_EQ(remote::enrichment::local_neighbours(*conn, user, "seed"), expected);
}

TEST_F(SimilarSongs, ArtistsTakeTurns) {
    // The seed and four co-credited artists with three songs each.
    std::vector<Uuid> group{seed};
    const Uuid shared = song(seed);
    for (const char* name : {"One", "Two", "Three", "Four"}) {
        group.push_back(cat.artist(lib, name));
        cat.credit(lib, shared, group.back(), "artist", static_cast<int>(group.size()));
    }
    for (const Uuid& artist : group) {
        for (int i = artist == seed ? 1 : 0; i < 3; ++i) {
            song(artist);
        }
    }
    for (int round = 0; round < 5; ++round) {
        const auto ten = per_artist(remote::enrichment::similar_songs(state, user, seed, 10));
        ASSERT_EQ(ten.size(), 5u);
        for (const auto& [artist, n] : ten) {
            EXPECT_EQ(n, 2);
        }
        const auto eight = per_artist(remote::enrichment::similar_songs(state, user, seed, 8));
        ASSERT_EQ(eight.size(), 5u);
        for (const auto& [artist, n] : eight) {
            EXPECT_TRUE(n == 1 || n == 2);
        }
    }
}

// A track takes its turn in the group of its first track artist (by position) among the related
// names, else of its album's first album artist among them; unlisted artists, unavailable tracks
// and other accounts' libraries give nothing. The groups here hold one, two and three tracks, so
// five songs are one of the first, both of the second and two of the third every time, and
// three are one of each.
TEST_F(SimilarSongs, EachTrackTakesItsTurnInItsFirstListedArtistsGroup) {
    const Uuid a = cat.artist(lib, "A");
    const Uuid b = cat.artist(lib, "B");
    const Uuid unlisted = cat.artist(lib, "X");
    const Uuid both = cat.album(lib, "Both", std::nullopt, a);
    cat.album_credit(lib, both, a, 0);
    cat.album_credit(lib, both, b, 1);
    const auto track = [&](std::vector<Uuid> artists, std::optional<Uuid> album = std::nullopt,
                           bool available = true) {
        const Uuid t = cat.track(lib, {.title = "t", .album = album, .available = available});
        for (std::size_t i = 0; i < artists.size(); ++i) {
            cat.credit(lib, t, artists[i], "artist", static_cast<int>(i));
        }
        return t;
    };
    const std::map<std::string, char> group{
        {track({unlisted, seed, a}).to_string(), 's'}, // the first listed artist, not the first
        {track({unlisted}, both).to_string(), 'a'},    // no listed track artist: the album's first
        {track({a}).to_string(), 'a'},
        {track({b}, both).to_string(), 'b'}, // a listed track artist before the album's
        {track({b, a}).to_string(), 'b'},
        {track({b}).to_string(), 'b'},
    };
    track({a}, std::nullopt, false);
    const Uuid other_owner = cat.account("other");
    const Uuid other_lib = cat.library("Other", other_owner);
    const Uuid elsewhere = cat.track(other_lib, {.title = "elsewhere"});
    cat.credit(other_lib, elsewhere, cat.artist(other_lib, "A"), "artist", 0);
    enable_lastfm();
    cache_neighbours("lastfm", "seed", "hit", {"A", "B"});
    const auto drawn = [&](std::uint64_t count) {
        std::map<char, int> out;
        for (const auto& song : remote::enrichment::similar_songs(state, user, seed, count)) {
            const auto found = group.find(song.id.to_string());
            ++out[found == group.end() ? '?' : found->second];
        }
        return out;
    };
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(drawn(3), (std::map<char, int>{{'a', 1}, {'b', 1}, {'s', 1}}));
        EXPECT_EQ(drawn(5), (std::map<char, int>{{'a', 2}, {'b', 2}, {'s', 1}}));
    }
    EXPECT_EQ(drawn(500), (std::map<char, int>{{'a', 2}, {'b', 3}, {'s', 1}}));
    // The same draw while a large first scan has the track indexes only readers use dropped
    // (the draw's candidates name one of them with INDEXED BY).
    {
        auto guard = storage::write_lock(cat.db());
        auto tx = storage::begin_immediate(cat.db());
        ASSERT_EQ(storage::defer_indexes(*tx, library::scan::deferrable_track_indexes),
                  library::scan::deferrable_track_indexes.size());
        tx.commit();
    }
    EXPECT_EQ(drawn(3), (std::map<char, int>{{'a', 1}, {'b', 1}, {'s', 1}}));
    EXPECT_EQ(drawn(500), (std::map<char, int>{{'a', 2}, {'b', 3}, {'s', 1}}));
}

TEST_F(SimilarSongs, ProviderNeighboursReplaceLocalOnes) {
    const Uuid s = song(seed);
    const Uuid co = cat.artist(lib, "Co");
    cat.credit(lib, s, co, "artist", 1);
    song(co);
    const Uuid far = cat.artist(lib, "Far");
    const Uuid far_song = song(far);
    enable_lastfm();
    // A neighbour list naming no visible artist: the local neighbour is used.
    cache_neighbours("lastfm", "seed", "hit", {"Nobody"});
    auto songs = remote::enrichment::similar_songs(state, user, seed, 10);
    EXPECT_EQ(per_artist(songs).count(co.to_string()), 1u);
    EXPECT_EQ(per_artist(songs).count(far.to_string()), 0u);
    // One visible neighbour: only the seed and it, however short the list.
    cat.exec("INSERT INTO metadata_artist_similar (provider, name_canonical, rank, similar_name, "
             "similar_canonical, score) VALUES ('lastfm', 'seed', 5, 'Far', 'far', 0.1)");
    songs = remote::enrichment::similar_songs(state, user, seed, 10);
    std::set<std::string> ids;
    for (const auto& song : songs) {
        ids.insert(song.id.to_string());
    }
    EXPECT_EQ(ids, (std::set<std::string>{s.to_string(), far_song.to_string()}));
}

// The neighbours read through the genres and years a library's derivation keeps per artist
// name are those its track rows give: on a generated catalogue of three libraries (one not the
// account's) sharing names, with several artist rows of one name, after the first derivation,
// after random changes to tracks, credits, genre links and names (owed, then derived again), and
// after the migration's rebuild.
TEST_F(SimilarSongs, DerivedNameSummariesGiveTheNeighboursTheTrackRowsGive) {
    std::mt19937 random(20261227);
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const Uuid other = cat.account("other");
    const Uuid shared = cat.library("shared", other);
    cat.member(shared, user);
    const Uuid closed = cat.library("closed", other);
    const Uuid libraries[] = {lib, shared, closed};
    const char* const names[] = {"Seed", "Ann", "Ben", "Cal", "Dee", "Eve", "ANN"};
    const auto lines = [&](const std::string& sql) {
        auto conn = cat.db().acquire();
        auto stmt = conn->prepare(sql);
        std::vector<std::string> out;
        while (stmt.step()) {
            out.emplace_back(stmt.row().text(0));
        }
        return out;
    };
    const auto lines_of_name = [&](const Uuid& artist) {
        return lines("SELECT canonical_name FROM artist WHERE id = '" + artist.to_string() + "'")
            .at(0);
    };
    const char* const genre_names[] = {"Rock", "Jazz", "Pop"};
    std::vector<std::pair<Uuid, Uuid>> artists{{lib, seed}}; // (library, artist row)
    std::vector<std::pair<Uuid, Uuid>> genres;               // (library, genre row)
    for (const auto& library : libraries) {
        for (const char* name : names) {
            if (library != lib || std::string(name) != "Seed") {
                artists.emplace_back(library, cat.artist(library, name));
            }
        }
        for (const char* name : genre_names) {
            std::string canonical = name;
            std::transform(canonical.begin(), canonical.end(), canonical.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            genres.emplace_back(library, cat.genre(library, name, canonical));
        }
    }
    const std::optional<std::int64_t> years[] = {std::nullopt, 1975, 1979, 1984, 1990, 2003};
    std::vector<std::pair<Uuid, Uuid>> tracks; // (library, track)
    std::int64_t at = 3600000;
    const auto credit_some = [&](const Uuid& library, const Uuid& track, std::int64_t from) {
        for (std::int64_t position = from; position < from + 2; ++position) {
            const auto& [in, artist] = artists[pick(artists.size())];
            // An artist row a derivation removed (nothing credited it) is passed over.
            if (in == library) {
                cat.exec("INSERT OR IGNORE INTO track_participant (track_id, artist_id, "
                         "library_id, role, position) SELECT ?1, ?2, ?3, ?4, ?5 WHERE EXISTS "
                         "(SELECT 1 FROM artist WHERE id = ?2)",
                         {track.to_string(), artist.to_string(), library.to_string(),
                          pick(4) == 0 ? "composer" : "artist", std::to_string(position)});
            }
        }
    };
    const auto add_track = [&](const Uuid& library) {
        const Uuid t = cat.track(library, {.title = "t" + std::to_string(tracks.size()),
                                           .year = years[pick(std::size(years))],
                                           .available = pick(5) != 0});
        credit_some(library, t, 0);
        for (const auto& [in, genre] : genres) {
            if (in == library && pick(3) == 0) {
                cat.tag(library, t, genre);
            }
        }
        if (pick(2) == 0) {
            at += 60000 * static_cast<std::int64_t>(1 + pick(40));
            cat.play(user, t, at);
        }
        tracks.emplace_back(library, t);
    };
    for (int i = 0; i < 90; ++i) {
        add_track(libraries[static_cast<std::size_t>(i) % 3]);
    }
    // In each library a track of 1990 credited to both rows named "ann", in rock: counted once.
    for (std::size_t l = 0; l < std::size(libraries); ++l) {
        const Uuid t = cat.track(libraries[l], {.title = "both", .year = 1990});
        std::int64_t position = 0;
        for (const auto& [in, artist] : artists) {
            if (in == libraries[l] && lines_of_name(artist) == "ann") {
                cat.credit(in, t, artist, "artist", position++);
            }
        }
        cat.tag(libraries[l], t, genres[l * std::size(genre_names)].second);
        tracks.emplace_back(libraries[l], t);
    }

    const auto derive = [&] { reads_test::derive_libraries(cat, libraries); };
    using Ranked = std::vector<std::pair<std::string, std::int64_t>>;
    // Every name's neighbours as read now, and as read with every library owing (from the
    // track rows) in a transaction that is rolled back.
    const auto neighbours = [&](storage::Connection& conn) {
        std::vector<Ranked> out;
        for (const char* name : {"seed", "ann", "ben", "cal", "dee", "eve"}) {
            out.push_back(remote::enrichment::local_neighbours(conn, user, name));
        }
        return out;
    };
    const auto check = [&](const std::string& when, bool derived) {
        SCOPED_TRACE(when);
        EXPECT_EQ(lines("SELECT COUNT(*) FROM library WHERE derivations_owed <> 0"),
                  std::vector<std::string>{derived ? "0" : "3"});
        if (derived) {
            EXPECT_EQ(lines("SELECT library_id || ' ' || genre_name || ' ' || artist_name FROM "
                            "artist_name_genre ORDER BY 1"),
                      lines("SELECT DISTINCT g.library_id || ' ' || g.canonical_name || ' ' || "
                            "a.canonical_name FROM track_genre tg JOIN genre g ON g.id = "
                            "tg.genre_id JOIN track t ON t.id = tg.track_id JOIN "
                            "track_participant tp ON tp.track_id = t.id AND tp.role = 'artist' "
                            "JOIN artist a ON a.id = tp.artist_id WHERE t.is_available = 1 ORDER "
                            "BY 1"));
            EXPECT_EQ(lines("SELECT library_id || ' ' || artist_name || ' ' || year_sum || ' ' || "
                            "year_tracks FROM artist_name_years ORDER BY 1"),
                      lines("SELECT library_id || ' ' || name || ' ' || SUM(year) || ' ' || "
                            "COUNT(*) FROM (SELECT DISTINCT t.library_id, a.canonical_name AS "
                            "name, t.id, t.year FROM track t JOIN track_participant tp ON "
                            "tp.track_id = t.id AND tp.role = 'artist' JOIN artist a ON a.id = "
                            "tp.artist_id WHERE t.is_available = 1 AND t.year IS NOT NULL) GROUP "
                            "BY library_id, name ORDER BY 1"));
        }
        std::vector<Ranked> read;
        {
            auto conn = cat.db().acquire();
            read = neighbours(*conn);
            conn->exec("BEGIN; UPDATE library SET derivations_owed = derivations_owed + 1");
            const auto from_rows = neighbours(*conn);
            conn->exec("ROLLBACK");
            EXPECT_EQ(read, from_rows);
        }
        // The neighbours kept between requests are those read now, after every write.
        std::size_t i = 0;
        for (const char* name : {"seed", "ann", "ben", "cal", "dee", "eve"}) {
            EXPECT_EQ(*remote::enrichment::remembered_neighbours(*state.db, user, name),
                      read.at(i++))
                << name;
        }
        return read;
    };

    derive();
    ASSERT_GT(std::stoi(lines("SELECT COUNT(*) FROM artist_name_genre")[0]), 8);
    ASSERT_GT(std::stoi(lines("SELECT COUNT(*) FROM artist_name_years")[0]), 8);
    const auto first = check("after the first derivation", true);
    ASSERT_GT(
        std::count_if(first.begin(), first.end(), [](const Ranked& r) { return r.size() >= 3; }),
        3);
    // Beside the common writes: a track's credits changed, an artist row renamed.
    reads_test::RandomWrites writes(cat, random, tracks, genres, years, add_track);
    const auto own = [&](std::size_t kind, std::size_t where) {
        const auto [library, track] = tracks[where];
        if (kind == 0) {
            if (pick(2) == 0) {
                cat.exec(
                    "DELETE FROM track_participant WHERE (track_id, role, position) IN (SELECT "
                    "track_id, role, position FROM track_participant WHERE track_id = ? "
                    "LIMIT 1)",
                    {track.to_string()});
            } else {
                credit_some(library, track, 2 + static_cast<std::int64_t>(pick(5)));
            }
            return;
        }
        // An artist row takes another row's name (or a new one).
        const auto& [in, artist] = artists[pick(artists.size())];
        const std::string name = pick(4) == 0 ? "new" : names[pick(std::size(names))];
        cat.exec("UPDATE artist SET canonical_name = lower(?) WHERE id = ?",
                 {name, artist.to_string()});
    };
    for (int round = 0; round < 8; ++round) {
        for (int i = 0; i < 8; ++i) {
            writes.write_one(2, own);
        }
        reads_test::owe_derivations(cat, libraries);
        check("round " + std::to_string(round) + ", owed", false);
        derive();
        check("round " + std::to_string(round) + ", derived", true);
    }

    // The migration's rebuild from the track rows gives the same rows and neighbours.
    const auto before = check("before the rebuild", true);
    const auto migrations = storage::embedded_migrations();
    const auto step = std::find_if(migrations.begin(), migrations.end(),
                                   [](const auto& m) { return m.version == 20261227000000; });
    ASSERT_NE(step, migrations.end());
    {
        auto conn = cat.db().acquire();
        conn->exec("DROP TABLE artist_name_genre; DROP TABLE artist_name_years");
        conn->exec(std::string(step->sql));
    }
    EXPECT_EQ(check("after the rebuild", true), before);
}

} // namespace
} // namespace tarnwick
