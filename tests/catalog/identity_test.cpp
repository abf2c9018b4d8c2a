#include <gtest/gtest.h>

#include "catalog/credit_tags.hpp"
#include "catalog/identity.hpp"
#include "catalog_test_support.hpp"

namespace tarnwick::catalog {
namespace {

using catalog::ExtractedTrack;
using catalog::testing::default_album_rule;
using catalog::testing::default_track_rule;
using catalog::testing::track_named;

const util::Uuid library = *util::Uuid::parse("11111111-1111-4111-8111-111111111111");

struct RuleSet {
    config::PidSpec album = config::PidSpec::parse(default_album_rule, false);
    config::PidSpec track = config::PidSpec::parse(default_track_rule, true);
    config::PidSpec artist = config::PidSpec::parse("albumartistid", false);
    PidRules rules() const { return PidRules{album, track, artist}; }
};

std::string value_of(std::string_view rule_text, const ExtractedTrack& track,
                     std::optional<std::string> album_artist = std::nullopt) {
    const RuleSet set;
    const auto rule = config::PidSpec::parse(rule_text, true);
    return evaluate_pid_rule(rule, set.album, pid_file_context(track, std::move(album_artist)));
}

TEST(PidDigest, MarksMd5OfSeparatedPartsAsVersion8) {
    EXPECT_EQ(pid_digest_one("abc").to_string(), "b80aa13c-55ef-8a1c-83e3-8f256177ca37");
    // The separator follows every part, so an empty part still contributes it.
    EXPECT_EQ(pid_digest_one("").to_string(), "d04a07d8-9cd1-8239-9149-20813d6c673b");
    EXPECT_EQ(pid_digest({}).to_string(), "d41d8cd9-8f00-8204-a980-0998ecf8427e");
}

TEST(PidStrClear, FoldsTypographicPunctuationOnly) {
    EXPECT_EQ(str_clear("A\u2013B\u2014C\u2212D\u2010E\u2015F"), "A-B-C-D-E-F");
    EXPECT_EQ(str_clear("\u201CHi\u201D \u2018x\u2019 \u2032 \u2033 \uFF02 \u3003"),
              "\"Hi\" 'x' ' \" \" \"");
    // Not folded: non-breaking hyphen, figure dash, low quotation marks; case and blanks kept.
    EXPECT_EQ(str_clear(" Ab\u2011\u2012\u201A\u201E "), " Ab\u2011\u2012\u201A\u201E ");
}

// With a memo of ids worked out (a scan's), every id is the same as without, asked first or
// again: the memo keeps libraries and names apart.
TEST(PidArtistId, EqualsTheDigestOfTheLibraryAndTheWholeTextLowerCasedName) {
    const RuleSet set;
    const struct {
        const char* name;
        const char* id;
    } cases[] = {
        {"Ann Vale", "b050bfc1-cbc2-818b-b36e-b17f1bf01735"},
        // Whole-text lower-casing: the last sigma becomes final, and the dotted capital I keeps
        // its dot as a combining character.
        {"ΟΔΥΣΣΕΑΣ", "b23099b6-01a7-8b45-adbd-794c1c586463"},
        {"İstanbul", "424242cb-35b4-89e5-96fa-223cf3a5ae19"},
        {"Various Artists", "74123e7d-5cce-841e-8e74-0ef9cf154fdb"},
    };
    ArtistIdMemo memo;
    for (const bool memoised : {false, true}) {
        SCOPED_TRACE(memoised ? "with a memo" : "without a memo");
        PidRules rules = set.rules();
        if (memoised) {
            rules.artist_ids = &memo;
        }
        for (int round = 0; round < (memoised ? 2 : 1); ++round) {
            for (const auto& c : cases) {
                EXPECT_EQ(artist_pid(rules, library, c.name).to_string(), c.id) << c.name;
            }
            EXPECT_EQ(artist_pid(rules, library, "ann vale"),
                      artist_pid(rules, library, "ANN VALE"));
            EXPECT_EQ(artist_pid(rules, library, "Jay-Z"),
                      artist_pid(rules, library, "Jay\u2013Z"));
            EXPECT_NE(artist_pid(rules, library, "AC/DC"), artist_pid(rules, library, "AC DC"));
            const util::Uuid other = *util::Uuid::parse("22222222-2222-4222-8222-222222222222");
            EXPECT_NE(artist_pid(rules, library, "Ann Vale"), artist_pid(rules, other, "Ann Vale"));
        }
    }
    EXPECT_FALSE(memo.empty());
}

// A full memo starts again rather than grow with every new name, and answers the same.
TEST(PidArtistId, AFullMemoStartsAgainAndAnswersTheSame) {
    const RuleSet set;
    PidRules rules = set.rules();
    const util::Uuid plain = artist_pid(rules, library, "Ann Vale");
    ArtistIdMemo memo;
    for (std::size_t n = 0; memo.size() < artist_id_memo_limit; ++n) {
        memo.emplace("filler " + std::to_string(n), plain);
    }
    rules.artist_ids = &memo;
    EXPECT_EQ(artist_pid(rules, library, "Ann Vale"), plain);
    EXPECT_EQ(memo.size(), 1U);
    EXPECT_EQ(artist_pid(rules, library, "Ann Vale"), plain);
}

TEST(PidEvaluate, DefaultTrackRuleUsesTheRecordingIdOrFourParts) {
    auto track = track_named("Song", "A/B/song.flac");
    track.musicbrainz_recording_id = "rec-1";
    EXPECT_EQ(value_of(default_track_rule, track), "rec-1");

    track.musicbrainz_recording_id.reset();
    track.track_number = 3;
    track.album_title = "Album";
    const std::string album_digest =
        pid_digest_one(value_of(default_album_rule, track, "Ann")).to_string();
    // No disc number leaves its part empty between the backslashes.
    EXPECT_EQ(value_of(default_track_rule, track, "Ann"), album_digest + "\\\\3\\Song");
}

TEST(PidEvaluate, TermsFollowTheirRules) {
    auto track = track_named("Title", "Folder\\Sub\\file.mp3");
    track.album_title = "My ALBUM\u2013One";
    track.disc_number = 0;
    track.genre = "Rock; Pop";
    const std::string empty_name = pid_digest_one("").to_string();
    const struct {
        const char* rule;
        std::optional<std::string> album_artist;
        std::string expected;
    } cases[] = {
        // Keywords and attribute names in any case, with blanks; empty terms dropped.
        {" FOLDER , ,DiscNumber ", std::nullopt, "Folder\\Sub\\0"},
        {"album", std::nullopt, "my album-one"},
        {"title", std::nullopt, "Title"},
        {"GENRE", std::nullopt, "Rock; Pop"},
        // Unknown names give empty parts that keep their separators.
        {"albumartistid,album,albumversion,releasedate", "Ann",
         pid_digest_one("ann").to_string() + "\\my album-one\\\\"},
        // No album artist at all still digests the empty name.
        {"albumartistid", std::nullopt, empty_name},
        // An empty first alternative falls through to the next.
        {"|musicbrainz_trackid|title", std::nullopt, "Title"},
        {"isrc", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_of(c.rule, track, c.album_artist), c.expected) << c.rule;
    }
    EXPECT_EQ(value_of("folder", track_named("T", "root.mp3")), "");
    EXPECT_EQ(value_of("folder", track_named("T", "a/b/c.mp3")), "a/b");
}

TEST(PidAlbumArtistName, TagFirstThenAlbumArtistCredits) {
    auto track = track_named("T", "t.mp3");
    track.artist = "Ann Vale / Ben Moor";
    EXPECT_EQ(album_artist_name(track, catalog::raw_credits(track)), "Ann Vale; Ben Moor");
    track.album_artist = "  ";
    EXPECT_EQ(album_artist_name(track, catalog::raw_credits(track)), "Ann Vale; Ben Moor");
    track.album_artist = " Cy ";
    EXPECT_EQ(album_artist_name(track, catalog::raw_credits(track)), " Cy ");
    EXPECT_EQ(album_artist_name(track_named("T", "t.mp3"), {}), std::nullopt);
}

TEST(PidTrackPid, DiffersBetweenLibrariesAndFollowsTheTitleCase) {
    const RuleSet set;
    const util::Uuid other = *util::Uuid::parse("22222222-2222-4222-8222-222222222222");
    auto track = track_named("Song", "s.mp3");
    auto shouted = track_named("SONG", "s.mp3");
    EXPECT_NE(track_pid(set.rules(), library, track), track_pid(set.rules(), other, track));
    EXPECT_NE(track_pid(set.rules(), library, track), track_pid(set.rules(), library, shouted));
}

} // namespace
} // namespace tarnwick::catalog
