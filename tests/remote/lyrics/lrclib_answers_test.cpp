// The lookup key, the strict reading of LRCLIB's answer, the verdict on it and the choice of
// words from a cached answer.

#include <gtest/gtest.h>

#include "core/hashing.hpp"
#include "remote/lyrics/lrclib_answers.hpp"

namespace tarnwick::remote::lyrics {
namespace {

using storage::lyrics::LyricsLine;

TEST(LookupKey, HashesCanonicalArtistTitleAlbumAndRoundedSeconds) {
    using namespace std::string_literals;
    const std::string expected = core::extract::hash_bytes("a\0t\0\0"
                                                           "200"s);
    EXPECT_EQ(lookup_key({"A", "T", std::nullopt, 200000}), expected);
    // An empty or punctuation-only album is no album.
    EXPECT_EQ(lookup_key({" a!", "T", "", 200000}), expected);
    EXPECT_EQ(lookup_key({"A", "t", "--", 199500}), expected);
    EXPECT_EQ(lookup_key({"The Band", "Song", "Best Of", 1500}),
              core::extract::hash_bytes("the band\0song\0best of\0"
                                        "2"s));
    EXPECT_EQ(lookup_key({"A", "T", std::nullopt, 1499}), core::extract::hash_bytes("a\0t\0\0"
                                                                                    "1"s));
    EXPECT_EQ(lookup_key({"A", "T", std::nullopt, 200000})->size(), 64u);
}

TEST(LookupKey, NoKeyWithoutArtistTitleOrASecond) {
    EXPECT_FALSE(lookup_key({"!!!", "T", std::nullopt, 200000}));
    EXPECT_FALSE(lookup_key({"A", " ", std::nullopt, 200000}));
    EXPECT_FALSE(lookup_key({"A", "T", std::nullopt, 499}));
    EXPECT_FALSE(lookup_key({"A", "T", std::nullopt, -5000}));
    EXPECT_TRUE(lookup_key({"A", "T", std::nullopt, 500}));
}

TEST(RoundedSeconds, HalfUpAndNegativeAsZero) {
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {-1, 0},   {0, 0},    {499, 0},      {500, 1},
        {1499, 1}, {1500, 2}, {181000, 181}, {INT64_MAX, INT64_MAX / 1000 + 1}};
    for (const auto& [ms, s] : cases) {
        EXPECT_EQ(rounded_seconds(ms), s) << ms;
    }
}

TEST(DecodeAnswer, StrictObjectWithKnownMembers) {
    const auto full =
        decode_answer(R"( {"id":7,"instrumental":false,"plainLyrics":"a\nb","syncedLyrics":null,)"
                      R"("duration":181.5,"extra":{"x":[1,2]}} )");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->instrumental, false);
    EXPECT_EQ(full->plainLyrics, "a\nb");
    EXPECT_FALSE(full->syncedLyrics);
    EXPECT_EQ(full->duration, 181.5);
    const auto empty = decode_answer("{}");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->duration);

    const char* refused[] = {
        "",
        "not json",
        "[]",
        R"({"duration":"181"})",
        R"({"instrumental":1})",
        R"({"plainLyrics":5})",
        R"({"plainLyrics":"a","plainLyrics":"b"})",
        R"({"duration":1}{})",
        R"({"duration":1} x)",
        R"({"duration":1)",
        R"({"duration":1e999})",
    };
    for (const char* body : refused) {
        EXPECT_FALSE(decode_answer(body)) << body;
    }
}

TEST(ClassifyAnswer, DurationInstrumentalAndBlankWords) {
    using O = storage::metadata::LyricsLookupOutcome;
    struct Case {
        const char* name;
        LrclibAnswer answer;
        std::int64_t duration_ms;
        O outcome;
    };
    const Case cases[] = {
        {"exactly 2.0 s away passes", {std::nullopt, "w", std::nullopt, 183.0}, 181000, O::Hit},
        {"2.001 s away", {std::nullopt, "w", std::nullopt, 183.001}, 181000, O::Miss},
        {"2.001 s away the other way", {std::nullopt, "w", std::nullopt, 183.0}, 180999, O::Miss},
        {"no duration skips the check",
         {std::nullopt, "w", std::nullopt, std::nullopt},
         5000,
         O::Hit},
        {"instrumental wins over words",
         {true, "w", "[00:01.00]w", 181.0},
         181000,
         O::Instrumental},
        {"instrumental of another recording",
         {true, std::nullopt, std::nullopt, 300.0},
         181000,
         O::Miss},
        {"white space only", {false, " \n\t", "\u3000", 181.0}, 181000, O::Miss},
        {"nothing at all", {}, 181000, O::Miss},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify_answer(c.answer, c.duration_ms).outcome, c.outcome) << c.name;
    }
    const Verdict instrumental = classify_answer({true, "w", "s", std::nullopt}, 1000);
    EXPECT_FALSE(instrumental.synced);
    EXPECT_FALSE(instrumental.plain);
    // Texts are kept as received; a blank one is left out.
    const Verdict hit = classify_answer({false, " plain ", "  ", std::nullopt}, 1000);
    EXPECT_EQ(hit.plain, " plain ");
    EXPECT_FALSE(hit.synced);
}

TEST(PickLyrics, SyncedWithWordsElsePlainElseUntaggedSynced) {
    const auto synced = pick_lyrics("[00:01.00]one\n[00:02.00]two", "plain");
    ASSERT_TRUE(synced);
    EXPECT_TRUE(synced->synced);
    EXPECT_EQ(synced->lines, (std::vector<LyricsLine>{{1000, "one"}, {2000, "two"}}));

    // Tagged but wordless: the plain text, untimed, blank lines kept.
    const auto plain = pick_lyrics("[00:01.00] ", "a\n\nb");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->synced);
    EXPECT_EQ(plain->lines, (std::vector<LyricsLine>{
                                {std::nullopt, "a"}, {std::nullopt, ""}, {std::nullopt, "b"}}));

    // A tagged synced text without words is not read again untimed.
    EXPECT_FALSE(pick_lyrics("[00:01.00] \n[00:02.00]", std::nullopt));
    // An untagged synced text is read untimed when the plain text has no words.
    const auto untagged = pick_lyrics("just words", " ");
    ASSERT_TRUE(untagged);
    EXPECT_FALSE(untagged->synced);
    EXPECT_EQ(untagged->lines, (std::vector<LyricsLine>{{std::nullopt, "just words"}}));
    EXPECT_EQ(pick_lyrics("untagged", "plain words")->lines[0].value, "plain words");
    EXPECT_FALSE(pick_lyrics(std::nullopt, std::nullopt));
}

} // namespace
} // namespace tarnwick::remote::lyrics
