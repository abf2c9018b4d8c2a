// A library's attention lists: each category's rule checked through its count and its list on
// one fixture per category (a track inside the rule and one just outside), the list order, the
// duplicate grouping's keys and lengths, and the summary's gate and order.
#include "services/library/attention.hpp"

#include "catalog/apply.hpp"
#include "catalog/reads_fixture.hpp"
#include "catalog/remembered.hpp"
#include "storage/migrations.hpp"
#include "storage/verified_cache.hpp"
#include "util/service_error.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

namespace tarnwick::services::library {
namespace {

using reads_test::Catalogue;
using reads_test::TrackSpec;
using util::Uuid;
using Titles = std::vector<std::string>;

class AttentionRules : public ::testing::Test {
public:
    // Public: the table rows build their fixtures through it.
    void SetUp() override { reset(); }

    void reset() {
        cat.emplace();
        owner = cat->account("owner");
        listener = cat->account("listener");
        manager = cat->account("manager");
        stranger = cat->account("stranger");
        library = cat->library("Music", owner);
        cat->member(library, listener, "listener");
        cat->member(library, manager, "manager");
    }

    Uuid add(const std::string& title, TrackSpec spec = {}) {
        spec.title = title;
        return cat->track(library, spec);
    }
    void correct(const Uuid& track, const std::string& column, const std::string& value) {
        cat->exec("INSERT INTO track_override (track_id, library_id, updated_at) VALUES (?, ?, 0) "
                  "ON CONFLICT DO NOTHING",
                  {track.to_string(), library.to_string()});
        cat->exec("UPDATE track_override SET " + column + " = ? WHERE track_id = ?",
                  {value, track.to_string()});
    }
    Uuid album(const std::string& title, std::optional<std::string> artwork = {}) {
        const Uuid id = cat->album(library, title);
        if (artwork) {
            cat->artwork(*artwork);
            cat->exec("UPDATE album SET artwork_hash = ? WHERE id = ?", {*artwork, id.to_string()});
        }
        return id;
    }
    TrackSpec on(const Uuid& album_id, std::optional<std::int64_t> number = {},
                 std::optional<std::int64_t> disc = {}, std::optional<std::int64_t> year = {}) {
        TrackSpec spec;
        spec.album = album_id;
        spec.track_number = number;
        spec.disc_number = disc;
        spec.year = year;
        return spec;
    }
    void measure(const Uuid& track, const std::string& codec, std::optional<std::int64_t> rate,
                 std::optional<std::int64_t> bits, double cutoff, bool current = true) {
        cat->exec("UPDATE track SET codec = ?, sample_rate = ?, bit_depth = ? WHERE id = ?",
                  {codec, rate ? std::optional(std::to_string(*rate)) : std::nullopt,
                   bits ? std::optional(std::to_string(*bits)) : std::nullopt, track.to_string()});
        cat->exec("INSERT INTO track_quality (track_id, full_hash, version, decoder, outcome, "
                  "cutoff_hz, wall_db, effective_bits, spectrum, analyzed_at) VALUES "
                  "(?, ?, 1, ?, 'measured', ?, 30.5, 16, zeroblob(256), 1)",
                  {track.to_string(), reads_test::hash_of(current ? 'b' : 'c'),
                   std::string(64, 'f'), std::to_string(cutoff)});
    }

    std::int64_t count_of(AttentionCategory category) {
        const auto counts = attention_summary(cat->db(), owner, library);
        return counts[static_cast<std::size_t>(category)].count;
    }
    std::vector<AttentionTrack> list(AttentionCategory category, std::int64_t offset = 0,
                                     std::int64_t limit = 500) {
        return attention_tracks(cat->db(), owner, library, category, offset, limit);
    }
    static Titles titles(const std::vector<AttentionTrack>& page) {
        Titles out;
        for (const auto& t : page) {
            out.push_back(t.song.title);
        }
        return out;
    }

