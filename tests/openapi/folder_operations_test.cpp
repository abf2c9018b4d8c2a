#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "openapi/served_document.hpp"

namespace tarnwick::openapi {
namespace {

using served::paths;

std::string ref_of(const boost::json::value& response) {
    const auto& schema = response.at("content").at("application/json").at("schema").as_object();
    const auto& target = schema.contains("items") ? schema.at("items") : schema;
    return std::string(target.at("$ref").as_string());
}

TEST(FolderOperations, AreDocumentedAsTheyAnswer) {
    const std::string tree = "/api/v2/libraries/{library_id}/folders";
    const std::string folder = "/api/v2/folders/{folder_id}";
    const struct {
        std::string path;
        const char* method;
        const char* id;
        const char* success;
        const char* component;
        std::vector<std::string> statuses; // after the bearer modifier's 403 on writes
        const char* body;
    } cases[] = {
        {tree, "get", "list_folders", "200", "FiledTree", {"200", "401", "404"}, nullptr},
        {tree,
         "post",
         "create_folder",
         "201",
         "FiledFolder",
         {"201", "401", "403", "404", "409", "422"},
         "CreateFolderRequest"},
        {folder,
         "patch",
         "update_folder",
         "200",
         "FiledFolder",
         {"200", "401", "403", "404", "409", "422"},
         "FolderPatch"},
        {folder,
         "delete",
         "delete_folder",
         "200",
         "FolderRemoved",
         {"200", "401", "403", "404"},
         nullptr},
        {tree + "/{folder}/tracks",
         "get",
         "folder_tracks",
         "200",
         "SongItem",
         {"200", "401", "404", "422"},
         nullptr},
        {"/api/v2/libraries/{library_id}/placements",
         "put",
         "place_tracks",
         "200",
         "Placed",
         {"200", "401", "403", "404", "413", "422"},
         "PlacementRequest"},
    };
    for (const auto& c : cases) {
        const auto& operation = paths().at(c.path).at(c.method).as_object();
        EXPECT_EQ(operation.at("operationId").as_string(), c.id);
        EXPECT_EQ(boost::json::serialize(operation.at("tags")), R"(["catalog"])");
        EXPECT_FALSE(operation.contains("description")) << c.id;
        std::vector<std::string> statuses;
        for (const auto& [status, response] : operation.at("responses").as_object()) {
            statuses.emplace_back(status);
            if (status != "403") {
                EXPECT_EQ(response.at("description").as_string(), "") << c.id << " " << status;
                EXPECT_EQ(ref_of(response),
                          "#/components/schemas/" +
                              std::string(status == c.success ? c.component : "ErrorResponse"))
                    << c.id << " " << status;
            }
        }
        EXPECT_EQ(statuses, c.statuses) << c.id;
        if (c.body) {
            const auto& body = operation.at("requestBody");
            EXPECT_TRUE(body.at("required").as_bool());
            EXPECT_EQ(ref_of(body), std::string("#/components/schemas/") + c.body);
        } else {
            EXPECT_FALSE(operation.contains("requestBody")) << c.id;
        }
    }
}

TEST(FolderOperations, TheTrackPageTakesAFolderTextAndOptionalPaging) {
    const auto& operation =
        paths().at("/api/v2/libraries/{library_id}/folders/{folder}/tracks").at("get");
    EXPECT_EQ(operation.at("summary").as_string(),
              "The tracks filed directly in a folder, paged; `unfiled` in place of an id\n"
              "for the library's unfiled tracks.");
    EXPECT_EQ(boost::json::serialize(operation.at("parameters")),
              R"([{"name":"library_id","in":"path","required":true,)"
              R"("schema":{"type":"string","format":"uuid"}},)"
              R"({"name":"folder","in":"path","description":"a folder id, or unfiled",)"
              R"("required":true,"schema":{"type":"string"}},)"
              R"({"name":"offset","in":"query","required":false,)"
              R"("schema":{"type":"integer","format":"int64"}},)"
              R"({"name":"limit","in":"query","required":false,)"
              R"("schema":{"type":"integer","format":"int64"}}])");
    EXPECT_EQ(operation.at("responses")
                  .at("200")
                  .at("content")
                  .at("application/json")
                  .at("schema")
                  .at("type"),
              "array");
    EXPECT_EQ(
        paths().at("/api/v2/libraries/{library_id}/placements").at("put").at("summary").as_string(),
        "Files up to 500 tracks into one folder, or unfiles them with\n"
        "`folder_id: null`. All or nothing.");
}

} // namespace
} // namespace tarnwick::openapi
