#include "http/router.hpp"

#include <gtest/gtest.h>

#include <set>

#include "route_table_rows.hpp"

using tarnwick::http::Request;
using tarnwick::http::Response;
using tarnwick::http::RouteMatch;
using tarnwick::http::Router;

namespace {

// The whole table with a handler per row that names itself in the body.
Router full_table() {
    Router router;
    for (const auto& row : all_route_rows) {
        tarnwick::http::RouteOptions options;
        options.name = row.handler;
        router.add(
            row.method, row.pattern,
            [name = std::string(row.handler)](Request&) {
                Response r;
                r.body = name;
                return r;
            },
            options);
    }
    return router;
}

struct Case {
    const char* method;
    const char* path;
    const char* handler; // empty: expect `allow` (405) or nothing (404)
    const char* allow;
};

} // namespace

TEST(Router, TableCountsMatchTheRegistrations) {
    const Router router = full_table();
    EXPECT_EQ(router.endpoints().size(), std::size(all_route_rows));
    EXPECT_EQ(router.path_count(), 129u + 1u + 11u + 1u);
}

TEST(Router, EveryPatternReachesItsOwnHandler) {
    const Router router = full_table();
    for (const auto& row : all_route_rows) {
        // Substitute each {param} with a value that is no literal of the table.
        std::string path;
        std::string_view pattern = row.pattern;
        std::size_t pos = 0;
        while (pos < pattern.size()) {
            if (pattern[pos] == '{') {
                const auto close = pattern.find('}', pos);
                path += "x1";
                pos = close + 1;
            } else {
                path += pattern[pos++];
            }
        }
        const auto match = router.match(row.method, path);
        ASSERT_EQ(match.outcome, RouteMatch::Outcome::Found) << row.method << " " << path;
        EXPECT_EQ(match.endpoint->options.name, row.handler) << row.method << " " << path;
    }
}

TEST(Router, LiteralsWinButFallBackToParametersAndWrongMethodsAre405) {
    const Router router = full_table();
    const Case cases[] = {
        {"GET", "/api/v2/podcast-episodes/newest", "podcasts::newest_podcast_episodes", ""},
        {"DELETE", "/api/v2/podcast-episodes/newest", "", "GET,HEAD"},
        {"DELETE", "/api/v2/podcast-episodes/abc", "podcasts::delete_podcast_episode", ""},
        {"GET", "/api/v2/smart-playlists/preview", "", "POST"},
        {"GET", "/api/v2/playlists/import", "", "POST"},
        {"GET", "/api/v2/podcasts/refresh", "", "POST"},
        {"GET", "/api/v2/tracks/t1/lyrics/lrc", "", "PUT,DELETE"},
        {"GET", "/api/v2/tracks/t1/lyrics/file", "tracks::get_track_lyrics_file", ""},
        {"PUT", "/api/v2/tracks/t1/lyrics/file", "", "GET,HEAD"},
        // The literal subtree "portrait" cannot end here, so {kind} takes it.
        {"PUT", "/api/v2/artists/a1/image/portrait", "catalog::put_artist_image", ""},
        {"PUT", "/api/v2/artists/a1/image/portrait/deezer", "catalog::put_artist_deezer_portrait",
         ""},
        {"PUT", "/api/v2/artists/a1/image/candidates", "", "GET,HEAD"},
        {"PUT", "/api/v2/scrobble-links/lastfm/listenbrainz", "scrobbling::link_scrobble", ""},
        {"DELETE", "/api/v2/scrobble-links/lastfm/main", "scrobbling::unlink_scrobble", ""},
        {"PUT", "/api/v2/scrobble-links/lastfm/authorize", "scrobbling::link_scrobble", ""},
        {"POST", "/api/v2/scrobble-links/lastfm/authorize/d", "scrobbling::authorize_lastfm", ""},
        {"GET", "/api/v2/scrobble-links/lastfm/callback/abc", "scrobbling::lastfm_callback", ""},
        {"GET", "/api/v2/scrobble-links/lastfm/callback/abc/", "scrobbling::lastfm_callback", ""},
        {"HEAD", "/api/v2/albums", "catalog::list_albums", ""},
        {"POST", "/health", "", "GET,HEAD"},
        {"OPTIONS", "/api/v2/libraries", "", "GET,HEAD,POST"},
        {"PATCH", "/api/v2/tracks/t1/canvas", "", "GET,HEAD,PUT,DELETE"},
        {"POST", "/rest/getLicense", "subsonic::handle_request", ""},
        // No normalisation: trailing slash, case, doubled slashes match nothing.
        {"GET", "/api/v2/albums/", "", ""},
        {"GET", "/API/v2/albums", "", ""},
        {"GET", "/api/v2//albums", "", ""},
        {"GET", "/api/v2/nope", "", ""},
        // An empty segment never matches {name}.
        {"GET", "/api/v2/albums//x", "", ""},
        {"GET", "/rest/", "", ""},
    };
    for (const auto& c : cases) {
        const auto match = router.match(c.method, c.path);
        if (*c.handler) {
            ASSERT_EQ(match.outcome, RouteMatch::Outcome::Found) << c.method << " " << c.path;
            EXPECT_EQ(match.endpoint->options.name, c.handler) << c.method << " " << c.path;
        } else if (*c.allow) {
            ASSERT_EQ(match.outcome, RouteMatch::Outcome::MethodNotAllowed)
                << c.method << " " << c.path;
            EXPECT_EQ(match.allow, c.allow) << c.method << " " << c.path;
        } else {
            EXPECT_EQ(match.outcome, RouteMatch::Outcome::NotFound) << c.method << " " << c.path;
        }
    }
}

TEST(Router, ParametersArePercentDecodedLiteralsAreRaw) {
    const Router router = full_table();
    auto match = router.match("PUT", "/api/v2/favorites/album/a%20b%2Fc");
    ASSERT_EQ(match.outcome, RouteMatch::Outcome::Found);
    ASSERT_EQ(match.params.size(), 2u);
    EXPECT_EQ(match.params[0], (std::pair<std::string, std::string>{"entity_type", "album"}));
    EXPECT_EQ(match.params[1].second, "a b/c");
    // An encoded literal is not that literal: it falls to the {name} sibling.
    match = router.match("GET", "/api/v2/podcast-episodes/newes%74");
    ASSERT_EQ(match.outcome, RouteMatch::Outcome::Found);
    EXPECT_EQ(match.endpoint->options.name, "podcasts::get_podcast_episode");
    EXPECT_EQ(match.params[0].second, "newest");
}

TEST(Router, DuplicateRegistrationIsRefused) {
    Router router;
    router.add("GET", "/a/{x}", [](Request&) { return Response(); });
    EXPECT_THROW(router.add("GET", "/a/{x}", [](Request&) { return Response(); }),
                 std::logic_error);
    Router other;
    other.add("GET", "/a/{x}", [](Request&) { return Response(); });
    EXPECT_THROW(router.merge(std::move(other)), std::logic_error);
}