    std::optional<Catalogue> cat;
    Uuid owner, listener, manager, stranger, library;
};

struct RuleRow {
    AttentionCategory category;
    std::function<void(AttentionRules&)> build;
    Titles counted; // sorted
};

// One fixture per category: tracks inside its rule (`counted`) and tracks just outside it.
std::vector<RuleRow> rule_table() {
    using C = AttentionCategory;
    return {
        {C::MissingArtist,
         [](AttentionRules& f) {
             f.add("in");
             const Uuid credited = f.add("out");
             const Uuid album_artist_only = f.add("album artist only");
             const Uuid artist = f.cat->artist(f.library, "A");
             f.cat->credit(f.library, credited, artist, "artist", 0);
             f.cat->credit(f.library, album_artist_only, artist, "albumartist", 0);
         },
         {"album artist only", "in"}},
        {C::MissingAlbum,
         [](AttentionRules& f) {
             f.add("in");
             f.add("out", f.on(f.album("Al")));
         },
         {"in"}},
        {C::MissingYear,
         [](AttentionRules& f) {
             TrackSpec zero, negative, dated;
             zero.year = 0;
             negative.year = -1;
             dated.year = 1999;
             f.add("null");
             f.add("zero", zero);
             f.add("negative", negative);
             f.add("dated", dated);
             f.correct(f.add("corrected away", zero), "year", "2001");
             f.correct(f.add("corrected to zero", dated), "year", "0");
         },
         {"corrected to zero", "null", "zero"}},
        {C::MissingTrackNumber,
         [](AttentionRules& f) {
             const Uuid al = f.album("Al");
             f.add("null", f.on(al));
             f.add("zero", f.on(al, 0));
             f.add("negative", f.on(al, -2));
             f.add("one", f.on(al, 1));
             f.correct(f.add("corrected away", f.on(al)), "track_number", "4");
         },
         {"negative", "null", "zero"}},
        {C::MissingCover,
         [](AttentionRules& f) {
             f.add("no album, no art");
             TrackSpec own;
             own.artwork = reads_test::hash_of('1');
             f.add("own art", own);
             f.add("album art", f.on(f.album("Covered", reads_test::hash_of('2'))));
             f.add("bare album", f.on(f.album("Bare")));
         },
         {"bare album", "no album, no art"}},
        {C::AlbumYearConflict,
         [](AttentionRules& f) {
             const Uuid split = f.album("Split");
             f.add("1999", f.on(split, 1, 1, 1999));
             f.add("2000", f.on(split, 2, 1, 2000));
             f.add("undated", f.on(split, 3));
             const Uuid agreed = f.album("Agreed");
             f.add("agreed 1", f.on(agreed, 1, 1, 1999));
             f.add("agreed 2", f.on(agreed, 2, 1, 1999));
             f.add("agreed zero", f.on(agreed, 3, 1, 0));
             auto gone = f.on(agreed, 4, 1, 2000);
             gone.available = false;
             f.add("unavailable 2000", gone);
         },
         {"1999", "2000", "undated"}},
        {C::CompilationNoAlbumArtist,
         [](AttentionRules& f) {
             const Uuid various = f.album("V");
             const Uuid lower = f.album("L");
             f.cat->exec("UPDATE album SET is_compilation = 1, album_artist_name = ? WHERE id = ?",
                         {"Various Artists", various.to_string()});
             f.cat->exec("UPDATE album SET is_compilation = 1, album_artist_name = ? WHERE id = ?",
                         {"various artists", lower.to_string()});
             f.add("in", f.on(various));
             f.add("out", f.on(lower));
         },
         {"in"}},
        {C::DuplicateTrackNumber,
         [](AttentionRules& f) {
             const Uuid al = f.album("Al");
             f.add("disc null 3", f.on(al, 3));
             f.add("disc 1 3", f.on(al, 3, 1));
             f.add("disc 2 3", f.on(al, 3, 2));
             f.add("zero a", f.on(al, 0, 1));
             f.add("zero b", f.on(al, 0, 1));
             f.correct(f.add("corrected to 5", f.on(al, 3, 2)), "track_number", "5");
             f.add("5", f.on(al, 5, 1));
         },
         {"disc 1 3", "disc null 3"}},
        {C::TrackNumberGap,
         [](AttentionRules& f) {
             const Uuid gap = f.album("Gap");
             f.add("g1", f.on(gap, 1));
             f.add("g2", f.on(gap, 2));
             f.add("g4", f.on(gap, 4));
             f.add("g none", f.on(gap));
             f.add("other disc 7", f.on(gap, 7, 2));
             const Uuid run = f.album("Run");
             f.add("r2", f.on(run, 2));
             f.add("r3", f.on(run, 3));
             f.add("r4", f.on(run, 4));
             const Uuid repeats = f.album("Repeats");
             f.add("p1", f.on(repeats, 1));
             f.add("p1 again", f.on(repeats, 1));
             f.add("p2", f.on(repeats, 2));
         },
         {"g none", "g1", "g2", "g4"}},
        {C::ProbableFakeLossless,
         [](AttentionRules& f) {
             f.measure(f.add("wall 21000"), "FLAC", 44100, 16, 21000);
             f.measure(f.add("wall 21001"), "FLAC", 44100, 16, 21001);
             f.measure(f.add("32k at 15000"), "WavPack", 32000, 16, 15000);
             f.measure(f.add("32k at 15001"), "WavPack", 32000, 16, 15001);
             f.measure(f.add("stale measurement"), "FLAC", 44100, 16, 16000, false);
             f.measure(f.add("aac without depth"), "AAC", 44100, std::nullopt, 16000);
             f.measure(f.add("aac with depth"), "AAC", 44100, 24, 16000);
             f.measure(f.add("mp3"), "MP3", 44100, std::nullopt, 16000);
         },
         {"32k at 15000", "aac with depth", "wall 21000"}},
        {C::ProbableDuplicate,
         [](AttentionRules& f) {
             const Uuid artist = f.cat->artist(f.library, "Cleo Dune");
             TrackSpec shorter, longer;
             shorter.duration_ms = 200000;
             longer.duration_ms = 201000;
             for (const auto& [title, spec] :
                  {std::pair{"Café & Bar", shorter}, std::pair{"cafe and bar", longer},
                   std::pair{"Song", shorter}, std::pair{"Song (Remastered)", shorter}}) {
                 f.cat->credit(f.library, f.add(title, spec), artist, "artist", 0);
             }
         },
         {"Café & Bar", "cafe and bar"}},
    };
}

TEST_F(AttentionRules, EachCategoryCountsAndListsTheTracksOfItsRule) {
    for (const auto& row : rule_table()) {
        reset();
        row.build(*this);
        const auto word = std::string(category_word(row.category));
        auto listed = titles(list(row.category));
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, row.counted) << word;
        EXPECT_EQ(count_of(row.category), static_cast<std::int64_t>(row.counted.size())) << word;
        // Paging by one visits each counted track once.
        Titles paged;
        for (std::int64_t offset = 0;; ++offset) {
            const auto page = list(row.category, offset, 1);
            if (page.empty()) {
                break;
            }
            paged.push_back(page.front().song.title);
        }
        std::sort(paged.begin(), paged.end());
        EXPECT_EQ(paged, row.counted) << word;
    }
}

// The summary counts every category in one statement: with every fixture in one library, each
// of its counts is the one its category's own statement and its list give.
TEST_F(AttentionRules, SummaryCountsEachCategoryAsItsOwnStatementOnOneLibrary) {
    const auto table = rule_table();
    for (const auto& row : table) {
        row.build(*this);
    }
    const auto counts = attention_summary(cat->db(), owner, library);
    auto conn = cat->db().acquire();
    for (const auto& row : table) {
        const auto word = std::string(category_word(row.category));
        const auto summary = counts[static_cast<std::size_t>(row.category)].count;
        EXPECT_EQ(summary, static_cast<std::int64_t>(list(row.category).size())) << word;
        if (row.category != AttentionCategory::ProbableDuplicate) {
            EXPECT_EQ(summary, count_category(*conn, library, row.category)) << word;
        }
    }
    // Some categories share tracks here, so most counts exceed their own fixture's.
    EXPECT_GT(counts[static_cast<std::size_t>(AttentionCategory::MissingAlbum)].count, 1);
}

// The counts the writers keep for the track categories, against each category's rule over the
// base rows: on a generated catalogue of two libraries, after random writes of every kind the
// catalogue's writers make (new tracks, upserts of existing ones, tag, album, availability,
// cover and file changes, corrections made, changed and removed, credits given and taken, album
// covers and compilation flags, quality measurements made, redone and dropped, covers and tracks
// deleted, and a scan's batches, whose new tracks are counted once before they commit), and after
// the migrations rebuild them from the rows.
TEST_F(AttentionRules, KeptCountsGiveTheRulesCountsAfterRandomWritesAndTheRebuild) {
    std::mt19937 random(20270103);
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const Uuid second = cat->library("Second", owner);
    const Uuid libraries[] = {library, second};
    std::vector<std::pair<Uuid, Uuid>> albums, tracks, artists; // (library, row)
    for (const auto& lib : libraries) {
        for (int i = 0; i < 6; ++i) {
            albums.emplace_back(lib, cat->album(lib, "Album " + std::to_string(i)));
        }
        for (int i = 0; i < 3; ++i) {
            artists.emplace_back(lib, cat->artist(lib, "Artist " + std::to_string(i)));
        }
    }
    const std::string covers[] = {reads_test::hash_of('d'), reads_test::hash_of('e')};
    for (const auto& cover : covers) {
        cat->artwork(cover);
    }
    const auto small = [&]() -> std::optional<std::string> {
        // Absent, zero, negative and a few small numbers that collide and leave gaps.
        const int value = static_cast<int>(pick(7)) - 2;
        return value == -2 ? std::nullopt : std::optional(std::to_string(value));
    };
    const auto some_year = [&]() -> std::optional<std::string> {
        const char* const years[] = {nullptr, "0", "1999", "2001", "2001"};
        const char* year = years[pick(5)];
        return year ? std::optional<std::string>(year) : std::nullopt;
    };
    const auto some_title = [&] {
        const char* const titles[] = {"Song", "song", "Other", "Song (live)"};
        return std::string(titles[pick(4)]);
    };
    const auto add_track = [&] {
        const auto& lib = libraries[pick(2)];
        TrackSpec spec;
        spec.title = pick(2) == 0 ? some_title() : "t" + std::to_string(tracks.size());
        spec.duration_ms =
            pick(2) == 0 ? 100000 : 100000 + 1000 * static_cast<std::int64_t>(pick(8));
        if (pick(5) > 0) {
            std::vector<Uuid> own;
            for (const auto& [l, a] : albums) {
                if (l == lib) {
                    own.push_back(a);
                }
            }
            spec.album = own[pick(own.size())];
        }
        spec.track_number = pick(6) == 0 ? std::nullopt : std::optional<std::int64_t>(pick(5));
        spec.disc_number = pick(3) == 0 ? std::nullopt : std::optional<std::int64_t>(1 + pick(2));
        spec.year = pick(4) == 0 ? std::nullopt : std::optional<std::int64_t>(1999 + pick(3));
        if (pick(3) == 0) {
            spec.artwork = covers[pick(2)];
        }
        spec.available = pick(8) > 0;
        tracks.emplace_back(lib, cat->track(lib, spec));
    };
    for (int i = 0; i < 40; ++i) {
        add_track();
    }

    const auto check = [&](const std::string& when) {
        auto conn = cat->db().acquire();
        for (const auto& lib : libraries) {
            const auto counts = attention_summary(cat->db(), owner, lib);
            for (const auto& entry : counts) {
                if (entry.category == AttentionCategory::SplitCredits ||
                    entry.category == AttentionCategory::ProbableDuplicate) {
                    continue;
                }
                EXPECT_EQ(entry.count, count_category(*conn, lib, entry.category))
                    << when << ", " << category_word(entry.category) << " of " << lib.to_string();
            }
            // The kept grouping, which stands until its number moves, against a fresh one.
            const auto kept = kept_probable_duplicates(cat->db(), lib);
            const auto fresh = probable_duplicates(cat->db(), lib);
            ASSERT_EQ(kept->size(), fresh.size())
                << when << ", probable copies of " << lib.to_string();
            for (std::size_t i = 0; i < fresh.size(); ++i) {
                EXPECT_EQ((*kept)[i].track_id, fresh[i].track_id) << when;
                EXPECT_EQ((*kept)[i].group, fresh[i].group) << when;
            }
        }
    };
    check("generated");

    const auto any_track = [&]() -> const std::pair<Uuid, Uuid>& {
        return tracks[pick(tracks.size())];
    };
    const std::vector<std::function<void()>> writes = {
        add_track,
        [&] { // a rescan's upsert of a track that is there: new album, year and number
            const auto& [lib, track] = any_track();
            std::optional<std::string> album;
            if (pick(4) > 0) {
                for (std::size_t n = 0; n < albums.size(); ++n) {
                    const auto& [l, a] = albums[pick(albums.size())];
                    if (l == lib) {
                        album = a.to_string();
                        break;
                    }
                }
            }
            cat->exec("INSERT INTO track SELECT * FROM track WHERE id = ? ON CONFLICT (id) DO "
                      "UPDATE SET album_id = ?, year = ?, track_number = ?, updated_at = 2",
                      {track.to_string(), album, some_year(), small()});
        },
        [&] {
            const char* const columns[] = {"year", "track_number", "disc_number"};
            cat->exec(std::string("UPDATE track SET ") + columns[pick(3)] + " = ? WHERE id = ?",
                      {small(), any_track().second.to_string()});
        },
        [&] { cat->set_available(any_track().second, pick(2) == 0); },
        [&] {
            cat->exec("UPDATE track SET artwork_hash = ? WHERE id = ?",
                      {pick(2) == 0 ? std::optional(covers[pick(2)]) : std::nullopt,
                       any_track().second.to_string()});
        },
        [&] { // a file rewritten: its content hash moves, so a measurement may stop being current
            cat->exec(
                "UPDATE track SET full_hash = ? WHERE id = ?",
                {reads_test::hash_of(pick(2) == 0 ? 'b' : 'c'), any_track().second.to_string()});
        },
        [&] {
            const auto& [lib, track] = any_track();
            cat->exec("INSERT INTO track_override (track_id, library_id, year, track_number, "
                      "disc_number, updated_at) VALUES (?, ?, ?, ?, ?, 1) ON CONFLICT (track_id) "
                      "DO UPDATE SET year = excluded.year, track_number = excluded.track_number, "
                      "disc_number = excluded.disc_number",
                      {track.to_string(), lib.to_string(), some_year(), small(),
                       pick(2) == 0 ? std::nullopt : std::optional<std::string>("2")});
        },
        [&] {
            cat->exec("DELETE FROM track_override WHERE track_id = ?",
                      {any_track().second.to_string()});
        },
        [&] { // a title corrected, or its correction taken back
            const auto& [lib, track] = any_track();
            cat->exec("INSERT INTO track_override (track_id, library_id, title, updated_at) "
                      "VALUES (?, ?, ?, 1) ON CONFLICT (track_id) DO UPDATE SET title = "
                      "excluded.title",
                      {track.to_string(), lib.to_string(),
                       pick(3) == 0 ? std::nullopt : std::optional(some_title())});
        },
        [&] { // a rescan's new tags: the file's title and length
            cat->exec("UPDATE track SET title = ?, duration_ms = ? WHERE id = ?",
                      {some_title(), std::to_string(100000 + 1000 * pick(8)),
                       any_track().second.to_string()});
        },
        [&] {
            const auto& [lib, track] = any_track();
            std::vector<Uuid> own;
            for (const auto& [l, a] : artists) {
                if (l == lib) {
                    own.push_back(a);
                }
            }
            cat->exec("INSERT INTO track_participant (track_id, artist_id, library_id, role, "
                      "sub_role, position) VALUES (?, ?, ?, ?, '', 0) ON CONFLICT DO NOTHING",
                      {track.to_string(), own[pick(own.size())].to_string(), lib.to_string(),
                       pick(3) == 0 ? "albumartist" : "artist"});
        },
        [&] {
            cat->exec("DELETE FROM track_participant WHERE (track_id, role, position) IN (SELECT "
                      "track_id, role, position FROM track_participant WHERE track_id = ? LIMIT 1)",
                      {any_track().second.to_string()});
        },
        [&] { // a credit's role turned, where no credit of the other role holds its place
            cat->exec("UPDATE track_participant SET role = CASE role WHEN 'artist' THEN "
                      "'albumartist' ELSE 'artist' END WHERE track_id = ? AND NOT EXISTS "
                      "(SELECT 1 FROM track_participant o WHERE o.track_id = "
                      "track_participant.track_id AND o.position = track_participant.position "
                      "AND o.role <> track_participant.role)",
                      {any_track().second.to_string()});
        },
        [&] {
            const auto& album = albums[pick(albums.size())].second;
            if (pick(2) == 0) {
                cat->exec("UPDATE album SET artwork_hash = ? WHERE id = ?",
                          {pick(2) == 0 ? std::optional(covers[pick(2)]) : std::nullopt,
                           album.to_string()});
            } else {
                const bool various = pick(2) == 0;
                cat->exec("UPDATE album SET is_compilation = ?, album_artist_name = ? WHERE id = ?",
                          {various || pick(2) == 0 ? "1" : "0",
                           various ? std::optional<std::string>("Various Artists")
                                   : std::optional<std::string>("various artists"),
                           album.to_string()});
            }
        },
        [&] {
            const auto& track = any_track().second;
            const char* const codecs[] = {"FLAC", "MP3", "AAC"};
            cat->exec("UPDATE track SET codec = ?, sample_rate = 44100, bit_depth = ? WHERE id = ?",
                      {codecs[pick(3)],
                       pick(2) == 0 ? std::optional<std::string>("16") : std::nullopt,
                       track.to_string()});
        },
        [&] { // a measurement as the analysis stores it, current or made for the file before
            const auto& track = any_track().second;
            cat->exec("INSERT INTO track_quality (track_id, full_hash, version, decoder, outcome, "
                      "cutoff_hz, wall_db, effective_bits, spectrum, analyzed_at) SELECT ?, ?, 1, "
                      "?, 'measured', ?, 30.5, 16, zeroblob(256), 1 WHERE EXISTS (SELECT 1 FROM "
                      "track WHERE id = ?) ON CONFLICT (track_id) DO UPDATE SET full_hash = "
                      "excluded.full_hash, cutoff_hz = excluded.cutoff_hz",
                      {track.to_string(), reads_test::hash_of(pick(3) == 0 ? 'c' : 'b'),
                       std::string(64, 'f'), pick(2) == 0 ? "16000" : "21500", track.to_string()});
        },
        [&] {
            cat->exec("DELETE FROM track_quality WHERE track_id = ?",
                      {any_track().second.to_string()});
        },
        [&] {
            const auto at = pick(tracks.size());
            cat->exec("DELETE FROM track WHERE id = ?", {tracks[at].second.to_string()});
            tracks.erase(tracks.begin() + static_cast<std::ptrdiff_t>(at));
        },
        [&] { // a cover gone: the tracks and albums that showed it lose it
            const auto& cover = covers[pick(2)];
            cat->exec("DELETE FROM artwork WHERE hash = ?", {cover});
            cat->artwork(cover);
        },
        [&] { // a scan's batch: new tracks written with their shares left out, credited,
              // changed, measured, moved, deleted and their albums changed among other writes,
              // then counted before the batch commits
            auto conn = cat->db().acquire();
            const auto run = [&](const std::string& sql,
                                 const std::vector<std::optional<std::string>>& args) {
                auto stmt = conn->prepare(sql);
                for (std::size_t i = 0; i < args.size(); ++i) {
                    stmt.bind(static_cast<int>(i + 1), args[i]);
                }
                stmt.run();
            };
            conn->exec("BEGIN IMMEDIATE");
            catalog::DeferredAttention deferred;
            std::vector<std::pair<Uuid, Uuid>> fresh;
            const auto some_album = [&](const Uuid& lib) -> std::optional<std::string> {
                if (pick(5) == 0) {
                    return std::nullopt;
                }
                std::vector<Uuid> own;
                for (const auto& [l, a] : albums) {
                    if (l == lib) {
                        own.push_back(a);
                    }
                }
                return own[pick(own.size())].to_string();
            };
            // Named one by one, or all at once before the first is written, as a scan's chunk
            // names its new tracks.
            std::vector<Uuid> ids(1 + pick(6));
            for (auto& id : ids) {
                id = Uuid::v4();
            }
            const bool at_once = pick(2) == 0;
            if (at_once) {
                catalog::defer_attention(*conn, deferred, ids);
            }
            for (const Uuid& id : ids) {
                const auto& lib = libraries[pick(2)];
                if (!at_once) {
                    catalog::defer_attention(*conn, deferred, id.to_string());
                }
                run("INSERT INTO track (id, library_id, album_id, artwork_hash, relative_path, "
                    "file_size, file_modified_at, quick_hash, full_hash, title, year, "
                    "track_number, disc_number, codec, sample_rate, duration_ms, is_available, "
                    "created_at, updated_at) VALUES (?, ?, ?, ?, ?, 100, 1, ?, ?, 'new', ?, ?, ?, "
                    "?, 44100, 1000, 1, 1, 1)",
                    {id.to_string(), lib.to_string(), some_album(lib),
                     pick(3) == 0 ? std::optional(covers[pick(2)]) : std::nullopt,
                     id.to_string() + ".flac", reads_test::hash_of('a'), reads_test::hash_of('b'),
                     some_year(), small(),
                     pick(2) == 0 ? std::nullopt : std::optional<std::string>("2"),
                     pick(2) == 0 ? "FLAC" : "MP3"});
                fresh.emplace_back(lib, id);
                for (std::size_t k = pick(4); k > 0; --k) {
                    const auto& [flib, track] = fresh[pick(fresh.size())];
                    std::vector<Uuid> own;
                    for (const auto& [l, a] : artists) {
                        if (l == flib) {
                            own.push_back(a);
                        }
                    }
                    switch (pick(7)) {
                    case 0:
                        run("INSERT INTO track_participant (track_id, artist_id, library_id, "
                            "role, sub_role, position) VALUES (?, ?, ?, ?, '', 0) ON CONFLICT "
                            "DO NOTHING",
                            {track.to_string(), own[pick(own.size())].to_string(), flib.to_string(),
                             pick(3) == 0 ? "albumartist" : "artist"});
                        break;
                    case 1:
                        run("DELETE FROM track_participant WHERE (track_id, role, position) IN "
                            "(SELECT "
                            "track_id, role, position FROM track_participant WHERE track_id = ? "
                            "LIMIT 1)",
                            {track.to_string()});
                        break;
                    case 2: // the rescan's upsert of a row the batch wrote
                        run("UPDATE track SET album_id = ?, year = ?, track_number = ?, "
                            "is_available = ? WHERE id = ?",
                            {some_album(flib), some_year(), small(), pick(4) == 0 ? "0" : "1",
                             track.to_string()});
                        break;
                    case 3:
                        run("INSERT INTO track_quality (track_id, full_hash, version, decoder, "
                            "outcome, cutoff_hz, wall_db, effective_bits, spectrum, "
                            "analyzed_at) VALUES (?, ?, 1, ?, 'measured', ?, 30.5, 16, "
                            "zeroblob(256), 1) ON CONFLICT (track_id) DO UPDATE SET "
                            "cutoff_hz = excluded.cutoff_hz",
                            {track.to_string(), reads_test::hash_of('b'), std::string(64, 'f'),
                             pick(2) == 0 ? "16000" : "21500"});
                        break;
                    case 4: // the album of a track the batch wrote changes its cover or flags
                        run("UPDATE album SET artwork_hash = ?, is_compilation = ?, "
                            "album_artist_name = ? WHERE id = (SELECT album_id FROM track WHERE "
                            "id = ?)",
                            {pick(2) == 0 ? std::optional(covers[pick(2)]) : std::nullopt,
                             pick(2) == 0 ? "1" : "0",
                             pick(2) == 0 ? std::optional<std::string>("Various Artists")
                                          : std::nullopt,
                             track.to_string()});
                        break;
                    case 5: { // a track that was there before, in the same transaction
                        run("UPDATE track SET year = ?, track_number = ? WHERE id = ?",
                            {some_year(), small(), any_track().second.to_string()});
                        break;
                    }
                    default: {
                        const auto at = pick(fresh.size());
                        run("DELETE FROM track WHERE id = ?", {fresh[at].second.to_string()});
                        fresh.erase(fresh.begin() + static_cast<std::ptrdiff_t>(at));
                        break;
                    }
                    }
                    if (fresh.empty()) {
                        break;
                    }
                }
            }
            catalog::count_deferred_attention(*conn, deferred);
            conn->exec("COMMIT");
            tracks.insert(tracks.end(), fresh.begin(), fresh.end());
            auto left = conn->prepare("SELECT COUNT(*) FROM attention_batch_track");
            EXPECT_EQ(left.scalar_int().value_or(-1), 0) << "the batch's names outlived it";
        },
    };
    // Checked after every write: a share left wrong by one write could be put right by the
    // next count of the same album.
    for (int n = 0; n < 400; ++n) {
        if (tracks.size() < 5) {
            add_track();
        }
        const auto write = pick(writes.size());
        writes[write]();
        check("write " + std::to_string(n) + " (kind " + std::to_string(write) + ")");
    }

    // The migration's rebuild from the rows gives the same counts.
    const auto migrations = storage::embedded_migrations();
    const auto step = std::find_if(migrations.begin(), migrations.end(),
                                   [](const auto& m) { return m.version == 20270103000000; });
    ASSERT_NE(step, migrations.end());
    const auto deletion_step =
        std::find_if(migrations.begin(), migrations.end(),
                     [](const auto& m) { return m.version == 20270106000000; });
    ASSERT_NE(deletion_step, migrations.end());
    const auto batch_step = std::find_if(migrations.begin(), migrations.end(),
                                         [](const auto& m) { return m.version == 20270108000000; });
    ASSERT_NE(batch_step, migrations.end());
    {
        auto conn = cat->db().acquire();
        conn->exec("DROP VIEW attention_touch; DROP TABLE attention_count; "
                   "DROP TABLE attention_album; DROP VIEW attention_track_flags; "
                   "DROP TABLE attention_batch_track");
        std::vector<std::string> triggers;
        auto stmt = conn->prepare("SELECT name FROM sqlite_master WHERE type = 'trigger' AND "
                                  "name LIKE 'attention%'");
        while (stmt.step()) {
            triggers.emplace_back(stmt.row().text(0));
        }
        for (const auto& name : triggers) {
            conn->exec("DROP TRIGGER " + name);
        }
        // In the order the runner applies them: the deletion's and the scan's batches remake
        // triggers of the first.
        conn->exec(std::string(step->sql));
        conn->exec(std::string(deletion_step->sql));
        conn->exec(std::string(batch_step->sql));
    }
    check("after the rebuild");
}

TEST_F(AttentionRules, ListsFollowAlbumDiscNumberTitleAndIdWithCorrections) {
    const Uuid beta = album("beta");
    const Uuid alpha = album("Alpha");
    add("no album b");
    add("No album a");
    add("beta 2", on(beta, 2, 1));
    add("beta disc 2", on(beta, 1, 2));
    const Uuid moved = add("beta 9 corrected to 1", on(beta, 9, 1));
    correct(moved, "track_number", "1");
    add("alpha none", on(alpha));
    add("alpha 1", on(alpha, 1));
    cat->exec("UPDATE track SET album_title = (SELECT title FROM album WHERE id = track.album_id)");
    EXPECT_EQ(titles(list(AttentionCategory::MissingYear)),
              (Titles{"alpha 1", "alpha none", "beta 9 corrected to 1", "beta 2", "beta disc 2",
                      "No album a", "no album b"}));
    EXPECT_TRUE(list(AttentionCategory::MissingYear, 7).empty());
    EXPECT_FALSE(list(AttentionCategory::MissingYear, 0, 1).front().duplicate_group);
}

TEST_F(AttentionRules, SummaryHasTwelveCountsInOrderForOwnersAndManagersOnly) {
    const auto counts = attention_summary(cat->db(), manager, library);
    ASSERT_EQ(counts.size(), 12u);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        EXPECT_EQ(category_word(counts[i].category), kCategoryWords[i]);
        EXPECT_EQ(counts[i].count, 0);
    }
    struct Caller {
        Uuid account;
        util::ServiceError::Kind kind;
    };
    for (const auto& [account, kind] : {Caller{listener, util::ServiceError::Kind::Forbidden},
                                        Caller{stranger, util::ServiceError::Kind::NotFound}}) {
        try {
            attention_summary(cat->db(), account, library);
            ADD_FAILURE() << "refused caller passed";
        } catch (const util::ServiceError& e) {
            EXPECT_EQ(e.kind(), kind);
        }
        EXPECT_THROW(
            attention_tracks(cat->db(), account, library, AttentionCategory::MissingYear, 0, 10),
            util::ServiceError);
    }
}

