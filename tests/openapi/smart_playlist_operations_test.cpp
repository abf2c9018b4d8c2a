#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "openapi/catalogue.hpp"
#include "served_document.hpp"

namespace tarnwick::openapi {
namespace {

namespace bj = boost::json;

using served::paths;
using served::statuses;

std::string schema_of(const bj::object& operation, std::string_view status) {
    return bj::serialize(
        operation.at("responses").at(status).at("content").at("application/json").at("schema"));
}

TEST(SmartPlaylistOperations, SixOperationsWithTheirResponsesAfterTheModifier) {
    const auto& list = paths().at("/api/v2/smart-playlists").as_object();
    const auto& one = paths().at("/api/v2/smart-playlists/{playlist_id}").as_object();
    const auto& preview = paths().at("/api/v2/smart-playlists/preview").as_object();
    const struct {
        const bj::object* operation;
        std::string id;
        std::string statuses;
    } cases[] = {
        {&list.at("get").as_object(), "list_smart_playlists", "200 401 "},
        {&list.at("post").as_object(), "create_smart_playlist", "201 401 403 409 422 "},
        {&preview.at("post").as_object(), "preview_smart_playlist", "200 401 403 422 503 "},
        {&one.at("get").as_object(), "get_smart_playlist", "200 401 404 503 "},
        {&one.at("patch").as_object(), "update_smart_playlist", "200 401 403 404 422 "},
        {&one.at("delete").as_object(), "delete_smart_playlist", "204 401 403 404 "},
    };
    for (const auto& c : cases) {
        const auto& operation = *c.operation;
        EXPECT_EQ(operation.at("operationId").as_string(), c.id);
        EXPECT_EQ(bj::serialize(operation.at("tags")), R"(["smart-playlists"])") << c.id;
        EXPECT_EQ(statuses(operation), c.statuses) << c.id;
        EXPECT_FALSE(operation.contains("description")) << c.id;
        EXPECT_EQ(operation.contains("summary"), c.id == "preview_smart_playlist") << c.id;
        // No operation-id or device-id headers: these writes are not journalled.
        if (operation.contains("parameters")) {
            for (const auto& parameter : operation.at("parameters").as_array()) {
                EXPECT_NE(parameter.at("in").as_string(), "header") << c.id;
                EXPECT_TRUE(parameter.at("required").as_bool()) << c.id;
            }
        }
    }
    const auto& create = list.at("post").as_object();
    EXPECT_EQ(schema_of(create, "422"), R"({"$ref":"#/components/schemas/RuleErrorResponse"})");
    EXPECT_EQ(schema_of(create, "409"), R"({"$ref":"#/components/schemas/ErrorResponse"})");
    EXPECT_EQ(create.at("responses").at("201").at("description").as_string(), "");
    EXPECT_EQ(schema_of(list.at("get").as_object(), "200"),
              R"({"type":"array","items":{"$ref":"#/components/schemas/SmartPlaylistItem"}})");
    EXPECT_EQ(schema_of(one.at("get").as_object(), "503"),
              R"({"$ref":"#/components/schemas/ErrorResponse"})");
    EXPECT_FALSE(one.at("delete").at("responses").at("204").as_object().contains("content"));
    const auto& include_public = list.at("get").at("parameters").at(0).as_object();
    EXPECT_EQ(include_public.at("name").as_string(), "include_public");
    EXPECT_EQ(include_public.at("description").as_string(),
              "Also list other accounts' public smart playlists");
}

} // namespace
} // namespace tarnwick::openapi
