#include "core/names.hpp"

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(CanonicalName, KeepsLettersAndDigitsAsLowerCaseWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"  The Quiet Hours  ", "the quiet hours"},
        {"AB/CD", "ab cd"},
        {"Rock N' Rollers", "rock n rollers"},
        {"Wh!te Noise", "wh te noise"},
        {"M\u00f6rk Sj\u00f6n", "m\u00f6rk sj\u00f6n"},
        {"", ""},
        {"   ", ""},
        {"!!!", ""},
        {"\u2163 \u00bd\u00b2", "\u2173 \u00bd\u00b2"}, // letter and other numbers are kept
        {"Caf\u00e9\u3000\u6771\u4eac", "caf\u00e9 \u6771\u4eac"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(core::scanner::canonical_name(input), expected) << input;
    }
}

TEST(CanonicalName, LowersEachCodePointWithoutContext) {
    // Every capital sigma becomes the non-final form, even at a word's end.
    EXPECT_EQ(core::scanner::canonical_name("\u03a3\u039f\u03a6\u0399\u0391\u03a3"),
              "\u03c3\u03bf\u03c6\u03b9\u03b1\u03c3");
    // Dotted capital I lowers to i and a combining dot, which is no letter: a word break.
    EXPECT_EQ(core::scanner::canonical_name("\u0130stanbul"), "i stanbul");
}

TEST(SplitDistinctValues, FirstSpellingOfEachCanonicalNameWins) {
    using List = std::vector<std::string>;
    EXPECT_EQ(core::scanner::split_distinct_values("Nova; nova; NOVA!"), List{"Nova"});
    EXPECT_EQ(core::scanner::split_distinct_values("A;B"), List{"A;B"});
    EXPECT_EQ(core::scanner::split_distinct_values("A; ; B"), (List{"A", "B"}));
    EXPECT_EQ(core::scanner::split_distinct_values(" A ;  B"), (List{"A", "B"}));
    EXPECT_EQ(core::scanner::split_distinct_values("AB/CD; AB CD"), List{"AB/CD"});
    EXPECT_EQ(core::scanner::split_distinct_values("?!; ...; x"), (List{"?!", "x"}));
    EXPECT_EQ(core::scanner::split_distinct_values(""), List{});
}

TEST(LooseKey, FoldsAccentsAndReadsAmpersandAsAnd) {
    const std::pair<const char*, const char*> cases[] = {
        {"Salt & Pepper", "salt and pepper"},
        {"S\u00f3l R\u00f3s", "sol ros"},
        {"M\u00f6rk Sj\u00f6n", "mork sjon"},
        {"\u0141\u00f3d\u017a", "\u0142odz"},
        {"\u03a3\u039f\u03a6\u0399\u0391\u03a3", "\u03c3\u03bf\u03c6\u03b9\u03b1\u03c2"},
        {"  --Hello,   World!!  ", "hello world"},
        {"Cafe\u0301", "cafe"},
        {"Stra\u00dfe \u00c6on", "stra\u00dfe \u00e6on"},
        {"!!", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(core::matching::loose_key(input), expected) << input;
    }
}

TEST(ExtendsWithFeaturing, OnlyJoiningWordsAfterASpace) {
    struct Case {
        const char* a;
        const char* b;
        bool expected;
    };
    const Case cases[] = {
        {"river", "river and the stones", true},
        {"river and the stones", "river", true},
        {"night owls", "night owls featuring the choir", true},
        {"river", "river stones", false},
        {"river", "rivers ft x", false},
        {"river", "river", false},
        {"", "ft", false},
        {"river", "river feat.", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::matching::extends_with_featuring(c.a, c.b), c.expected)
            << c.a << " | " << c.b;
    }
}

TEST(DurationClusters, GroupsNeighboursWithinTolerance) {
    using Runs = std::vector<std::vector<std::size_t>>;
    EXPECT_EQ(core::matching::duration_clusters({{0, 1000}}, 10), Runs{});
    EXPECT_EQ(core::matching::duration_clusters(
                  {{0, 5000}, {1, 1000}, {2, 1005}, {3, 9000}, {4, 5010}}, 10),
              (Runs{{1, 2}, {0, 4}}));
    // Equal durations sort by position.
    EXPECT_EQ(core::matching::duration_clusters({{3, 100}, {1, 100}}, 0), (Runs{{1, 3}}));
}

TEST(TitleCase, CapitalisesFirstLetterOfEachWord) {
    EXPECT_EQ(core::tags::title_case("GUITAR"), "Guitar");
    EXPECT_EQ(core::tags::title_case("12-string guitar"), "12-String Guitar");
    EXPECT_EQ(core::tags::title_case("a  b"), "A  B");
    EXPECT_EQ(core::tags::title_case(""), "");
    EXPECT_EQ(core::tags::title_case("\u00e9LAN"), "\u00c9lan");
}
