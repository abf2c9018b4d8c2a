// The routes the application serves and the operations its OpenAPI document describes are the
// same (method, pattern) pairs, both ways, apart from the few routes listed below.
#include <algorithm>
#include <cctype>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "in_process_api.hpp"

#include "api/operations.hpp"
#include "http/reference.hpp"

namespace tarnwick::test {
namespace {

using Pair = std::pair<std::string, std::string>; // (method in upper case, pattern)

// Served, yet rightly absent from the document of the JSON API.
const std::set<Pair>& undocumented_routes() {
    static const std::set<Pair> routes = {
        // The document itself, and the reference page that renders it with its viewer script.
        {"GET", "/openapi.json"},
        {"GET", "/reference"},
        {"GET", std::string(http::reference_script_path)},
        // The Subsonic API, which has its own description.
        {"GET", "/rest/{method}"},
        {"POST", "/rest/{method}"},
        // The public share pages and their media: for visitors, not API clients.
        {"GET", "/share/{token}"},
        {"GET", "/share/{token}/tracks/{track_id}/stream"},
        {"GET", "/share/{token}/tracks/{track_id}/cover"},
        // Last.fm returns to the callback with or without a trailing "/"; one operation
        // documents both.
        {"GET", "/api/v2/scrobble-links/lastfm/callback/{state}/"},
    };
    return routes;
}

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

std::set<Pair> documented(std::span<const openapi::OperationRow> rows) {
    std::set<Pair> pairs;
    for (const auto& row : rows) {
        pairs.emplace(upper(row.method), std::string(row.path));
    }
    return pairs;
}

// Each pair on one side only, named. A HEAD route stands for itself only where its pattern has
// no GET: the GET answers HEAD anyway.
std::vector<std::string> differences(const std::vector<const http::Endpoint*>& endpoints,
                                     const std::set<Pair>& operations) {
    std::set<Pair> served;
    for (const auto* endpoint : endpoints) {
        served.emplace(upper(endpoint->method), endpoint->pattern);
    }
    std::vector<std::string> out;
    for (const auto& pair : served) {
        if (pair.first == "HEAD" && served.contains({"GET", pair.second})) {
            continue;
        }
        if (!operations.contains(pair) && !undocumented_routes().contains(pair)) {
            out.push_back("served, not documented: " + pair.first + " " + pair.second);
        }
    }
    for (const auto& pair : operations) {
        if (!served.contains(pair)) {
            out.push_back("documented, not served: " + pair.first + " " + pair.second);
        }
    }
    for (const auto& pair : undocumented_routes()) {
        if (!served.contains(pair)) {
            out.push_back("listed as undocumented, not served: " + pair.first + " " + pair.second);
        }
    }
    return out;
}

class RouteCoverage : public InProcessApi {};

// The application as `api::build` assembles it: the JSON API and media groups, and the groups
// that the list above accounts for.
TEST_F(RouteCoverage, EveryRouteIsDocumentedAndEveryOperationServed) {
    const auto operations = documented(api::document_rows());
    EXPECT_EQ(operations.size(), api::document_rows().size());
    const auto found = differences(app->router().endpoints(), operations);
    for (const auto& difference : found) {
        ADD_FAILURE() << difference;
    }
    EXPECT_TRUE(found.empty());
}

// HEAD is documented nowhere: the router answers it with the GET of the same path.
TEST_F(RouteCoverage, EachDocumentedGetAnswersHead) {
    for (const auto& row : api::document_rows()) {
        if (row.method != "get") {
            continue;
        }
        std::string path(row.path);
        for (std::size_t open; (open = path.find('{')) != std::string::npos;) {
            path.replace(open, path.find('}', open) - open + 1,
                         "00000000-0000-4000-8000-000000000000");
        }
        const auto match = app->router().match("HEAD", path);
        ASSERT_EQ(match.outcome, http::RouteMatch::Outcome::Found) << row.path;
        EXPECT_TRUE(match.head) << row.path;
        EXPECT_EQ(match.endpoint->method, "GET") << row.path;
        EXPECT_EQ(match.endpoint->pattern, row.path);
    }
}

TEST_F(RouteCoverage, AnExtraPairOnEitherSideIsNamed) {
    auto endpoints = app->router().endpoints();
    const auto operations = documented(api::document_rows());

    http::Router extra;
    extra.add("GET", "/api/v2/not-documented", [](Request&) { return Response{}; });
    // HEAD beside a documented GET is that GET's; beside nothing it is a route of its own.
    extra.add("HEAD", "/api/v2/albums", [](Request&) { return Response{}; });
    extra.add("HEAD", "/api/v2/head-only", [](Request&) { return Response{}; });
    auto with_extra = endpoints;
    for (const auto* endpoint : extra.endpoints()) {
        with_extra.push_back(endpoint);
    }
    EXPECT_EQ(differences(with_extra, operations),
              (std::vector<std::string>{"served, not documented: GET /api/v2/not-documented",
                                        "served, not documented: HEAD /api/v2/head-only"}));

    auto missing_row = operations;
    missing_row.erase({"DELETE", "/api/v2/shares/{share_id}"});
    EXPECT_EQ(
        differences(endpoints, missing_row),
        (std::vector<std::string>{"served, not documented: DELETE /api/v2/shares/{share_id}"}));

    auto unserved = operations;
    unserved.emplace("PUT", "/api/v2/albums/{album_id}");
    EXPECT_EQ(differences(endpoints, unserved),
              (std::vector<std::string>{"documented, not served: PUT /api/v2/albums/{album_id}"}));
}

} // namespace
} // namespace tarnwick::test
