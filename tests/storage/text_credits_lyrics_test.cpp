// Credit name lists, enrichment field picks and lyrics lines.

#include <gtest/gtest.h>

#include "storage/catalog/search_text.hpp"
#include "storage/lyrics/lyrics_lines.hpp"
#include "storage/metadata/enrichment_picks.hpp"

namespace tarnwick {
namespace {

using storage::catalog::CreditRole;
using storage::catalog::TrackCredit;

TrackCredit credit(CreditRole role, std::int64_t position, std::string name,
                   std::optional<std::string> sort = std::nullopt) {
    return TrackCredit{role, "", position, std::move(name), std::move(sort)};
}

TEST(Credits, NamesOfOneRoleByStablePosition) {
    const std::vector<TrackCredit> credits = {
        credit(CreditRole::Artist, 2, "A"), credit(CreditRole::Artist, 1, "B"),
        credit(CreditRole::AlbumArtist, 1, "C"), credit(CreditRole::Artist, 1, "B2")};
    EXPECT_EQ(storage::catalog::credit_names(credits, CreditRole::Artist),
              (std::vector<std::string>{"B", "B2", "A"}));
    EXPECT_EQ(storage::catalog::credit_names(credits, CreditRole::AlbumArtist),
              std::vector<std::string>{"C"});
    EXPECT_TRUE(storage::catalog::credit_names(credits, CreditRole::Composer).empty());
}

TEST(Credits, ArtistsInheritTheSortNameOfTheFirstSameNamedAlbumArtist) {
    const auto out = storage::catalog::inherit_sort_names({
        credit(CreditRole::Artist, 0, "Night Owls"),
        credit(CreditRole::Artist, 1, "night owls"),
        credit(CreditRole::Artist, 2, "Twins"),
        credit(CreditRole::Artist, 3, "Kept", "Own"),
        credit(CreditRole::AlbumArtist, 0, "Night Owls", "Owls, Night"),
        credit(CreditRole::AlbumArtist, 1, "Twins"),
        credit(CreditRole::AlbumArtist, 2, "Twins", "Twins, The"),
        credit(CreditRole::AlbumArtist, 3, "Kept", "Other"),
    });
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[0].sort_name, "Owls, Night");
    EXPECT_FALSE(out[1].sort_name);
    EXPECT_FALSE(out[2].sort_name);
    EXPECT_EQ(out[3].sort_name, "Own");
    EXPECT_EQ(out[5].sort_name, std::nullopt);
}

TEST(EnrichmentPicks, EachFieldComesWholeFromTheFirstRowThatHasIt) {
    using namespace storage::metadata;
    MetadataArtistRow lastfm{Provider::LastFm, MetadataOutcome::Hit, "short", std::nullopt,
                             std::nullopt,     std::nullopt,         10,      0};
    MetadataArtistRow deezer{Provider::Deezer, MetadataOutcome::Hit, "s2", "full",
                             "img-d",          std::nullopt,         20,   0};
    MetadataArtistRow audiodb{
        Provider::TheAudioDb, MetadataOutcome::Hit, std::nullopt, "bio", "img-a", "fan-a", 30, 0};
    EXPECT_EQ(pick_bio({lastfm, deezer}), (EnrichedBio{"short", std::nullopt, {"lastfm", 10}}));

    MetadataArtistRow deezer_no_bio = deezer;
    deezer_no_bio.bio_summary.reset();
    deezer_no_bio.bio_full.reset();
    const std::vector<MetadataArtistRow> rows = {deezer_no_bio, audiodb};
    EXPECT_EQ(pick_bio(rows), (EnrichedBio{std::nullopt, "bio", {"theaudiodb", 30}}));
    EXPECT_EQ(pick_image(rows), (EnrichedImage{"img-d", {"deezer", 20}}));
    EXPECT_EQ(pick_fanart(rows), (EnrichedImage{"fan-a", {"theaudiodb", 30}}));

    EXPECT_FALSE(pick_bio({}));
    MetadataArtistRow empty{Provider::LastFm,
                            MetadataOutcome::Miss,
                            std::nullopt,
                            std::nullopt,
                            std::nullopt,
                            std::nullopt,
                            1,
                            2};
    EXPECT_FALSE(pick_image({empty}));
    empty.image_hash = "";
    EXPECT_EQ(pick_image({empty})->artwork_hash, "");
}

TEST(LyricsLines, TimeTagsReadAsMilliseconds) {
    struct Case {
        std::string line;
        std::vector<std::int64_t> times;
        std::string rest;
    };
    const std::vector<Case> cases = {
        {"[00:12.34]Hello", {12340}, "Hello"},
        {"[00:12.3]x", {12300}, "x"},
        {"[00:12.345]x", {12345}, "x"},
        {"[00:12.]x", {12000}, "x"},
        {"[100:00.00]x", {6000000}, "x"},
        {"[00:01.00][00:05.00]la", {1000, 5000}, "la"},
        {"[00:05.00] [00:07.00]x", {5000}, " [00:07.00]x"},
        {"[ar:Name]", {}, "[ar:Name]"},
        {"[00:60.00]x", {}, "[00:60.00]x"},
        {"[00:12.3456]x", {}, "[00:12.3456]x"},
        {"[00:12.3a]x", {}, "[00:12.3a]x"},
        {"[-1:00.00]x", {}, "[-1:00.00]x"},
        {"[:12.34]x", {}, "[:12.34]x"},
        {"[00:]x", {}, "[00:]x"},
        {" [00:12.34]x", {}, " [00:12.34]x"},
    };
    for (const auto& c : cases) {
        const auto tags = storage::lyrics::parse_time_tags(c.line);
        EXPECT_EQ(tags.times, c.times) << c.line;
        EXPECT_EQ(tags.rest, c.rest) << c.line;
    }
}

TEST(LyricsLines, TimedReadingSortsAndDropsUntaggedLines) {
    const auto lines =
        storage::lyrics::parse_lines("[ar:X]\r\n[00:05.00]B\r[00:01.00]A\n[00:01.00] C\n", true);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (storage::lyrics::LyricsLine{1000, "A"}));
    EXPECT_EQ(lines[1], (storage::lyrics::LyricsLine{1000, " C"}));
    EXPECT_EQ(lines[2], (storage::lyrics::LyricsLine{5000, "B"}));

    const auto untimed = storage::lyrics::parse_lines("[ar:X]\none\n\ntwo\n", true);
    ASSERT_EQ(untimed.size(), 4u);
    EXPECT_EQ(untimed[0], (storage::lyrics::LyricsLine{std::nullopt, "[ar:X]"}));
    EXPECT_EQ(untimed[2].value, "");
    EXPECT_TRUE(storage::lyrics::parse_lines("", false).empty());
    EXPECT_EQ(storage::lyrics::parse_lines("\n", false).size(), 1u);
}

TEST(LyricsLines, TimedBudgetFallsBackToUntimed) {
    std::string line;
    for (int i = 0; i < 70000; ++i) {
        line += "[00:01.00]";
    }
    line += std::string(100, 'x');
    EXPECT_FALSE(storage::lyrics::has_time_tags(line));
    const auto lines = storage::lyrics::parse_lines(line, true);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(lines[0].start);
    EXPECT_TRUE(storage::lyrics::has_time_tags("x\n[00:01.00]y"));
    EXPECT_FALSE(storage::lyrics::has_time_tags("[la:de]\nplain"));
}

} // namespace
} // namespace tarnwick