TEST_F(AttentionRules, PagingIsCheckedBeforeTheGate) {
    struct Row {
        std::optional<std::int64_t> offset, limit;
    };
    for (const auto& row : {Row{std::nullopt, 0}, Row{std::nullopt, 501}, Row{-1, std::nullopt}}) {
        try {
            attention_tracks(cat->db(), stranger, library, AttentionCategory::MissingYear,
                             row.offset, row.limit);
            ADD_FAILURE();
        } catch (const util::ServiceError& e) {
            EXPECT_EQ(e.kind(), util::ServiceError::Kind::Invalid);
        }
    }
    EXPECT_TRUE(attention_tracks(cat->db(), owner, library, AttentionCategory::MissingYear, 0, 500)
                    .empty());
}

TEST_F(AttentionRules, ATitleCorrectionJoinsTwoCopiesAndUnavailableTracksNeverGroup) {
    TrackSpec spec;
    spec.duration_ms = 100000;
    const Uuid first = add("Original", spec);
    const Uuid second = add("Other", spec);
    auto gone = spec;
    gone.available = false;
    add("Original", gone);
    EXPECT_TRUE(probable_duplicates(cat->db(), library).empty());
    correct(second, "title", "original");
    const auto members = probable_duplicates(cat->db(), library);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].group, 1);
    EXPECT_EQ(members[1].group, 1);
    const auto page = list(AttentionCategory::ProbableDuplicate);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].duplicate_group, 1);
    // A member whose track is gone since the grouping leaves its page.
    cat->set_available(first, false);
    EXPECT_TRUE(list(AttentionCategory::ProbableDuplicate).empty());
}

