#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/catalog/tags_split.hpp"
#include "storage/text_columns.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"

namespace tarnwick {
namespace {

std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += unit;
    }
    return out;
}

TEST(TextTrim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"  a b  ", "a b"},
        {"\t\n\r\v\fx\t", "x"},
        {"\u00A0\u3000name\u2009\u205F", "name"},
        {"\u0085x\u0085", "x"},
        {"a\u00A0b", "a\u00A0b"},
        {"   ", ""},
        {"", ""},
        // U+200B (zero width space) is not white space.
        {"\u200Bx", "\u200Bx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::trim(c.in), c.out) << c.in;
    }
}

TEST(TextCharCount, CountsScalarValuesNotBytes) {
    EXPECT_EQ(util::char_count(""), 0u);
    EXPECT_EQ(util::char_count("abc"), 3u);
    EXPECT_EQ(util::char_count("\u00E9t\u00E9"), 3u);
    EXPECT_EQ(util::char_count(repeat("\u6F22", 121)), 121u); // 3 bytes each, crosses words
    EXPECT_EQ(util::char_count(repeat("\U0001F3B5", 9)), 9u); // 4 bytes each
    EXPECT_EQ(util::char_count("ab\u00E9" + repeat("x", 13) + "\u6F22"), 17u);
}

TEST(TextLowerKey, UsesFullUnicodeLowerCase) {
    EXPECT_EQ(util::lower_key("\u00C9t\u00E9"), util::lower_key("\u00E9t\u00E9"));
    EXPECT_EQ(util::lower_key("ABC \u0391"), "abc \u03B1");
    // Full mapping: capital I with dot above lowers to two code points.
    EXPECT_EQ(util::lower_key("\u0130"), "i\u0307");
}

TEST(TextDecimal, ReadsDigitsOnlyUpToTheLargestUnsignedValue) {
    const struct {
        std::string_view text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"0", 0},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1.0", std::nullopt},
        {"\xd9\xa1", std::nullopt}, // ARABIC-INDIC DIGIT ONE is not an ASCII digit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::decimal_u64(c.text), c.value) << c.text;
    }
}

TEST(FolderName, AppliesTrimLengthAndControlRules) {
    const std::string han120 = repeat("\u6F22", 120);
    EXPECT_TRUE(storage::normalize_folder_name(han120).has_value());
    EXPECT_FALSE(storage::normalize_folder_name(han120 + "\u6F22").has_value());
    EXPECT_FALSE(storage::normalize_folder_name("   ").has_value());
    EXPECT_FALSE(storage::normalize_folder_name("a\tb").has_value());
    EXPECT_FALSE(storage::normalize_folder_name("a\nb").has_value());
    EXPECT_FALSE(storage::normalize_folder_name("a\u0085b").has_value());
    EXPECT_FALSE(storage::normalize_folder_name("a\x7F"
                                                "b")
                     .has_value());
    // At the ends U+0085 is white space and is trimmed away.
    EXPECT_EQ(storage::normalize_folder_name("\u0085ab\u0085")->text, "ab");
    const auto nbsp = storage::normalize_folder_name("a\u00A0b");
    ASSERT_TRUE(nbsp);
    EXPECT_EQ(nbsp->text, "a\u00A0b");

    const auto upper = storage::normalize_folder_name("  \u00C9t\u00E9 ");
    const auto lower = storage::normalize_folder_name("\u00E9t\u00E9");
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(upper->text, "\u00C9t\u00E9");
    EXPECT_EQ(upper->key, lower->key);
    EXPECT_NE(upper->text, lower->text);
}

TEST(PortraitQuery, AcceptsOneToTwoHundredCharacters) {
    EXPECT_TRUE(storage::normalize_artist_image_query(repeat("\u00E9", 200)).has_value());
    EXPECT_FALSE(storage::normalize_artist_image_query(repeat("\u00E9", 201)).has_value());
    EXPECT_FALSE(storage::normalize_artist_image_query(" \t ").has_value());
    const auto q = storage::normalize_artist_image_query("  The Band ");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->text, "The Band");
    EXPECT_EQ(q->key, "the band");
}

TEST(SmartPlaylistComment, TrimsAndLimitsToTwoThousandCharacters) {
    EXPECT_FALSE(storage::normalize_smart_playlist_comment(std::nullopt).has_value());
    EXPECT_FALSE(storage::normalize_smart_playlist_comment(std::string("   ")).has_value());
    const std::string limit = repeat("\u00E9", 2000);
    EXPECT_EQ(storage::normalize_smart_playlist_comment("  " + limit + "  "), limit);
    try {
        storage::normalize_smart_playlist_comment(limit + "x");
        FAIL() << "expected Invalid";
    } catch (const util::ServiceError& e) {
        EXPECT_EQ(e.kind(), util::ServiceError::Kind::Invalid);
    }
}

TEST(CorrectionValues, TrimAndDropBlanks) {
    EXPECT_EQ(storage::trimmed_or_none(std::string("  x ")), "x");
    EXPECT_FALSE(storage::trimmed_or_none(std::string(" \u3000 ")).has_value());
    EXPECT_FALSE(storage::trimmed_or_none(std::nullopt).has_value());

    EXPECT_EQ(storage::trimmed_values({" ", "  Artist One ", "Artist Two"}),
              (std::vector<std::string>{"Artist One", "Artist Two"}));
    EXPECT_TRUE(storage::trimmed_values({" ", ""}).empty());

    EXPECT_FALSE(storage::json_array_or_none(std::nullopt).has_value());
    EXPECT_EQ(storage::json_array_or_none(std::vector<std::string>{}), "[]");
    EXPECT_EQ(storage::json_array_or_none(std::vector<std::string>{"AC;DC", "say \"hi\""}),
              R"(["AC;DC","say \"hi\""])");
}

TEST(JoinedValues, SplitAtSemicolonsOnly) {
    EXPECT_EQ(storage::joined_values(std::string_view("GBAAA0000001; ;GBAAA0000002 ")),
              (std::vector<std::string>{"GBAAA0000001", "GBAAA0000002"}));
    EXPECT_TRUE(storage::joined_values(std::nullopt).empty());
    EXPECT_EQ(storage::joined_values(std::string_view("Calm, Dark/Sad")),
              (std::vector<std::string>{"Calm, Dark/Sad"}));
    EXPECT_EQ(storage::catalog::split_joined(std::string_view("\u00A0a\u00A0;;b")),
              (std::vector<std::string>{"a", "b"}));
}

} // namespace
} // namespace tarnwick
