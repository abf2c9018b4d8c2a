#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "openapi/catalogue.hpp"
#include "served_document.hpp"

namespace tarnwick::openapi {
namespace {

namespace bj = boost::json;

using served::keys;

TEST(UserDataOperations, EightOperationsWithTheirStatusesParametersAndTexts) {
    const auto& document = served::document();
    const auto& paths = document.at("paths").as_object();
    const std::string write_headers = "x-tarnwick-operation-id x-tarnwick-device-id ";
    const struct {
        std::string path;
        std::string method;
        std::string id;
        std::string statuses;
        std::string parameters;
        std::string body;
    } cases[] = {
        {"/api/v2/favorites", "get", "list_favorites", "200 401 ", "", ""},
        {"/api/v2/favorites/{entity_type}/{entity_id}", "put", "add_favorite",
         "204 401 403 404 409 422 ", "entity_type entity_id " + write_headers, ""},
        {"/api/v2/favorites/{entity_type}/{entity_id}", "delete", "remove_favorite",
         "204 401 403 404 409 422 ", "entity_type entity_id " + write_headers, ""},
        {"/api/v2/ratings", "get", "list_ratings", "200 401 ", "", ""},
        {"/api/v2/ratings/{entity_type}/{entity_id}", "put", "set_rating",
         "204 401 403 404 409 422 ", "entity_type entity_id " + write_headers, "RatingRequest"},
        {"/api/v2/bookmarks", "get", "list_bookmarks", "200 401 ", "", ""},
        {"/api/v2/bookmarks/{track_id}", "put", "set_bookmark", "204 401 403 404 409 422 ",
         "track_id " + write_headers, "BookmarkRequest"},
        {"/api/v2/bookmarks/{track_id}", "delete", "delete_bookmark", "204 401 403 404 409 ",
         "track_id " + write_headers, ""},
    };
    for (const auto& c : cases) {
        const auto& operation = paths.at(c.path).at(c.method).as_object();
        EXPECT_EQ(operation.at("operationId").as_string(), c.id);
        EXPECT_EQ(bj::serialize(operation.at("tags")), R"(["user-data"])") << c.id;
        const auto& responses = operation.at("responses").as_object();
        EXPECT_EQ(keys(responses), c.statuses) << c.id;
        for (const auto& entry : responses) {
            EXPECT_TRUE(entry.value().as_object().contains("description")) << c.id;
        }
        std::string parameters;
        if (operation.contains("parameters")) {
            for (const auto& parameter : operation.at("parameters").as_array()) {
                parameters += std::string(parameter.at("name").as_string()) + " ";
                EXPECT_TRUE(parameter.at("required").as_bool() ||
                            parameter.at("in").as_string() == "header")
                    << c.id;
            }
        }
        EXPECT_EQ(parameters, c.parameters) << c.id;
        EXPECT_EQ(operation.contains("requestBody") ? std::string(operation.at("requestBody")
                                                                      .at("content")
                                                                      .at("application/json")
                                                                      .at("schema")
                                                                      .at("$ref")
                                                                      .as_string())
                                                    : "",
                  c.body.empty() ? "" : "#/components/schemas/" + c.body)
            << c.id;
        if (c.id != "set_bookmark" && c.id != "delete_bookmark") {
            EXPECT_FALSE(operation.contains("summary") || operation.contains("description"))
                << c.id;
        }
    }
    const auto& set = paths.at("/api/v2/bookmarks/{track_id}").at("put");
    EXPECT_EQ(set.at("summary").as_string(),
              "One bookmark per account and track, so this replaces rather than adds.");
    EXPECT_TRUE(set.at("description")
                    .as_string()
                    .starts_with("`PUT` and not `POST` for that reason: the track names the "
                                 "resource, and\nsending"));
    const auto& removal = paths.at("/api/v2/bookmarks/{track_id}").at("delete");
    EXPECT_EQ(removal.at("summary").as_string(),
              "Deleting a bookmark that is not there succeeds: the caller asked for the\n"
              "track to carry none, and it does not. It also avoids answering a question\n"
              "about a track the account cannot reach.");
    EXPECT_FALSE(removal.as_object().contains("description"));
    EXPECT_EQ(
        bj::serialize(
            paths.at("/api/v2/ratings/{entity_type}/{entity_id}").at("put").at("parameters").at(0)),
        R"({"name":"entity_type","in":"path","description":"track, album or artist",)"
        R"("required":true,"schema":{"type":"string"}})");
}

TEST(UserDataOperations, BodySchemasCarryOnlyTheirOwnTexts) {
    const auto& document = served::document();
    const auto& schemas = document.at("components").at("schemas").as_object();
    EXPECT_EQ(bj::serialize(schemas.at("RatingRequest")),
              R"({"type":"object","required":["rating"],"properties":{"rating":{"type":)"
              R"("integer","format":"int64","description":"1 to 5 stars; 0 clears the )"
              R"(rating."}}})");
    const auto& bookmark = schemas.at("BookmarkRequest").as_object();
    EXPECT_EQ(bookmark.at("description").as_string(), "A playback position to store on a track.");
    EXPECT_EQ(bj::serialize(bookmark.at("required")), R"(["position_ms"])");
    EXPECT_FALSE(bookmark.at("properties").at("position_ms").as_object().contains("minimum"));
    EXPECT_EQ(bj::serialize(bookmark.at("properties").at("comment").at("type")),
              R"(["string","null"])");
    for (const char* name : {"StarredEntry", "RatingItem"}) {
        EXPECT_FALSE(schemas.at(name).as_object().contains("description")) << name;
    }
    EXPECT_EQ(bj::serialize(schemas.at("StarredEntry").at("required")),
              R"(["entity_type","entity_id","starred_at"])");
    EXPECT_EQ(bj::serialize(schemas.at("RatingItem").at("required")),
              R"(["entity_type","entity_id","rating","updated_at"])");
    EXPECT_TRUE(schemas.contains("BookmarkItem") && schemas.contains("SongItem"));
}

} // namespace
} // namespace tarnwick::openapi
