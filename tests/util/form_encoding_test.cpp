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