// The grouping reads every track of the library: it is kept until something it reads moves,
// not until any commit writes a track or a correction.
TEST_F(AttentionRules, TheGroupingIsKeptUntilATitleALengthOrACreditMoves) {
    TrackSpec spec;
    spec.duration_ms = 100000;
    const Uuid first = add("Song", spec);
    const Uuid second = add("song", spec);
    const Uuid third = add("Other", spec);
    // True when the kept grouping answers without being read again.
    const auto kept = [&] {
        bool read = false;
        catalog::remembered<std::vector<DuplicateMember>>(
            cat->db(), storage::VerifiedKind::AttentionDuplicates, library, "probable duplicates",
            [&] {
                read = true;
                return probable_duplicates(cat->db(), library);
            });
        return !read;
    };
    ASSERT_EQ(kept_probable_duplicates(cat->db(), library)->size(), 2u);
    ASSERT_TRUE(kept());
    const Uuid artist = cat->artist(library, "Artist");
    const std::vector<std::pair<std::string, std::function<void()>>> writes = {
        {"a year corrected", [&] { correct(first, "year", "1999"); }},
        {"a number corrected", [&] { correct(second, "track_number", "4"); }},
        {"a year from a rescan",
         [&] { cat->exec("UPDATE track SET year = 2001 WHERE id = ?", {third.to_string()}); }},
        {"an album artist credited",
         [&] {
             cat->exec("INSERT INTO track_participant (track_id, artist_id, library_id, role, "
                       "sub_role, position) VALUES (?, ?, ?, 'albumartist', '', 0)",
                       {first.to_string(), artist.to_string(), library.to_string()});
         }},
        {"a play", [&] { cat->play(listener, first, 1000); }},
    };
    for (const auto& [what, write] : writes) {
        write();
        EXPECT_TRUE(kept()) << what;
    }
    const std::vector<std::pair<std::string, std::function<void()>>> moves = {
        {"a title corrected", [&] { correct(third, "title", "SONG"); }},
        {"a length from a rescan",
         [&] {
             cat->exec("UPDATE track SET duration_ms = 200000 WHERE id = ?", {first.to_string()});
         }},
        {"an artist credited",
         [&] {
             cat->exec("INSERT INTO track_participant (track_id, artist_id, library_id, role, "
                       "sub_role, position) VALUES (?, ?, ?, 'artist', '', 0)",
                       {second.to_string(), artist.to_string(), library.to_string()});
         }},
        {"a track gone", [&] { cat->set_available(third, false); }},
        {"a track added", [&] { add("Song", spec); }},
    };
    for (const auto& [what, move] : moves) {
        kept();
        ASSERT_TRUE(kept()) << what;
        move();
        EXPECT_FALSE(kept()) << what;
        EXPECT_EQ(*kept_probable_duplicates(cat->db(), library),
                  probable_duplicates(cat->db(), library))
            << what;
    }
}

