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

TEST(PlaybackOperations, SixOperationsWithTheirTagsStatusesAndBodies) {
    const auto& document = served::document();
    const auto& paths = document.at("paths").as_object();
    const std::string write_headers = "x-tarnwick-operation-id x-tarnwick-device-id ";
    const struct {
        std::string path;
        std::string method;
        std::string id;
        std::string tag;
        std::string statuses;
        std::string parameters;
        std::string body;
    } cases[] = {
        {"/api/v2/scrobbles", "post", "create_scrobble", "user-data", "204 401 403 404 409 422 ",
         write_headers, "ScrobbleRequest"},
        {"/api/v2/now-playing", "get", "list_now_playing", "user-data", "200 401 ", "", ""},
        {"/api/v2/history", "get", "list_history", "user-data", "200 401 422 ", "limit ", ""},
        {"/api/v2/queue", "get", "get_queue", "user-data", "200 401 ", "", ""},
        {"/api/v2/queue", "put", "save_queue", "user-data", "204 401 403 404 409 422 ",
         write_headers, "SaveQueueRequest"},
        {"/api/v2/transcode/status", "get", "transcode_status", "catalog", "200 401 ", "", ""},
    };
    for (const auto& c : cases) {
        const auto& operation = paths.at(c.path).at(c.method).as_object();
        EXPECT_EQ(operation.at("operationId").as_string(), c.id);
        EXPECT_EQ(bj::serialize(operation.at("tags")), "[\"" + c.tag + "\"]") << c.id;
        EXPECT_FALSE(operation.contains("summary") || operation.contains("description")) << c.id;
        const auto& responses = operation.at("responses").as_object();
        EXPECT_EQ(keys(responses), c.statuses) << c.id;
        for (const auto& entry : responses) {
            EXPECT_TRUE(entry.value().as_object().contains("description")) << c.id;
        }
        std::string parameters;
        if (operation.contains("parameters")) {
            for (const auto& parameter : operation.at("parameters").as_array()) {
                parameters += std::string(parameter.at("name").as_string()) + " ";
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
    }
    EXPECT_EQ(bj::serialize(paths.at("/api/v2/history").at("get").at("parameters").at(0)),
              R"({"name":"limit","in":"query","required":true,"schema":{"type":"integer"}})");
    EXPECT_EQ(bj::serialize(paths.at("/api/v2/now-playing")
                                .at("get")
                                .at("responses")
                                .at("200")
                                .at("content")
                                .at("application/json")
                                .at("schema")),
              R"({"type":"array","items":{"$ref":"#/components/schemas/NowPlayingEntry"}})");
}

TEST(PlaybackOperations, BodySchemasStateWhatIsRequiredAndNullable) {
    const auto& document = served::document();
    const auto& schemas = document.at("components").at("schemas").as_object();
    const struct {
        std::string name;
        std::string required; // serialised, or "" when the schema has no list
    } cases[] = {
        {"ScrobbleRequest", R"(["track_id"])"},
        {"HistoryItem", R"(["track_id","submission","played_at"])"},
        {"NowPlayingEntry", R"(["username","song","started_at"])"},
        {"SaveQueueRequest", ""},
        {"QueueItem", R"(["position_ms","updated_at","songs"])"},
        {"TranscodeStatusResponse",
         R"(["available","active","global_limit","per_user_limit","formats"])"},
    };
    for (const auto& c : cases) {
        const auto& schema = schemas.at(c.name).as_object();
        EXPECT_EQ(schema.contains("required") ? bj::serialize(schema.at("required")) : "",
                  c.required)
            << c.name;
    }
    EXPECT_EQ(bj::serialize(schemas.at("ScrobbleRequest").at("properties").at("played_at")),
              R"({"type":["integer","null"],"format":"int64"})");
    EXPECT_EQ(bj::serialize(schemas.at("QueueItem").at("properties").at("current")),
              R"({"type":["string","null"],"format":"uuid"})");
    EXPECT_EQ(bj::serialize(schemas.at("TranscodeStatusResponse").at("properties").at("active")),
              R"({"type":"integer","minimum":0})");
}

} // namespace
} // namespace tarnwick::openapi
