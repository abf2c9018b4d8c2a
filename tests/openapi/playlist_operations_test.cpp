#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "openapi/catalogue.hpp"
#include "served_document.hpp"

namespace tarnwick::openapi {
namespace {

namespace bj = boost::json;

using served::document;
using served::operation;
using served::statuses;

TEST(PlaylistOperations, NineOperationsWithTheirResponsesAfterTheModifier) {
    const std::string one = "/api/v2/playlists/{playlist_id}";
    const struct {
        std::string path;
        std::string method;
        std::string id;
        std::string statuses;
        bool headers; // the operation-id and device-id headers of a journalled write
    } cases[] = {
        {"/api/v2/playlists", "get", "list_playlists", "200 401 ", false},
        {"/api/v2/playlists", "post", "create_playlist", "201 401 403 404 409 422 ", true},
        {"/api/v2/playlists/import", "post", "import_playlist", "200 201 401 403 409 413 422 ",
         true},
        {one + "/export", "get", "export_playlist", "200 401 404 ", false},
        {one, "get", "get_playlist", "200 401 404 ", false},
        {one, "patch", "update_playlist", "200 401 403 404 409 422 ", true},
        {one + "/move", "post", "move_playlist_entry", "200 401 403 404 409 422 ", true},
        {one + "/remove", "post", "remove_playlist_entry", "200 401 403 404 409 422 ", true},
        {one, "delete", "delete_playlist", "204 401 403 404 409 ", true},
    };
    for (const auto& c : cases) {
        const auto& op = operation(c.path, c.method);
        EXPECT_EQ(op.at("operationId").as_string(), c.id);
        EXPECT_EQ(bj::serialize(op.at("tags")), R"(["user-data"])") << c.id;
        EXPECT_EQ(statuses(op), c.statuses) << c.id;
        std::size_t header_count = 0;
        for (const auto& parameter :
             op.contains("parameters") ? op.at("parameters").as_array() : bj::array{}) {
            if (parameter.at("in").as_string() == "header") {
                ++header_count;
            } else {
                EXPECT_TRUE(parameter.at("required").as_bool()) << c.id;
            }
        }
        EXPECT_EQ(header_count, c.headers ? 2u : 0u) << c.id;
    }
    // Move and remove keep their own conflict texts; update keeps its empty one.
    const auto conflict = [&](const std::string& path, const char* method) {
        return std::string(
            operation(path, method).at("responses").at("409").at("description").as_string());
    };
    EXPECT_EQ(conflict(one + "/move", "post"), "`track_id` is not the track shown at `from`");
    EXPECT_EQ(conflict(one + "/remove", "post"), "`track_id` is not the track shown at `position`");
    EXPECT_EQ(conflict(one, "patch"), "");
}

TEST(PlaylistOperations, TheFileRoutesSpeakM3uAndTheRestJson) {
    const auto& import = operation("/api/v2/playlists/import", "post");
    EXPECT_EQ(bj::serialize(import.at("requestBody")),
              R"({"description":"The playlist file","content":{"audio/x-mpegurl":)"
              R"({"schema":{"type":"string"}}},"required":true})");
    EXPECT_EQ(bj::serialize(import.at("responses").at("413")),
              R"({"description":"Larger than a playlist may be"})");
    EXPECT_EQ(import.at("responses").at("200").at("description").as_string(),
              "A dry run, which created nothing");
    const auto& exported = operation("/api/v2/playlists/{playlist_id}/export", "get");
    EXPECT_EQ(bj::serialize(exported.at("responses").at("200")),
              R"({"description":"An extended .m3u8","content":{"audio/x-mpegurl":)"
              R"({"schema":{"type":"string"}}}})");
    EXPECT_EQ(bj::serialize(
                  operation("/api/v2/playlists/{playlist_id}", "delete").at("responses").at("204")),
              R"({"description":""})");
    // Every component the operations reach is in the document, the import's nested ones too.
    const auto& schemas = document().at("components").at("schemas").as_object();
    for (const char* name : {"PlaylistItem", "CreatePlaylistRequest", "UpdatePlaylistRequest",
                             "MovePlaylistEntryRequest", "RemovePlaylistEntryRequest",
                             "PlaylistImport", "UnresolvedEntry", "UnresolvedReason"}) {
        EXPECT_TRUE(schemas.contains(name)) << name;
    }
    EXPECT_EQ(bj::serialize(schemas.at("PlaylistImport").at("properties").at("playlist")),
              R"({"oneOf":[{"$ref":"#/components/schemas/PlaylistItem",)"
              R"("description":"The playlist as created, or `None` for a dry run."},)"
              R"({"type":"null"}]})");
    EXPECT_FALSE(schemas.at("UpdatePlaylistRequest").as_object().contains("required"));
}

} // namespace
} // namespace tarnwick::openapi
