#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <set>

#include "api/browse_fixture.hpp"
#include "api/operations.hpp"
#include "util/clock.hpp"

namespace tarnwick::browse_test {
namespace {

class DiscoveryRoutes : public BrowseApi {
protected:
    DiscoveryRoutes() {
        me = cat.account("me");
        lib = cat.library("mine", me);
        token = token_of(me);
    }

    Uuid track(std::string title, std::optional<std::int64_t> year = std::nullopt) {
        TrackSpec spec;
        spec.title = std::move(title);
        spec.year = year;
        return cat.track(lib, spec);
    }

    static std::vector<std::string> keys(const boost::json::object& object) {
        std::vector<std::string> out;
        for (const auto& [key, value] : object) {
            out.emplace_back(key);
        }
        return out;
    }

    Uuid me;
    Uuid lib;
    std::string token;
};

TEST_F(DiscoveryRoutes, QueryThenCredentialThenRangesThenTheId) {
    struct Case {
        std::string target;
        bool with_token;
        int status;
    };
    const Case cases[] = {
        {"/api/v2/mixes?limit=abc", false, 400},
        {"/api/v2/mixes/nope?utc_offset_minutes=x", false, 400},
        {"/api/v2/stats?limit=1&limit=2", false, 400},
        {"/api/v2/mixes", false, 401},
        {"/api/v2/stats?period=7D", false, 401},
        {"/api/v2/mixes?limit=0", true, 422},
        {"/api/v2/mixes?utc_offset_minutes=841", true, 422},
        {"/api/v2/mixes/Most-Played?limit=101", true, 422},
        {"/api/v2/mixes/never-played?utc_offset_minutes=-841", true, 422},
        {"/api/v2/stats?period=7D", true, 422},
        {"/api/v2/stats?period=", true, 422},
        {"/api/v2/stats?limit=51", true, 422},
        {"/api/v2/stats?utc_offset_minutes=-841", true, 422},
        {"/api/v2/mixes/Most-Played", true, 404},
        {"/api/v2/mixes/decade:1995", true, 404},
        {"/api/v2/mixes/most-played", true, 404}, // no listens yet
        {"/api/v2/stats?period=365d&limit=50&utc_offset_minutes=840", true, 200},
    };
    for (const auto& c : cases) {
        const auto answer = call("GET", c.target, c.with_token ? token : std::string{});
        EXPECT_EQ(answer.status, c.status) << c.target << ": " << answer.body;
        if (c.status == 400) {
            EXPECT_EQ(answer.headers.get("content-type").value_or(""), "text/plain; charset=utf-8")
                << c.target;
        }
        if (c.status == 422) {
            EXPECT_EQ(boost::json::parse(answer.body).at("code"), "validation_error") << c.target;
        }
    }
}

TEST_F(DiscoveryRoutes, MixesAnswerSummariesAndOneMixWithItsSongs) {
    const Uuid hiphop = cat.genre(lib, "Hip-Hop", "hip hop");
    const Uuid a = track("a", 1991);
    const Uuid b = track("b", 1992);
    cat.tag(lib, a, hiphop);

    const auto listed = get_json("/api/v2/mixes", token).as_array();
    ASSERT_EQ(members(listed),
              (std::vector<std::string>{"never-played", "genre:hip hop", "decade:1990"}));
    EXPECT_EQ(keys(listed[0].as_object()),
              (std::vector<std::string>{"id", "kind", "genre", "decade", "track_count",
                                        "artwork_hashes"}));
    EXPECT_EQ(listed[1].at("genre"), "Hip-Hop");
    EXPECT_EQ(listed[2].at("decade"), 1990);

    const auto decade = get_json("/api/v2/mixes/decade:+1990?limit=100", token).as_object();
    EXPECT_EQ(decade.at("id"), "decade:1990");
    EXPECT_EQ(decade.at("kind"), "decade");
    EXPECT_TRUE(decade.at("genre").is_null());
    EXPECT_EQ(decade.at("track_count"), 2);
    EXPECT_EQ(keys(decade).back(), "songs");
    EXPECT_EQ(decade.at("songs").as_array().size(), 2u);
    EXPECT_EQ(get_json("/api/v2/mixes/decade:+1990?limit=100", token), decade);
    (void)b;

    const auto genre = get_json("/api/v2/mixes/genre:hip%20hop", token).as_object();
    EXPECT_EQ(genre.at("id"), "genre:hip hop");
    EXPECT_EQ(genre.at("genre"), "Hip-Hop");

    const Uuid stranger = cat.account("stranger");
    const Uuid theirs = cat.library("theirs", stranger);
    EXPECT_EQ(get_json("/api/v2/mixes?library_id=" + theirs.to_string(), token),
              boost::json::array());
}

TEST_F(DiscoveryRoutes, StatsAnswerTheBodyInItsMemberOrder) {
    const auto empty = get_json("/api/v2/stats", token).as_object();
    EXPECT_EQ(keys(empty),
              (std::vector<std::string>{"period", "from", "bucket", "totals", "top_tracks",
                                        "top_albums", "top_artists", "top_genres", "timeline",
                                        "first_play", "last_play"}));
    EXPECT_EQ(empty.at("period"), "30d");
    EXPECT_EQ(empty.at("bucket"), "day");
    EXPECT_TRUE(empty.at("from").is_int64());
    EXPECT_EQ(empty.at("timeline").as_array().size(), 30u);
    EXPECT_TRUE(empty.at("first_play").is_null());

    const Uuid t = track("t");
    const Uuid artist = cat.artist(lib, "Artist");
    cat.credit(lib, t, artist, "artist", 0);
    cat.play(me, t, util::now_millis() - 60'000);
    const auto all = get_json("/api/v2/stats?period=all", token).as_object();
    EXPECT_TRUE(all.at("from").is_null());
    EXPECT_EQ(all.at("bucket"), "month");
    EXPECT_EQ(all.at("timeline").as_array().size(), 1u);
    const auto& top_artist = all.at("top_artists").as_array().at(0).as_object();
    EXPECT_EQ(keys(top_artist), (std::vector<std::string>{"artist", "artwork_hash", "plays"}));
    EXPECT_EQ(top_artist.at("artist").at("id").as_string(), artist.to_string());
    EXPECT_TRUE(top_artist.at("artwork_hash").is_null());
    EXPECT_EQ(all.at("first_play").at("song").at("id").as_string(), t.to_string());
    EXPECT_EQ(all.at("top_tracks").at(0).at("plays"), 1);
}

TEST_F(DiscoveryRoutes, SimilarSongsCheckTheCountBeforeTheSeed) {
    const Uuid artist = cat.artist(lib, "Artist");
    std::vector<std::string> own;
    for (int i = 0; i < 12; ++i) {
        const Uuid t = track("song " + std::to_string(i));
        cat.credit(lib, t, artist, "artist", 0);
        own.push_back(t.to_string());
    }
    const Uuid hidden = track("hidden");
    cat.credit(lib, hidden, artist, "artist", 0);
    cat.set_available(hidden, false);
    const Uuid bare_album = cat.album(lib, "No album artist");
    TrackSpec spec;
    spec.title = "on the bare album";
    spec.album = bare_album;
    cat.track(lib, spec);
    const std::string unknown = Uuid::v4().to_string();
    const std::string base = "/api/v2/similar-songs/";

    struct Case {
        std::string target;
        bool with_token;
        int status;
    };
    const Case cases[] = {
        {base + "abc", true, 400},
        {base + unknown + "?limit=x", false, 400},
        {base + unknown, false, 401},
        {base + unknown + "?limit=501", true, 422},
        {base + unknown + "?limit=-1", true, 422},
        {base + unknown, true, 404},
        {base + unknown + "?limit=0", true, 404},
        {base + artist.to_string() + "?limit=500", true, 200},
    };
    for (const auto& c : cases) {
        const auto answer = call("GET", c.target, c.with_token ? token : std::string{});
        EXPECT_EQ(answer.status, c.status) << c.target << ": " << answer.body;
    }

    EXPECT_EQ(get_json(base + artist.to_string() + "?limit=0", token), boost::json::array());
    EXPECT_EQ(get_json(base + bare_album.to_string(), token), boost::json::array());
    const auto drawn = members(get_json(base + artist.to_string() + "?limit=10", token));
    EXPECT_EQ(drawn.size(), 10u);
    EXPECT_EQ(std::set<std::string>(drawn.begin(), drawn.end()).size(), 10u);
    for (const auto& id : drawn) {
        EXPECT_NE(std::find(own.begin(), own.end(), id), own.end()) << id;
    }
    EXPECT_EQ(members(get_json(base + artist.to_string(), token)).size(), 12u);
}

TEST(DiscoveryOpenApi, OperationsAreDescribedWithoutTrackerReferences) {
    const auto document = boost::json::parse(api::openapi_document().to_json());
    const auto& paths = document.at("paths");
    const struct {
        const char* path;
        const char* operation_id;
        const char* tag;
    } cases[] = {
        {"/api/v2/mixes", "list_mixes", "catalog"},
        {"/api/v2/mixes/{mix_id}", "get_mix", "catalog"},
        {"/api/v2/similar-songs/{id}", "list_similar_songs", "catalog"},
        {"/api/v2/stats", "get_listening_stats", "user-data"},
    };
    for (const auto& c : cases) {
        const auto& operation = paths.at(c.path).at("get").as_object();
        EXPECT_EQ(operation.at("operationId"), c.operation_id);
        EXPECT_EQ(operation.at("tags").at(0), c.tag);
        const std::string summary(operation.at("summary").as_string());
        EXPECT_EQ(summary.find("RFC"), std::string::npos) << summary;
        for (const auto& parameter : operation.at("parameters").as_array()) {
            EXPECT_EQ(parameter.at("required"), true) << c.operation_id;
        }
        for (const auto& [status, response] : operation.at("responses").as_object()) {
            EXPECT_TRUE(response.as_object().contains("description")) << status;
        }
    }
    const auto& schemas = document.at("components").at("schemas");
    EXPECT_EQ(schemas.at("Mix").at("allOf").at(0).at("$ref"), "#/components/schemas/MixSummary");
    for (const char* name :
         {"MixSummary", "ListeningStats", "StatsTotals", "StatsBucket", "StatsBucketSize",
          "TopTrack", "TopAlbum", "TopArtist", "TopGenre", "PlayMoment", "ArtistRef"}) {
        EXPECT_TRUE(schemas.as_object().contains(name)) << name;
    }
}

} // namespace
} // namespace tarnwick::browse_test
