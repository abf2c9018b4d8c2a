// Time texts, media types, composer texts and release date parts of the element writers.

#include "subsonic/elements/element_values.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tarnwick::subsonic {
namespace {

TEST(FormatTime, Rfc3339InUtcWithOffsetAndOptionalMillis) {
    struct Case {
        std::int64_t millis;
        const char* text;
    };
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (const Case& c : {
             Case{0, "1970-01-01T00:00:00+00:00"},
             Case{1500, "1970-01-01T00:00:01.500+00:00"},
             Case{-1, "1969-12-31T23:59:59.999+00:00"},
             Case{-1000, "1969-12-31T23:59:59+00:00"},
             Case{1'589'710'000'007, "2020-05-17T10:06:40.007+00:00"},
             Case{951'782'400'000, "2000-02-29T00:00:00+00:00"},
             Case{253'402'300'799'999, "9999-12-31T23:59:59.999+00:00"},
             Case{253'402'300'800'000, "1970-01-01T00:00:00+00:00"},
             Case{-62'167'219'200'000, "0000-01-01T00:00:00+00:00"},
             Case{-62'167'219'200'001, "1970-01-01T00:00:00+00:00"},
             Case{kMax, "1970-01-01T00:00:00+00:00"},
             Case{kMin, "1970-01-01T00:00:00+00:00"},
         }) {
        EXPECT_EQ(elements::format_time(c.millis), c.text) << c.millis;
    }
}

TEST(UtcYear, OnlyForRepresentableTimes) {
    EXPECT_EQ(elements::utc_year(-1), 1969);
    EXPECT_EQ(elements::utc_year(1'589'710'000'000), 2020);
    EXPECT_EQ(elements::utc_year(std::numeric_limits<std::int64_t>::max()), std::nullopt);
}

TEST(ContentType, ExactSuffixes) {
    struct Case {
        const char* suffix;
        const char* type;
    };
    for (const Case& c :
         {Case{"mp3", "audio/mpeg"}, Case{"flac", "audio/flac"}, Case{"ogg", "audio/ogg"},
          Case{"opus", "audio/ogg"}, Case{"wav", "audio/wav"}, Case{"m4a", "audio/mp4"},
          Case{"mp4", "audio/mp4"}, Case{"aac", "audio/aac"}, Case{"dsf", "audio/dsd"},
          Case{"dff", "audio/dsd"}, Case{"FLAC", "application/octet-stream"},
          Case{"", "application/octet-stream"}, Case{"wma", "application/octet-stream"}}) {
        EXPECT_EQ(elements::content_type_for_suffix(c.suffix), c.type) << c.suffix;
    }
}

TEST(DisplayComposer, ExactRoleJoinedByBullet) {
    const auto credit = [](std::string role, std::string name) {
        return storage::rows::Contributor{
            std::move(role), std::nullopt, {util::Uuid::v4(), std::move(name)}};
    };
    EXPECT_EQ(elements::display_composer({credit("composer", "A"), credit("Composer", "X"),
                                          credit("lyricist", "Y"), credit("composer", "B")}),
              "A \xE2\x80\xA2 B");
    EXPECT_EQ(elements::display_composer({credit("performer", "P")}), "");
}

TEST(DateParts, YearMonthDayRules) {
    struct Case {
        const char* text;
        std::optional<elements::DateParts> parts;
    };
    for (const Case& c : {
             Case{"2020-05-17", elements::DateParts{2020, 5, 17}},
             Case{" 2020 / 5 ", elements::DateParts{2020, 5, std::nullopt}},
             Case{"2020.05.17", elements::DateParts{2020, 5, 17}},
             Case{"2020-13-01", elements::DateParts{2020, std::nullopt, std::nullopt}},
             Case{"2020-02-31", elements::DateParts{2020, 2, 31}},
             Case{"2020-05-17T10:00:00", elements::DateParts{2020, 5, std::nullopt}},
             Case{"2020-05-32", elements::DateParts{2020, 5, std::nullopt}},
             Case{"2020-+5-+7", elements::DateParts{2020, 5, 7}},
             Case{"2020", elements::DateParts{2020, std::nullopt, std::nullopt}},
             Case{"0000-01-01", std::nullopt},
             Case{"20-05-17", std::nullopt},
             Case{"abcd", std::nullopt},
             Case{"+202-01-01", std::nullopt},
             Case{"", std::nullopt},
         }) {
        EXPECT_EQ(elements::date_parts(std::string(c.text)), c.parts) << c.text;
    }
    EXPECT_EQ(elements::date_parts(std::nullopt), std::nullopt);
}

} // namespace
} // namespace tarnwick::subsonic