TEST(AttentionCategories, ParseAcceptsTheElevenTrackWordsByteForByte) {
    for (std::size_t i = 1; i < kCategoryWords.size(); ++i) {
        EXPECT_EQ(parse_category(kCategoryWords[i]), static_cast<AttentionCategory>(i));
    }
    for (const std::string_view text :
         {"split_credits", "", "Missing_year", " missing_year", "missing_year ", "bogus"}) {
        EXPECT_FALSE(parse_category(text)) << text;
    }
}

struct Entry {
    std::string title;
    std::int64_t duration_ms;
    std::vector<std::string> artists;
};

struct GroupingRow {
    std::string name;
    std::vector<Entry> tracks;
    std::vector<std::vector<std::size_t>> groups; // indexes into `tracks`, in member order
};

TEST(DuplicateGrouping, KeysAndLengthsMakeTheGroups) {
    const std::vector<std::string> ids = {
        "00000000-0000-4000-8000-0000000000a1",
        "00000000-0000-4000-8000-0000000000b2",
    };
    const std::vector<std::string> a = {ids[0]};
    const std::vector<std::string> ab = {ids[0], ids[1]};
    const std::vector<std::string> ba = {ids[1], ids[0]};
    const std::vector<std::string> b = {ids[1]};
    const std::vector<GroupingRow> table = {
        {"accents and ampersand",
         {{"Café & Bar", 200000, a}, {"cafe and bar", 201000, a}},
         {{0, 1}}},
        {"2000 ms apart", {{"S", 200000, a}, {"S", 202000, a}}, {{0, 1}}},
        {"2001 ms apart", {{"S", 200000, a}, {"S", 202001, a}}, {}},
        {"remaster suffix", {{"Song", 200000, a}, {"Song (Remastered)", 200000, a}}, {}},
        {"other artist", {{"S", 1000, a}, {"S", 1000, b}}, {}},
        {"artists in either order", {{"S", 1000, ab}, {"S", 1000, ba}}, {{0, 1}}},
        {"no artists only with none", {{"S", 1000, {}}, {"S", 1000, {}}, {"S", 1000, a}}, {{0, 1}}},
        {"chained by neighbours",
         {{"S", 184000, a}, {"S", 180000, a}, {"S", 182000, a}},
         {{1, 2, 0}}},
        {"far third", {{"S", 300000, a}, {"S", 100500, a}, {"S", 100000, a}}, {{2, 1}}},
        {"two runs then the next bucket",
         {{"S", 201000, a},
          {"S", 100000, a},
          {"T", 5, a},
          {"S", 200000, a},
          {"S", 101000, a},
          {"T", 6, a}},
         {{1, 4}, {3, 0}, {2, 5}}},
        {"equal lengths in read order", {{"S", 7, a}, {"S", 7, a}}, {{0, 1}}},
        {"nothing", {}, {}},
    };
    for (const auto& row : table) {
        std::vector<DuplicateTrackRow> tracks;
        std::vector<ArtistParticipant> participants;
        for (std::size_t i = 0; i < row.tracks.size(); ++i) {
            const std::string id =
                "10000000-0000-4000-8000-" + std::string(11, '0') + std::to_string(i % 10);
            tracks.push_back({id, row.tracks[i].title, row.tracks[i].duration_ms});
            for (const auto& artist : row.tracks[i].artists) {
                participants.push_back({id, artist});
            }
        }
        std::vector<DuplicateMember> expected;
        for (std::size_t g = 0; g < row.groups.size(); ++g) {
            for (const std::size_t i : row.groups[g]) {
                expected.push_back({*Uuid::parse(tracks[i].id), static_cast<std::int64_t>(g + 1)});
            }
        }
        const auto members = group_duplicates(tracks, participants);
        ASSERT_EQ(members.size(), expected.size()) << row.name;
        for (std::size_t i = 0; i < members.size(); ++i) {
            EXPECT_EQ(members[i].track_id, expected[i].track_id) << row.name << " #" << i;
            EXPECT_EQ(members[i].group, expected[i].group) << row.name << " #" << i;
        }
    }
}

TEST(DuplicateGrouping, AStoredIdThatIsNoUuidFailsTheWholeGrouping) {
    try {
        group_duplicates({{"00000000-0000-4000-8000-000000000001", "S", 1}, {"not-a-uuid", "S", 1}},
                         {});
        ADD_FAILURE();
    } catch (const util::ServiceError& e) {
        EXPECT_EQ(e.kind(), util::ServiceError::Kind::Invalid);
    }
}

} // namespace
} // namespace tarnwick::services::library
