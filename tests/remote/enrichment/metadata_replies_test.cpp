// The readers of Last.fm's and TheAudioDB's artist replies and the `match` score.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "remote/enrichment/metadata_clients.hpp"
#include "remote/enrichment/metadata_replies.hpp"

namespace tarnwick {
namespace {

TEST(LastfmArtistReplies, ArtistInfoShapes) {
    const struct {
        std::string body;
        bool parses;
        bool artist = false;
        std::optional<std::string> summary{};
        std::optional<std::int64_t> error{};
    } cases[] = {
        {R"({"artist":{"name":"A","bio":{"summary":"s","content":null}}})", true, true, "s"},
        {R"({"artist":null,"error":6,"message":"x"})", true, false, std::nullopt, 6},
        {R"({"other":[1,{"a":2}]})", true},
        {R"(  {"artist":["A",["s"]]}  )", true, true, "s"}, // records as arrays
        {R"({"artist":["A"]})", false},                     // bio may not be left off
        {R"({"artist":{"bio":null}})", false},              // the name is required
        {R"({"artist":{"name":null}})", false},
        {R"({"artist":{"name":"A","bio":{"summary":1}}})", false},
        {R"({"error":6,"error":6})", false},
        {R"({"error":"6"})", false},
        {R"({"error":6.0})", false},
        {R"({"artist":{"name":"A"}} x)", false},
        {"<html>", false},
    };
    for (const auto& c : cases) {
        const auto reply = remote::enrichment::read_lastfm_artist_info(c.body);
        ASSERT_EQ(reply.has_value(), c.parses) << c.body;
        if (reply) {
            EXPECT_EQ(reply->artist, c.artist) << c.body;
            EXPECT_EQ(reply->summary, c.summary) << c.body;
            EXPECT_EQ(reply->error, c.error) << c.body;
        }
    }
}

TEST(LastfmArtistReplies, SimilarShapes) {
    const struct {
        std::string body;
        bool parses;
        std::size_t listed = 0;
    } cases[] = {
        {R"({"similarartists":{"artist":[{"name":"B","match":"0.5","image":[{"#text":"u",)"
         R"("size":"small"},{}]},{"name":"C"}]}})",
         true, 2},
        {R"({"similarartists":null})", true, 0},
        {R"({"similarartists":{"artist":[["B","1"]]}})", true, 1},
        {R"({"similarartists":{"artist":[{"name":"B","match":0.5}]}})", false},
        {R"({"similarartists":{"artist":[{"name":"B","image":[{"#text":null}]}]}})", false},
        {R"({"similarartists":{"artist":[{"name":"B","image":null}]}})", false},
        {R"({"similarartists":{}})", false},
        {R"({"similarartists":{"artist":[{"match":"1"}]}})", false},
    };
    for (const auto& c : cases) {
        const auto reply = remote::enrichment::read_lastfm_similar(c.body);
        ASSERT_EQ(reply.has_value(), c.parses) << c.body;
        if (reply && reply->artists) {
            EXPECT_EQ(reply->artists->size(), c.listed) << c.body;
        }
    }
}

TEST(TheAudioDbReplies, SearchShapes) {
    const auto parsed = remote::enrichment::read_theaudiodb_search(
        R"({"artists":[{"strArtist":"A","strArtistFanart2":" http://x/f2 ","idArtist":7},)"
        R"({"strArtist":null}]})");
    ASSERT_TRUE(parsed && parsed->artists);
    ASSERT_EQ(parsed->artists->size(), 2u);
    EXPECT_EQ(core::theaudiodb::artist_image(parsed->artists->front()),
              std::vector<std::string>{"http://x/f2"});
    for (const char* body : {R"({"artists":null})", R"({})", R"({"artists":[]})"}) {
        const auto reply = remote::enrichment::read_theaudiodb_search(body);
        ASSERT_TRUE(reply) << body;
        EXPECT_TRUE(!reply->artists || reply->artists->empty()) << body;
    }
    for (const char* body : {R"({"artists":[{"strBiographyDE":1}]})", R"({"artists":{}})",
                             R"({"artists":[{"strArtist":true}]})", R"({"artists":[["A"]]})",
                             "<html></html>", R"({"artists":null}{})"}) {
        EXPECT_FALSE(remote::enrichment::read_theaudiodb_search(body)) << body;
    }
}

TEST(LastfmArtistReplies, MatchScore) {
    const struct {
        std::optional<std::string> text;
        double score;
    } cases[] = {
        {"0.25", 0.25}, {"-1e2", -100.0},
        {"+3", 3.0},    {std::nullopt, 0.0},
        {"", 0.0},      {"abc", 0.0},
        {"1.5x", 0.0},  {" 1", 0.0},
        {"0x10", 0.0},  {"0.1", static_cast<double>(0.1f)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remote::enrichment::match_score(c.text), c.score) << c.text.value_or("(none)");
    }
    EXPECT_TRUE(std::isinf(remote::enrichment::match_score("INF")));
    EXPECT_TRUE(std::isinf(remote::enrichment::match_score("-Infinity")));
    EXPECT_TRUE(std::isnan(remote::enrichment::match_score("nan")));
}

} // namespace
} // namespace tarnwick
