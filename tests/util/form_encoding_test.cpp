// The one form encoder of outbound queries and bodies.

#include <gtest/gtest.h>

#include "util/form_encoding.hpp"

namespace tarnwick::util {
namespace {

TEST(FormUrlencode, EncodesPairsInOrder) {
    EXPECT_EQ(form_urlencode({{"artist_name", "AC/DC & Friends"},
                              {"track_name", "Café ~ 100% *._-"},
                              {"duration", "181"}}),
              "artist_name=AC%2FDC+%26+Friends&track_name=Caf%C3%A9+%7E+100%25+*._-&duration=181");
    EXPECT_EQ(form_urlencode({}), "");
    // Names are encoded like values; "+" and "/" in a value never pass as they are.
    EXPECT_EQ(form_urlencode({{"a b", "x+y/z="}, {"", ""}}), "a+b=x%2By%2Fz%3D&=");
}

TEST(FormUrlencode, ControlAndHighBytes) {
    std::string out;
    append_form_encoded(out, std::string("\x00\x1f\x7f\xff\t", 5));
    EXPECT_EQ(out, "%00%1F%7F%FF%09");
}

} // namespace
} // namespace tarnwick::util

// Percent-encoding under its rules: the unreserved set kept by default, any rule a caller
// gives deciding per byte, everything else as "%" and two upper-case digits.
TEST(PercentEncoding, KeepsWhatTheRuleKeepsAndEscapesTheRest) {
    EXPECT_EQ(tarnwick::util::percent_encoded("Az09-._~"), "Az09-._~");
    EXPECT_EQ(tarnwick::util::percent_encoded("a b/c?d#e%f+g"), "a%20b%2Fc%3Fd%23e%25f%2Bg");
    EXPECT_EQ(tarnwick::util::percent_encoded("\xc3\xa9\x01\x7f"), "%C3%A9%01%7F");
    std::string out = "file:";
    tarnwick::util::append_percent_encoded(out, "/a b/%x",
                                           [](unsigned char c) { return c != '%'; });
    EXPECT_EQ(out, "file:/a b/%25x");
}

// Percent-decoding: each "%" and two hexadecimal digits (either case) becomes its byte; a "%"
// without two digits after it stays, and "+" is a space only where the caller says so.
TEST(PercentDecoding, DecodesWholeEscapesAndLeavesTheRest) {
    struct Case {
        const char* text;
        bool plus_is_space;
        std::string decoded;
    };
    const Case cases[] = {
        {"a%20b%2fc%2F", false, "a b/c/"},
        {"%C3%a9", false, "\xc3\xa9"},
        {"%00x", false, std::string("\0x", 2)},
        {"100%", false, "100%"},
        {"%4", false, "%4"},
        {"%4g%%41", false, "%4g%A"},
        {"a+b%2B", false, "a+b+"},
        {"a+b%2B", true, "a b+"},
        {"", true, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tarnwick::util::percent_decoded(c.text, c.plus_is_space), c.decoded) << c.text;
    }
    EXPECT_EQ(tarnwick::util::percent_escape_at("x%41", 1), 'A');
    EXPECT_EQ(tarnwick::util::percent_escape_at("x%41", 0), std::nullopt);
    EXPECT_EQ(tarnwick::util::percent_escape_at("%4", 0), std::nullopt);
}
