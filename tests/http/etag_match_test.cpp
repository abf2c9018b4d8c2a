#include "http/etag_match.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace tarnwick::http;

// One header value against the tag "\"t\"" under the three rule sets the routes use: exact
// only (share covers), exact or "*" (artwork, canvases), exact or weak (spectrograms).
TEST(EtagMatch, OneReadingOfIfNoneMatchUnderEachRouteRules) {
    struct Case {
        std::optional<std::string> header;
        bool exact;
        bool with_star;
        bool with_weak;
    };
    const Case cases[] = {
        {std::nullopt, false, false, false},
        {"\"t\"", true, true, true},
        {"  \"t\"\t", true, true, true},
        {"\"x\", \"t\"", true, true, true},
        {"\"x\",\"y\"", false, false, false},
        {"t", false, false, false},        // the tag without its quotes
        {"W/\"t\"", false, false, true},   // weak
        {"W/W/\"t\"", false, false, true}, // the prefix doubled
        {"*", false, true, false},         // any tag
        {"\"x\", *", false, true, false},
        {"\"t\"\x01", false, false, false},           // a control byte: no header at all
        {"\"t\", \"\xc3\xa9\"", false, false, false}, // a byte beyond ASCII: the same
        {"", false, false, false},
        {",", false, false, false},
    };
    for (const auto& c : cases) {
        Headers headers;
        if (c.header) {
            headers.add("if-none-match", *c.header);
        }
        const auto shown = c.header.value_or("(none)");
        EXPECT_EQ(if_none_match_lists(headers, "\"t\"", {}), c.exact) << shown;
        EXPECT_EQ(if_none_match_lists(headers, "\"t\"", {.star_matches = true}), c.with_star)
            << shown;
        EXPECT_EQ(if_none_match_lists(headers, "\"t\"", {.weak_matches = true}), c.with_weak)
            << shown;
    }
}
