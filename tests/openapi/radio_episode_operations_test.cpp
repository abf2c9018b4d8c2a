// The descriptions of the radio station and podcast episode operations in the served document.

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "served_document.hpp"

namespace tarnwick::openapi {
namespace {

namespace bj = boost::json;
using namespace served;

TEST(RadioAndEpisodeOperations, PathsTagsResponsesAndBodies) {
    const std::string station = "/api/v2/radio-stations/{station_id}";
    const std::string episode = "/api/v2/podcast-episodes/{episode_id}";
    const struct {
        std::string path;
        std::string method;
        std::string id;
        std::string tag;
        std::string statuses;
        bool body;
        bool id_parameter;
    } cases[] = {
        {"/api/v2/radio-stations", "get", "list_radio_stations", "radio", "200 401 ", false, false},
        {"/api/v2/radio-stations", "post", "create_radio_station", "radio", "201 401 403 409 422 ",
         true, false},
        {station, "get", "get_radio_station", "radio", "200 401 404 ", false, true},
        {station, "put", "replace_radio_station", "radio", "200 401 403 404 422 ", true, true},
        {station, "delete", "delete_radio_station", "radio", "204 401 403 404 ", false, true},
        {"/api/v2/podcast-episodes/newest", "get", "newest_podcast_episodes", "podcasts",
         "200 401 ", false, false},
        {episode, "get", "get_podcast_episode", "podcasts", "200 401 404 ", false, true},
        {episode + "/download", "post", "download_podcast_episode", "podcasts", "202 401 403 404 ",
         false, true},
        {episode, "delete", "delete_podcast_episode", "podcasts", "204 401 403 404 ", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto& op = operation(c.path, c.method);
        EXPECT_EQ(op.at("operationId").as_string(), c.id);
        EXPECT_EQ(bj::serialize(op.at("tags")), "[\"" + c.tag + "\"]");
        EXPECT_EQ(statuses(op), c.statuses);
        EXPECT_EQ(op.contains("requestBody"), c.body);
        if (c.body) {
            const auto& body = op.at("requestBody");
            EXPECT_EQ(bj::serialize(body.at("content").at("application/json").at("schema")),
                      R"({"$ref":"#/components/schemas/RadioStationRequest"})");
            EXPECT_TRUE(body.at("required").as_bool());
        }
        EXPECT_EQ(op.contains("parameters") &&
                      op.at("parameters").as_array().at(0).at("in").as_string() == "path",
                  c.id_parameter);
        EXPECT_FALSE(op.contains("description"));
        // Bodiless successes carry no content; no operation-id header on these writes.
        const auto& success = op.at("responses").as_object().begin()->value().as_object();
        const bool bodiless = c.statuses.starts_with("202") || c.statuses.starts_with("204");
        EXPECT_EQ(success.contains("content"), !bodiless);
        EXPECT_EQ(bj::serialize(op).find("operation-id"), std::string::npos);
    }
    const auto& create = operation("/api/v2/radio-stations", "post");
    EXPECT_EQ(create.at("responses").at("409").at("description").as_string(),
              "The account already holds as many stations as it may");
    EXPECT_EQ(create.at("summary").as_string(),
              "A station the account did not have, so `POST` and a 201. The 409 is the\n"
              "per-account ceiling: the request is well formed and the list is full.");
    EXPECT_EQ(operation(station, "put").at("responses").at("422").at("description").as_string(),
              "");
    EXPECT_FALSE(operation(station, "get").contains("summary"));
    EXPECT_EQ(bj::serialize(operation("/api/v2/podcast-episodes/newest", "get").at("parameters")),
              R"([{"name":"count","in":"query","description":"20 by default, at most 500",)"
              R"("required":false,"schema":{"type":"integer","format":"int64"}}])");
    EXPECT_EQ(operation(episode + "/download", "post").at("summary").as_string(),
              "Queues the episode's download. Its status moves to `downloading`, then to\n"
              "`completed` or `error`.");

    const auto& item = document().at("components").at("schemas").at("RadioStationItem");
    EXPECT_EQ(keys(item.at("properties").as_object()),
              "artwork_hash created_at homepage_url id image_url name stream_url updated_at ");
    EXPECT_EQ(bj::serialize(item.at("required")),
              R"(["id","name","stream_url","created_at","updated_at"])");
    EXPECT_EQ(bj::serialize(item.at("properties").at("homepage_url").at("type")),
              R"(["string","null"])");
}

} // namespace
} // namespace tarnwick::openapi
